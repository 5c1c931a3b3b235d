// An image file as a run takes it, and the rewritten image saved in the same form: a plain
// image is read where it is and copied beside the destination; a gzip file (a name ending in
// ".gz") is inflated into memory, rewritten there and deflated again under its own header.
// Nothing here prints: what the walk found comes back, and a caller may be told of it as soon
// as it is known.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "front/listing.hpp"
#include "front/name_text.hpp"
#include "image/disk_image.hpp"
#include "image/gzip.hpp"
#include "image/image_kind.hpp"
#include "base/failure.hpp"
#include "platform/save.hpp"
#include "platform/source.hpp"
#include "rewrite/rules.hpp"

struct ImageFile {
    SourceFile source;  // open and locked until the ImageFile goes
    const ImageKind* kind = nullptr;
    bool gzipped = false;
    GzipHeader gzip;                  // gzipped: written back with the rewritten image
    std::vector<std::uint8_t> bytes;  // gzipped: the image inside, as read
};

// Opens and locks the file under path and tells its image's kind; a gzip file is inflated
// whole first (and must not have changed meanwhile). Failures: open_image's, gunzip_source's
// and tell_image_kind's. The ImageFile must stay where it is while images read from it live.
Result open_image_file(const std::string& path, ImageFile* file);

// The image, read where it is kept: from the source, or from a copy of the bytes inside.
DiskImage readable_image(const ImageFile& file);

// What a run does to the names: the names of an imported text written first, where there is
// one, then the rules.
struct NameChanges {
    RewriteRules rules;
    const NamesText* imported = nullptr;
};

// What the walk and the rules did to an image, before anything is written.
struct WalkOutcome {
    const ImageKind* kind = nullptr;
    std::vector<NameBytes> before;  // the name of each used entry, chain order
    std::vector<NameBytes> after;   // the same names rewritten
    std::vector<unsigned> writes;   // bytes the rules wrote in each (a byte may get its value)
    unsigned imported_bytes = 0;    // bytes the imported names changed
    std::size_t names_changed = 0;  // names whose bytes now differ
    Result stopped;                 // the bad link that ended the walk (a warning), if any
};

// Called once the rules have run, before anything takes the destination's name.
using WalkHook = std::function<void(const WalkOutcome&)>;

// Rewrites the image under changes into a new file beside the destination that
// check_destination found, complete but for its name: a plain image as a copy of the source
// rewritten where it stands, a gzip one as its rewritten bytes deflated under the source's
// header (the form is the source's, whatever the destination's name says; the inflated bytes
// are let go once deflated). The caller names it (commit_copy, or a batch's name_flushed_copy)
// or discards it; on failure nothing new is left. walked (may be empty) is called after the
// rules, also when no new file could be made (the source is walked then); outcome holds what
// the walk found.
Result make_new_image(ImageFile* file, const NameChanges& changes, const Destination& destination,
                      const WalkHook& walked, WalkOutcome* outcome, NewFile* made);

// make_new_image, then the new file takes the destination's name, flushed, with the file
// layer's promises (commit_copy).
Result save_image_file(ImageFile* file, const NameChanges& changes, Destination* destination,
                       const WalkHook& walked);

// Rewrites the image and writes the whole file, in the source's form, to a stream target:
// one of the tool's own descriptors, or (descriptor -1) the device or pipe under dest.
Result stream_image_file(ImageFile* file, const NameChanges& changes, int descriptor,
                         const std::string& dest, const WalkHook& walked);
