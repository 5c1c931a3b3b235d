// A collection's pictures (-picture <dir> with -into, -inplace or -dryrun): each image's C64
// screen drawn once it is walked, and written below the pictures' folder under its output's
// path and the format's extension, as an image is saved: a new file complete before it takes
// the name, nothing below the folder followed, a file already there replaced only with -yes.
#pragma once

#include <mutex>
#include <map>
#include <set>
#include <string>

#include "base/failure.hpp"
#include "front/command_line.hpp"
#include "front/plan.hpp"
#include "image/disk_image.hpp"
#include "platform/folders.hpp"

// The pictures' folder, made and opened by the first picture written (links followed, as
// given) and held open for the run.
struct PictureFolder {
    std::mutex lock;
    bool opened = false;
    OpenFolder open;
    // Each picture's path below the folder, and the first image found (the owner) that
    // draws it: two images given by name from different folders can share a file name, and
    // with -dryrun or -inplace no output tells them apart. Filled before any is drawn.
    std::map<std::string, const void*> owners;
    std::set<std::string> written;  // the paths this run has written
};

// The format of a collection's pictures: the one -picture-format gives, else PNG.
PictureFormat collection_picture_format(const RunSettings& settings);

// The picture of an image walked (its directory as the changes leave it), in that format.
std::string draw_collection_picture(const RunSettings& settings, const DiskImage& image,
                                    const RewritePlan& plan);

// Where the picture of the image whose output is below (its path below -into's folder, or its
// name with -inplace and -dryrun) goes: "<picture folder>/<below>.png" (".svg").
std::string collection_picture_path(const RunSettings& settings, const std::string& below);

// Claims the path below for owner, unless an image found before has it.
void claim_collection_picture(PictureFolder* folder, const std::string& below, const void* owner);

// Writes the picture of the image owner under collection_picture_path. One whose path another
// image claimed is not written and *taken set. A file there already, without -yes, is left as
// it is and *exists set (one this run wrote for the same image, made again in a smaller chunk,
// is replaced); a folder or other file that is not regular there is
// Reason::is_folder or Reason::not_regular, and a symbolic link on the way or under the name
// Reason::link_in_destination.
Result write_collection_picture(const RunSettings& settings, PictureFolder* folder,
                                const std::string& below, const void* owner,
                                const std::string& picture, bool* taken, bool* exists);
