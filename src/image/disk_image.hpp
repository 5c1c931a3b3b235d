// An image file held whole in memory with the kind its size tells, and the file operations on
// it. Failures are reported as what was found; the words for the user are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "image/image_kind.hpp"

struct DiskImage {
    std::unique_ptr<std::uint8_t[]> bytes;  // kind->file_size of them
    const ImageKind* kind = nullptr;
};

enum class LoadProblem {
    none,
    not_regular,   // a folder, a pipe, a device: never opened for reading
    cannot_read,   // no size could be had, or it could not be opened or read
    unknown_size,  // its size is no kind's size
    no_memory,
    changed,       // it grew or shrank while being read
};

struct LoadFailure {
    LoadProblem problem = LoadProblem::none;
    std::uintmax_t size = 0;  // the file's size, where it was had
};

enum class SourceAccess {
    readable,    // a regular file that opens for reading, or no regular file (load_image says)
    missing,     // nothing under that name
    unreadable,  // there, but its type could not be had or it does not open for reading
};

struct SourceCheck {
    SourceAccess access = SourceAccess::readable;
    std::error_code reason;  // the system's error, when unreadable
};

// Whether the file under path (a link followed) can be read; only a regular file is opened,
// so a pipe or a device never blocks here.
SourceCheck check_source(const std::string& path);

// Reads a regular file whole, after its size has told its kind; anything else is refused
// before a byte is read.
bool load_image(const std::string& path, DiskImage* image, LoadFailure* failure);


// Makes path hold the whole image, byte for byte; an existing file there is replaced whole or
// left as it was (see replace_file).
bool save_image(const DiskImage& image, const std::string& path);

// Writes the whole image to an open descriptor, at its offset.
bool write_image(const DiskImage& image, int descriptor);
