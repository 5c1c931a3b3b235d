// An image's catalogue: its header and every used entry of its directory as the changes leave
// them, as records, for a report to write out (the listing draws the same as text).
#pragma once

#include <cstddef>
#include <vector>

#include "front/listing.hpp"
#include "front/plan.hpp"
#include "image/dir_entry.hpp"
#include "image/disk_image.hpp"
#include "image/header.hpp"

struct CatalogueEntry {
    DirEntry entry;        // type, flags, blocks, where the file starts
    NameBytes name{};      // as the changes leave it
    bool changed = false;  // its name differs from the one the plan found
    // An entry list's: the byte that pads the name in the file; -1 on a disk.
    int padding = -1;
    // The names of the directories that hold it, from the top (of a directory with sections).
    std::vector<NameBytes> path;
};

struct PartitionCatalogue;

struct Catalogue {
    DiskHeader header;  // name, ID, DOS type and blocks free
    std::vector<CatalogueEntry> entries;  // chain order, from 0
    // A container with an entry list has no disk's header, BAM or sectors: those keys are
    // left out, and a PC64 file's header too.
    bool listed = false;
    bool has_header = true;
    DiskNames names;  // a tape's name (title) among them
    // The directory has subdirectories or partitions: each entry's path is given.
    bool sectioned = false;
    // A CMD FD image's (its entries those of the partition table): each partition of the
    // table but the system partition's, in the table's order.
    std::vector<PartitionCatalogue> partitions;
};

struct PartitionCatalogue {
    std::size_t number = 0;
    std::uint8_t type = 0;
    NameBytes name{};      // as the changes leave it
    bool walked = false;   // and then its own catalogue
    Catalogue catalogue;
};

// The catalogue of the image the plan walked, read from the sectors that walk left in it.
Catalogue read_catalogue(const DiskImage& image, const RewritePlan& plan);
