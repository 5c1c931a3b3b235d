// G64 images for the tests, made by cc1541 alongside a D64 of the same disk, and edited at
// the bit level the way copy-protected and other writers' images differ from cc1541's:
// blocks off byte boundaries or across the track's end, speed maps, more table entries,
// bytes the tables do not name, a sector stored twice, damaged blocks, damaged tables. The
// edits find cc1541's blocks by its byte-aligned syncs, so they share no code with the tool.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "test_image.hpp"

// The same disk as cc1541 writes it as a D64 and as a G64.
struct Twin {
    Bytes d64;
    Bytes g64;
};

// Whether cc1541 runs here; the tests that need it fail with a word on how to get it.
bool cc1541_found();

// A disk of twelve one-block files in a two-sector directory (18/1, then 18/4): a Koala
// picture, line art, FILE1 to FILE10.
Twin cc1541_twin();

// cc1541_twin made once for the whole test program; an empty twin, and a test failure saying
// how to get cc1541, where it does not run.
const Twin& shared_twin();

// What cc1541 makes of a D64 as a G64.
Bytes cc1541_g64_of(const Bytes& d64);

// Edits of a G64 made by cc1541, each applied alike to a source and to what it should
// become. Blocks and tracks are named as the disk does: track 18 sector 1 is 18/1.

// Track 18 turned round by bits bits, so every block on it starts off a byte boundary.
Bytes shifted_track_18(const Bytes& g64, unsigned bits);
// Track 18 turned round so that the data block of 18/1 runs over the end of the track.
Bytes wrapped_18_1(const Bytes& g64);
// Track 18 given a speed map of its own, after the tracks.
Bytes speed_map_18(const Bytes& g64);
// 84 table entries instead of cc1541's 70, as most other writers have.
Bytes eighty_four_entries(const Bytes& g64);
// Bytes after the tables that no entry names, as a writer's extension header.
Bytes extension_header(const Bytes& g64);
// The header and data block of 18/1 stored a second time, at the end of its track.
Bytes duplicate_18_1(const Bytes& g64);
// The data checksum of 18/1 made wrong, as some copy protections make it.
Bytes wrong_checksum_18_1(const Bytes& g64);

// Bad GCR in the data block of 18/10, a sector the directory does not use, as copy
// protection damages sectors on purpose.
Bytes protected_18_10(const Bytes& g64);

// The damaged ones.
Bytes bad_gcr_18_1(const Bytes& g64);
Bytes missing_18_1(const Bytes& g64);
Bytes differing_copies_18_1(const Bytes& g64);
Bytes half_track_18(const Bytes& g64);     // track 18's data at 18.5, none at 18
Bytes cut_in_track_18(const Bytes& g64);   // the file ends in track 18
Bytes track_19_over_18(const Bytes& g64);  // track 19's entry names track 18's data
// The two bytes after the checksum of 18/1 all one bits: a sync right after the checksum,
// which another checksum could lengthen or end.
Bytes sync_after_checksum_18_1(const Bytes& g64);

// An edit by its name.
struct G64Edit {
    const char* name;
    Bytes (*apply)(const Bytes& g64);
    bool track_18_whole = true;  // every sector of track 18 still decodes
};

// cc1541's own G64 and every edit above after which the directory is still there to rewrite.
extern const std::vector<G64Edit> KEPT_EDITS;

// Where two files first differ, as "at N: X, not Y" (or by their sizes); empty when equal.
// For a failed comparison that does not print a whole image.
std::string difference(const Bytes& got, const Bytes& expected);
