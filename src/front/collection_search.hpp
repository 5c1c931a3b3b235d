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
#include "platform/folders.hpp"

// No folder: an image named on the command line, reached by its path.
constexpr std::size_t NO_FOLDER = static_cast<std::size_t>(-1);

// A folder the search went through, so that each image in it is reached again from a root
// along the same folders, never through a link: its parent's place in the list (NO_FOLDER for
// a root), its name there and who it was. A root (a folder given) stays open for the whole
// run; the others are let go once read, for the open-file budget.
struct FoundFolder {
    std::size_t parent = NO_FOLDER;
    std::string name;
    FileIdentity identity;
    OpenFolder open;  // a root's
};

// An image found, in the order found: its path and where its result goes, kept for every image
// of the collection, and what was already known against it.
struct Found {
    std::string path;
    std::string output;  // with -into
    std::string below;   // the output's path below -into's folder
    std::size_t folder = NO_FOLDER;  // where the search found it, and its name there
    std::string name;
    std::optional<SkipReason> skipped;
    Result failure;             // it could not be looked at
    bool output_taken = false;  // an image before has the same output
    // Who the file is: two hard links are two images of one file, never worked on at once.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The images of the collection, in the order found, and the folders they were found in; with
// passed_over, how many files the folders' searches passed over for names that no image takes.
std::vector<Found> find_images(const RunSettings& settings, std::vector<FoundFolder>* folders,
                               std::size_t* passed_over = nullptr);

// With -into: those of the images found whose outputs are there already below the folder into,
// by their index in found; an output that cannot be looked at, or one reached through a link,
// is left for its image to meet.
std::vector<std::size_t> outputs_present(const std::string& into, const std::vector<Found>& found);

// The folder of an image found in folders[index], opened again from its root one folder at a
// time, each checked to be the one found: Reason::not_regular when one is not.
Result reach_folder(const std::vector<FoundFolder>& folders, std::size_t index,
                    OpenFolder* folder);

// The folder of a path, without its final separators ("" for a bare name).
std::string folder_of(const std::string& path);
