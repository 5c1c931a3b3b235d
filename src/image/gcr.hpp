// The sectors of a G64 file, found in the bit stream of its tracks as a 1541 finds them (a
// sync, a header block naming the sector, the data block after it), decoded from GCR, and
// written back into the data blocks they came from with no other bit of the file touched.
// Failures are Step::decode_tracks with the sector (or the track) and the Reason.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image_kind.hpp"
#include "base/failure.hpp"

// One data block of a sector in the file.
struct GcrCopy {
    std::size_t track_start = 0;  // offset of the track's first byte in the file
    std::size_t track_bits = 0;   // the track's own length, where its bits wrap
    std::size_t data_bit = 0;     // the block's first bit, right after its sync
};

struct GcrSector {
    TrackSector at;
    std::array<std::uint8_t, SECTOR_SIZE> bytes{};
    std::uint8_t stored_checksum = 0;  // as found: a wrong one stays wrong
    std::vector<GcrCopy> copies;       // one for every header block that names the sector
    // The data and checksum bits of every copy lie apart from every other block, from the
    // header and tables of the file and from other tracks, and no new data can make or end a
    // sync after them: they can be written alone.
    bool rewritable = false;
};

// The block starts of one track (see decode_gcr_sector), found once for every sector on it.
struct GcrTrackStarts {
    std::size_t track_start = 0;
    std::vector<std::size_t> starts;  // each block's first bit, ascending
};

// Bytes of the file its tables name: the header and tables themselves and the speed maps
// (entry NO_GCR_TRACK), or a track with its length (its entry).
constexpr std::size_t NO_GCR_TRACK = static_cast<std::size_t>(-1);
struct GcrRegion {
    std::size_t begin;
    std::size_t end;
    std::size_t entry;
};

// The tables of one file's bytes and the tracks searched so far: a decoding's cache, for that
// file only.
struct GcrScan {
    bool tables_read = false;
    Result tables_failure;            // the tables do not hold
    std::size_t entries = 0;          // in the tables
    std::vector<GcrRegion> regions;   // each thing the tables name, the tables first
    std::vector<GcrTrackStarts> tracks;
};

// A container's file, what has been decoded from it, and the file with the changes.
struct GcrFile {
    std::vector<std::uint8_t> bytes;      // the whole file as read; empty before the first read
    std::vector<GcrSector> sectors;       // decoded, in the order of the image's sectors
    GcrScan scan;                         // of bytes
    std::vector<std::uint8_t> rewritten;  // bytes with the changed sectors encoded
    struct Range {
        std::size_t offset;
        std::size_t length;
    };
    std::vector<Range> changed;  // where rewritten differs from bytes
    bool encoded = false;        // rewritten and changed hold every change made so far
};

// Decodes the sector from the whole file of a container of that kind. Refused: a file too
// short for its tables or for a track they name (tables_cut_short, the file's size in
// number), a track stored at a half-track only (half_track_only), a sector no header block
// names or without a data block (sector_missing), a data block that is no GCR
// (bad_gcr), copies that decode differently (copies_differ).
Result decode_gcr_sector(const std::vector<std::uint8_t>& file, const ImageKind& kind,
                         TrackSector at, GcrSector* sector);
// The same, the track's blocks found through scan, which holds them for file's next sectors.
Result decode_gcr_sector(const std::vector<std::uint8_t>& file, const ImageKind& kind,
                         TrackSector at, GcrScan* scan, GcrSector* sector);

// The first bit of every block of a track of bits bits (whole bytes) at data: each zero bit
// after ten or more ones, the track read round and round; ascending.
std::vector<std::size_t> gcr_block_starts(const std::uint8_t* data, std::size_t bits);

// Encodes bytes as the sector's new data into every copy of it in file: the data and the
// checksum at their bits, the checksum changed as the data changed (the old one XOR the old
// data's XOR and the new data's); the block's mark and the two bytes after the checksum kept.
void encode_gcr_sector(std::vector<std::uint8_t>* file, const GcrSector& sector,
                       const std::uint8_t* bytes);

// Whether after is before with only the data and checksum bits of the copies of the changed
// sectors rewritten, and every sector (changed[i] with new_bytes[i]) decodes from after at
// the same copies to the bytes it should now hold.
bool gcr_rewrite_is_exact(const std::vector<std::uint8_t>& before,
                          const std::vector<std::uint8_t>& after, const ImageKind& kind,
                          const std::vector<GcrSector>& sectors,
                          const std::vector<const std::uint8_t*>& new_bytes);
// The same, the tracks of before found through before_scan (the one its sectors were decoded
// with); those of after are searched anew.
bool gcr_rewrite_is_exact(const std::vector<std::uint8_t>& before,
                          const std::vector<std::uint8_t>& after, const ImageKind& kind,
                          const std::vector<GcrSector>& sectors,
                          const std::vector<const std::uint8_t*>& new_bytes,
                          GcrScan* before_scan);

// Where after differs from before (of one size), ascending, ranges less than joined_gap
// apart joined into one with the bytes between them.
std::vector<GcrFile::Range> gcr_changed_ranges(const std::vector<std::uint8_t>& before,
                                               const std::vector<std::uint8_t>& after,
                                               std::size_t joined_gap);
