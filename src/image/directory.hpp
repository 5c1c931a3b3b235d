// Following the directory chain from the header sector of an image's kind, with guards
// against damaged links.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "image/dir_entry.hpp"
#include "image/disk_image.hpp"
#include "base/failure.hpp"

// A directory within the image's: a subdirectory (a DIR entry's) or a partition holding a file
// system of its own (a 1581's CBM entry), walked as the image's own directory is.
struct DirectorySection {
    // The entry (its place in Directory::entries) that names each level, outermost first.
    std::vector<std::size_t> path;
    std::size_t header_offset = 0;  // of its header sector, whose name is at the kind's offset
    std::size_t first_entry = 0;    // its entries are entries[first_entry, + entry_count)
    std::size_t entry_count = 0;
    bool partition = false;  // a partition, counting its own free blocks; else a subdirectory
    unsigned blocks_free = 0;  // of a partition: its BAM's, its first track left out
    std::array<std::uint8_t, NAME_LENGTH> header_name{};  // as walked, before any change
};

struct Directory {
    std::vector<std::size_t> sector_offsets;  // directory sectors in chain order
    std::vector<DirEntry> entries;            // used entries, chain order, slots first to eighth
    // The directories within it, depth first, each after the one holding it; none on a kind
    // without subdirectories or partitions. The image's own entries are those before the
    // first section's.
    std::vector<DirectorySection> sections;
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
// Then each DIR entry's subdirectory (on a kind with them) and each CBM entry that holds a
// 1581 partition's file system, depth first, with the same guards: a header reached twice
// (a loop) or a bad link stops that one, noted in stopped if nothing stopped before, and the
// walk goes on with the next. Every link is bounded by the image's sector_limit as well.
Expected<Directory> read_directory(DiskImage* image);

// How many entries the image's own directory holds, before any section's.
std::size_t root_entry_count(const Directory& directory);

// The 16 name bytes of an entry the walk found, as they now stand.
const std::uint8_t* entry_name(const DiskImage& image, const DirEntry& entry);
