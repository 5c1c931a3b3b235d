// Finding a collection's images: the sources as given, each folder searched in name order
// for the names a wrapper and a kind take, each directory entry once however it is reached
// (two hard links are two images), and what is already known against each before any is
// opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "front/command_line.hpp"
#include "front/texts.hpp"

// An image found, in the order found: its path and where its result goes, kept for every image
// of the collection, and what was already known against it.
struct Found {
    std::string path;
    std::string output;  // with -into
    std::optional<SkipReason> skipped;
    Result failure;             // it could not be looked at
    bool output_taken = false;  // an image before has the same output
    // Who the file is: two hard links are two images of one file, never worked on at once.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The images of the collection, in the order found; with passed_over, how many files the
// folders' searches passed over for names that no image takes.
std::vector<Found> find_images(const RunSettings& settings, std::size_t* passed_over = nullptr);

// With -into: those of the images found whose outputs are there already, by their index in
// found; an output that cannot be looked at is left for its image to meet.
std::vector<std::size_t> outputs_present(const std::vector<Found>& found);

// The folder of a path, without its final separators ("" for a bare name).
std::string folder_of(const std::string& path);
