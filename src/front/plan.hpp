// A rewrite planned in one walk: what the changes (an imported names text, then the rules) do
// to an image's directory, and the patches over the file that make it so. The plan reads only
// the header, BAM and directory sectors, through the image's byte source, and writes nothing:
// a sink applies its patches (a copy beside the destination, a stream, bytes in memory) or
// none at all (a listing, an export, a dry run).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "front/art.hpp"
#include "front/listing.hpp"
#include "front/name_text.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "image/partitions.hpp"
#include "rewrite/rules.hpp"

// What a command does to the names: the names of an imported text written first, where there
// is one, then the rules.
struct NameChanges {
    RewriteRules rules;
    const NamesText* imported = nullptr;
    // The text's entry lines change the directory itself (-entries), not only the names.
    bool entries = false;
    // Names from directory art instead of a text: without -entries they name the first
    // entries; with it they are new DEL entries before entry art_at (past the last: after it).
    const ArtNames* art = nullptr;
    std::size_t art_at = 0;
};

struct RewritePlan {
    const ImageKind* kind = nullptr;
    Directory directory;            // as walked; stopped is the bad link that ended it, if any
    std::vector<NameBytes> before;  // the name of each used entry, chain order
    std::vector<NameBytes> after;   // the same names changed
    std::vector<unsigned> writes;   // bytes the rules wrote in each (a byte may get its value)
    unsigned imported_bytes = 0;    // bytes the imported names changed
    std::size_t names_changed = 0;  // names whose bytes now differ
    // Imported names that do not fit the directory: then nothing is changed at all.
    std::optional<TextError> names_refused;
    // The kind's codec would not write the changes (a container's sector that cannot be
    // rewritten alone): a listing goes on, a save may not.
    Result unwritable;
    std::vector<FilePatch> patches;  // the file's changed bytes; none when unwritable
};

// Walks the image's directory once and applies the changes to the sectors read, which the
// image keeps (a listing and an export read them after). The failure is a read or a decoding
// of those sectors.
Expected<RewritePlan> plan_rewrite(DiskImage* image, const NameChanges& changes);
// The same but for the file: the names before and after and what wrote them, with no change
// encoded (unwritable and patches left empty), for a command that writes no image.
Expected<RewritePlan> plan_names(DiskImage* image, const NameChanges& changes);

// The names text -export writes of the planned image: entry lines with entries, else names;
// each section's line before its names.
std::string planned_names_text(const DiskImage& image, const RewritePlan& plan, CharacterSet set,
                               bool entries);

// A CMD FD image's partition entry with its name as the table's plan leaves it.
Partition renamed_partition(const Partition& entry, const RewritePlan& table);
