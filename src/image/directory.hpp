// Following the directory chain from the header sector of an image's kind, with guards
// against damaged links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/disk_image.hpp"

// Why a link ended the walk before a link track of 0.
enum class LinkProblem {
    none,
    track_above_limit,   // above the kind's last link track
    track_not_in_image,  // a track the drive has, but not this image (36 of a 35-track disk)
    no_such_sector,      // a sector its track does not have (18/19)
    already_visited,     // a sector of the chain before, or a BAM sector
};

struct LinkGuard {
    LinkProblem problem = LinkProblem::none;
    TrackSector link;  // the link that ended the walk
};

struct Directory {
    std::vector<std::size_t> sector_offsets;  // directory sectors in chain order
    std::vector<std::size_t> entry_offsets;   // used entries, chain order, slots first to eighth
    LinkGuard guard;
};

// The directory sectors from the one the header sector links to up to a link track of 0,
// and their used entries (file type not 0). A bad link ends the chain where it stands; what
// came before it is kept.
Directory read_directory(const DiskImage& image);
