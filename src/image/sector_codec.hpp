// How a kind keeps its sectors in its file: plainly, one after the other at sector_offset, or
// encoded in the GCR tracks of a container. Each kind's row names its codec; everything that
// depends on how sectors are stored asks the codec, not the kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/failure.hpp"

struct DiskImage;
struct SectorPatch;

struct SectorCodec {
    const char* name;
    // Reads count sectors from the first of them into the image's cache (a sector read before
    // is kept), through the image's byte source.
    Result (*load)(DiskImage* image, std::size_t first, std::size_t count);
    // Makes the file's changes from the sectors a rule wrote into; may refuse them.
    Result (*encode)(DiskImage* image);
    // The changes over the file, as encode left them.
    std::vector<SectorPatch> (*patches)(const DiskImage& image);
    // The header's whole track is read at once; else only the sectors the walk comes to, each
    // decoded alone (a sector the directory does not use may be damaged on purpose).
    bool reads_whole_track;
    // Its directory may be refused where a plain one never is (not decoded, not rewritten
    // exactly): a run finds out before it names the destination.
    bool may_refuse;
};

// Sectors one after the other, as in a D64, D71, D81, D80 or D82 file (plain_sectors.cpp).
extern const SectorCodec PLAIN_SECTORS;
// Sectors in the GCR bit stream of a G64's tracks (gcr_tracks.cpp).
extern const SectorCodec GCR_TRACKS;
// The directory a container's entry list makes, its names written back in place
// (entry_list.cpp).
extern const SectorCodec ENTRY_LIST;
// A container's file is read no further than this: far more than the tables of any G64
// written (under a megabyte) reach; tables that reach past it are cut short. The web page,
// which must hold a file whole, takes none larger.
constexpr std::uintmax_t CONTAINER_READ_LIMIT = 16u * 1024 * 1024;
