// What a directory listing shows from an image's header and BAM sectors: the disk name, the
// disk ID, the DOS type and the number of free blocks, wherever the image's kind keeps them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/disk_image.hpp"

constexpr std::size_t DISK_NAME_LENGTH = 16;
// From the disk ID on: the ID, the shifted space after it and the DOS type, as the drive
// prints them after the disk name.
constexpr std::size_t DISK_ID_FIELD_LENGTH = 5;

struct DiskHeader {
    std::array<std::uint8_t, DISK_NAME_LENGTH> disk_name{};
    std::array<std::uint8_t, 2> disk_id{};
    std::array<std::uint8_t, 2> dos_type{};
    // The byte between the two, a shifted space as a drive formats it; a drive's directory
    // sends it as it stands.
    std::uint8_t after_id = 0xA0;
    unsigned blocks_free = 0;  // as the kind's drive counts them: the directory track left out
};

// Reads the header fields raw, as PETSCII bytes, from the sectors read_directory read; the
// counts are taken as they stand, not checked against the bitmaps.
DiskHeader read_disk_header(const DiskImage& image);

// The header's two fields a person names a disk by, raw: the disk name and the ID field.
struct DiskNames {
    std::array<std::uint8_t, DISK_NAME_LENGTH> disk_name{};
    std::array<std::uint8_t, DISK_ID_FIELD_LENGTH> id_field{};
    // A file that holds one file's name (a PC64 file) has no header to name.
    bool has_header = true;
    // A tape's name (a T64's, 24 bytes) in place of the disk name and ID: title_length 0 on
    // a disk.
    std::array<std::uint8_t, 24> title{};
    std::size_t title_length = 0;
};

DiskNames read_disk_names(const DiskImage& image);

// Writes the fields into the header sector read before, which is marked changed only when a
// byte differs; returns how many bytes differed.
unsigned write_disk_names(DiskImage* image, const DiskNames& names);

// Writes a tape's name (names.title, the image's title_length bytes) over the header's
// bytes from the disk name on, the same way.
unsigned write_title(DiskImage* image, const DiskNames& names);
