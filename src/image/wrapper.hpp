// The forms an image file comes in around the image itself: the image as it is, gzipped, or
// among a zip archive's members.
// Each row says how a file's name tells it, how the image comes out of the file and how it
// goes back in; naming, the folder search, opening and saving all ask this table.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "image/disk_image.hpp"

struct Wrapper {
    const char* name;
    // What a file's name ends in after the image's own name, matched in any case; the plain
    // row, last, has none and takes every name.
    const char* suffix;
    // An image whose size inside is no kind's (its number the size), and one cut off at the
    // largest kind's size (number: that size) while it came out.
    Reason unknown_size;
    Reason too_large;
    // The whole image taken out of the file into memory, what wrap needs of the file kept in
    // state; null for an image read where it lies, as the plain row is.
    Result (*unwrap)(const ByteSource& file, std::vector<std::uint8_t>* bytes, std::any* state);
    // The file's bytes made anew around the rewritten image, as unwrap found them.
    Result (*wrap)(const std::vector<std::uint8_t>& bytes, const std::any& state,
                   const std::string& path, std::vector<std::uint8_t>* file);
    // Whether the image comes out into memory; true where unwrap is given (the web page,
    // which does its own unwrapping, keeps the names and limits of the rows, not their code).
    bool in_memory;
    // The bytes a file of this form begins with, for a stream that has no name; empty for the
    // plain row.
    const char* magic;
};

// The row whose suffix the name ends in; the plain row when no other's.
const Wrapper& wrapper_for_name(const std::string& name);

// The row whose magic the bytes begin with; the plain row when no other's.
const Wrapper& wrapper_for_head(const std::uint8_t* head, std::size_t length);

// The row of a zip archive, whose images are its members (ImageFile::members): unwrap gives
// the archive itself, wrap makes it again with the members' changes (zip.hpp); its suffix
// follows a name of any kind.
const Wrapper& zip_wrapper();

// The row of an image read as it is.
const Wrapper& plain_wrapper();

// The name without the wrapper's suffix: the image's own name.
std::string unwrapped_name(const std::string& name, const Wrapper& wrapper);

// Every row, the plain one last.
const Wrapper* wrappers_begin();
const Wrapper* wrappers_end();
