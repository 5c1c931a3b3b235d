// An image file held whole in memory with the kind its size tells, and the file operations on
// it. Failures come back as a Result of what was found; the words for the user are the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_kind.hpp"
#include "platform/failure.hpp"

struct DiskImage {
    std::vector<std::uint8_t> bytes;  // kind->file_size of them
    const ImageKind* kind = nullptr;
};

// Whether the file under path (a link followed) can be read: Reason::missing, or the system's
// error. Only a regular file is opened, so a pipe or a device never blocks here.
Result check_source(const std::string& path);

// Reads a regular file whole, after its size has told its kind; anything else is refused
// before a byte is read (Reason::not_regular, or unknown_size with the size in number).
Result load_image(const std::string& path, DiskImage* image);

// Makes path hold the whole image, byte for byte; an existing file there is replaced whole or
// left as it was (see replace_file).
Result save_image(const DiskImage& image, const std::string& path);

// Writes the whole image to an open descriptor, at its offset; path is the name it was given.
Result write_image(const DiskImage& image, int descriptor, const std::string& path);
