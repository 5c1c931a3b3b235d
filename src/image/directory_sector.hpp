// A directory sector added at the end of the chain, where the kind's DOS would take it.
#pragma once

#include <optional>

#include "image/directory.hpp"
#include "image/disk_image.hpp"

// Takes a new directory sector on the header's track by the kind's rule (ImageKind's
// directory_step), after the chain's last sector: zeroed, linked 0x00/0xFF, linked from the
// last sector, its bit cleared in the BAM and the track's free count lessened by one (the
// drive counts no block free on that track, so BLOCKS FREE stays). The sector is added to
// directory's sector_offsets. None when the kind takes no new sector or the track has no sector
// free in the BAM that the chain, the header and the BAM do not already use; then nothing is
// changed.
std::optional<std::size_t> add_directory_sector(DiskImage* image, Directory* directory);

// Whether the kind takes new directory sectors at all: its DOS's rule is in the kind table and
// its codec holds the header's whole track.
bool takes_directory_sectors(const DiskImage& image);

// How many sectors of the header's track add_directory_sector could still take.
int free_directory_sectors(const DiskImage& image, const Directory& directory);
