// Layout of a directory sector, the same on every kind: eight 32-byte entries, the first two
// bytes of slot 0 being the link to the next directory sector; and what one entry says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/image_kind.hpp"

constexpr std::size_t LINK_TRACK_OFFSET = 0;
constexpr std::size_t LINK_SECTOR_OFFSET = 1;

constexpr std::size_t ENTRY_SIZE = 0x20;
constexpr std::size_t ENTRIES_PER_SECTOR = 8;
constexpr std::size_t FILE_TYPE_OFFSET = 2;  // 0 marks an empty or scratched slot
constexpr std::size_t START_TRACK_OFFSET = 3;   // the file's first sector
constexpr std::size_t START_SECTOR_OFFSET = 4;
constexpr std::size_t NAME_OFFSET = 0x05;
constexpr std::size_t NAME_LENGTH = 16;
constexpr std::size_t BLOCK_COUNT_OFFSET = 30;  // little-endian, two bytes
constexpr std::uint8_t FILL_BYTE = 0xA0;       // shifted space that pads short names

// The low three bits of the type byte; 5 to 7 name no type, except 5 on a kind with
// partitions (a 1581's) and 6 on one with subdirectories (a CMD native partition's).
enum class FileType { del, seq, prg, usr, rel, partition, unknown, directory };

// One used slot of a directory sector, decoded; the name stays in the image, raw.
struct DirEntry {
    std::size_t offset = 0;  // of the slot in the image file
    FileType type = FileType::del;
    bool closed = true;   // clear: the file was never closed, a "splat" file
    bool locked = false;
    unsigned blocks = 0;
    // Where the file starts (a partition: its first sector), as the entry says.
    std::uint8_t start_track = 0;
    std::uint8_t start_sector = 0;
};

// Decodes the 32 bytes of the slot at offset of an image of that kind.
DirEntry decode_entry(const ImageKind& kind, const std::uint8_t* slot, std::size_t offset);
