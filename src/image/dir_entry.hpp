// Layout of a directory sector, the same on every kind: eight 32-byte entries, the first two
// bytes of slot 0 being the link to the next directory sector.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t LINK_TRACK_OFFSET = 0;
constexpr std::size_t LINK_SECTOR_OFFSET = 1;

constexpr std::size_t ENTRY_SIZE = 0x20;
constexpr std::size_t ENTRIES_PER_SECTOR = 8;
constexpr std::size_t FILE_TYPE_OFFSET = 2;  // 0 marks an empty or scratched slot
constexpr std::size_t NAME_OFFSET = 0x05;
constexpr std::size_t NAME_LENGTH = 16;
constexpr std::size_t BLOCK_COUNT_OFFSET = 30;  // little-endian, two bytes
constexpr std::uint8_t FILL_BYTE = 0xA0;       // shifted space that pads short names
