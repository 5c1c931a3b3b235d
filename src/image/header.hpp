// What a directory listing shows from an image's header and BAM sectors: the disk name, the
// disk ID, the DOS type and the number of free blocks, wherever the image's kind keeps them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/disk_image.hpp"

constexpr std::size_t DISK_NAME_LENGTH = 16;

struct DiskHeader {
    std::array<std::uint8_t, DISK_NAME_LENGTH> disk_name{};
    std::array<std::uint8_t, 2> disk_id{};
    std::array<std::uint8_t, 2> dos_type{};
    unsigned blocks_free = 0;  // as the kind's drive counts them: the directory track left out
};

// Reads the header fields raw, as PETSCII bytes, from the sectors read_directory read; the
// counts are taken as they stand, not checked against the bitmaps.
DiskHeader read_disk_header(const DiskImage& image);
