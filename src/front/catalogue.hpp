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
};

struct Catalogue {
    DiskHeader header;  // name, ID, DOS type and blocks free
    std::vector<CatalogueEntry> entries;  // chain order, from 0
};

// The catalogue of the image the plan walked, read from the sectors that walk left in it.
Catalogue read_catalogue(const DiskImage& image, const RewritePlan& plan);
