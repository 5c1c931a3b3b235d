// Layout of the directory on track 18: the BAM sector links to a chain of directory sectors,
// each holding eight 32-byte entries whose first two bytes in slot 0 are the chain's link.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint8_t DIRECTORY_TRACK = 18;
constexpr std::uint8_t BAM_SECTOR = 0;

constexpr std::size_t LINK_TRACK_OFFSET = 0;
constexpr std::size_t LINK_SECTOR_OFFSET = 1;

constexpr std::size_t ENTRY_SIZE = 0x20;
constexpr std::size_t ENTRIES_PER_SECTOR = 8;
constexpr std::size_t FILE_TYPE_OFFSET = 2;  // 0 marks an empty or scratched slot
constexpr std::size_t NAME_OFFSET = 0x05;
constexpr std::size_t NAME_LENGTH = 16;
constexpr std::uint8_t FILL_BYTE = 0xA0;     // shifted space that pads short names

// One 32-byte slot inside a loaded image; the rules change its name bytes in place.
struct DirEntry {
    std::uint8_t* bytes;
};

inline bool entry_is_used(DirEntry entry) { return entry.bytes[FILE_TYPE_OFFSET] != 0; }
inline std::uint8_t* entry_name(DirEntry entry) { return entry.bytes + NAME_OFFSET; }
