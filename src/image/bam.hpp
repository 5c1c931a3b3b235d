// What a directory listing shows from the BAM sector (track 18, sector 0): the disk name,
// the disk ID, the DOS type and the number of free blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/disk_image.hpp"

constexpr std::size_t DISK_NAME_OFFSET = 0x90;
constexpr std::size_t DISK_NAME_LENGTH = 16;
constexpr std::size_t DISK_ID_OFFSET = 0xA2;
constexpr std::size_t DOS_TYPE_OFFSET = 0xA5;
// Free sectors of track t are counted in byte 4 * t of the BAM sector, ahead of its bitmap.
constexpr std::size_t BAM_ENTRIES_OFFSET = 4;
constexpr std::size_t BAM_ENTRY_SIZE = 4;
constexpr int BAM_LAST_TRACK = 35;

struct BamHeader {
    std::array<std::uint8_t, DISK_NAME_LENGTH> disk_name{};
    std::array<std::uint8_t, 2> disk_id{};
    std::array<std::uint8_t, 2> dos_type{};
    unsigned blocks_free = 0;  // tracks 1 to 35 but the directory track, as the drive counts
};

// Reads the header fields raw, as PETSCII bytes; the counts are taken as they stand, not
// checked against the bitmaps. image.size must be at least D64_IMAGE_SIZE.
BamHeader read_bam_header(const DiskImage& image);
