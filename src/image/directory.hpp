// Following the directory chain from the header sector of an image's kind, with guards
// against damaged links.
#pragma once

#include <cstddef>
#include <vector>

#include "image/dir_entry.hpp"
#include "image/disk_image.hpp"
#include "base/failure.hpp"

struct Directory {
    std::vector<std::size_t> sector_offsets;  // directory sectors in chain order
    std::vector<DirEntry> entries;            // used entries, chain order, slots first to eighth
    // The link that ended the walk before a link track of 0: Step::walk_directory, the link's
    // track and sector, and why (track_above_limit, track_not_in_image, no_such_sector,
    // already_visited); of a container with an entry list, the first quirk its reader
    // squared (a T64's counts), the whole list read.
    Result stopped;
    // What LIST shows besides the entries: a container of one file shows it alone.
    bool lists_header = true;
    bool lists_blocks_free = true;
};

// Reads the sectors a listing and a rewrite need and walks the chain: the header and BAM
// sectors and the whole header track in one read (where the codec reads whole tracks; else
// the header sector alone, and the track's other sectors as the walk comes to them), then
// each chain sector elsewhere on its own.
// The directory sectors go from the one the header sector links to (past the BAM sectors of
// a kind whose chain runs through them, which hold no entries) up to a link track of 0,
// with their used entries (file type not 0). A bad link ends the chain where it stands; what
// came before it is kept. One walk serves a whole command: the rewrite changes only names,
// so the chain it leaves is the one walked. The failure is a read or a decoding.
Expected<Directory> read_directory(DiskImage* image);

// The 16 name bytes of an entry the walk found, as they now stand.
const std::uint8_t* entry_name(const DiskImage& image, const DirEntry& entry);
