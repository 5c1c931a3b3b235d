// A D64 image file held whole in memory, and the file operations on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct DiskImage {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

// Largest source accepted: the size must fit the signed 32-bit file position.
constexpr std::size_t MAX_IMAGE_FILE_SIZE = 0x7FFFFFFF;

// True when path can be opened for reading; the file is closed again at once.
bool file_exists(const std::string& path);

// Reads a regular file whole. On failure returns none and puts a message beginning
// "ERROR: " in *error. Sources shorter than D64_IMAGE_SIZE are refused, so every
// track 1-35 offset is inside the buffer.
std::optional<DiskImage> load_image(const std::string& path, std::string* error);

// A second image with the same bytes; none when the memory for it cannot be had.
std::optional<DiskImage> copy_image(const DiskImage& image);

// Writes the first length bytes of image to path; 0 on success, 1 on any failure, with a
// message beginning "ERROR: " in *error. An existing file at path is replaced whole or left
// as it was (see replace_file). length must not exceed image.size.
int save_image(const DiskImage& image, const std::string& path, std::size_t length,
               std::string* error);
