// Following the directory chain from the BAM sector, with guards against damaged links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/disk_image.hpp"

struct DirectoryChain {
    std::vector<std::uint32_t> sector_offsets;  // directory sectors in chain order
    std::string warning;                        // "WARNING: " line when a bad link ended it
};

// Offsets of the directory sectors, starting with the one the BAM sector links to and ending
// at a link track of 0. A link to a track above 40, to a sector not wholly inside the image,
// or back to a sector already visited (the BAM sector included) ends the chain with a warning.
// image.size must be at least D64_IMAGE_SIZE.
DirectoryChain follow_directory_chain(const DiskImage& image);
