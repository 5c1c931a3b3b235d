// The image kinds the tool reads, each told apart by its exact file size: D64 of 35 to 42
// tracks, D71 and D81, each with or without one error byte a sector after the sectors. Every
// fact of disk geometry and of where a kind keeps its directory lives in this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::size_t SECTOR_SIZE = 256;

struct TrackSector {
    std::uint8_t track = 0;
    std::uint8_t sector = 0;
};

// Tracks after the previous zone up to last_track hold sectors sectors each.
struct SpeedZone {
    int last_track = 0;
    int sectors = 0;
};

// Free-sector counts of the tracks first_track to last_track (but skip_track, where the
// directory lives: the drive leaves it out), at offset + stride * (track - first_track) of
// sector. An optional run is counted only when its bytes are not all zero, and then it is
// the only optional run counted: SpeedDOS and DolphinDOS keep the counts of tracks 36 to 40
// in two places of the BAM sector.
struct FreeCountRun {
    TrackSector sector;
    std::size_t offset = 0;
    std::size_t stride = 0;
    int first_track = 0;
    int last_track = 0;
    int skip_track = 0;  // 0: none
    bool optional = false;
};

constexpr std::size_t MAX_ZONES = 8;
constexpr std::size_t MAX_BAM_SECTORS = 2;
constexpr std::size_t MAX_FREE_COUNT_RUNS = 3;

struct ImageKind {
    const char* family = "";     // "D64", "D71" or "D81"
    const char* extension = "";  // lower case, with its dot
    int track_count = 0;
    std::array<SpeedZone, MAX_ZONES> zones{};  // ascending; zone_count of them are used
    std::size_t zone_count = 0;
    // The highest track a directory link may name; above it the kind's drive has no track.
    int last_link_track = 0;
    // The chain starts at the header sector's link; the header holds the disk name, ID and
    // DOS type. The BAM sectors besides it are never a directory sector.
    TrackSector header;
    std::array<TrackSector, MAX_BAM_SECTORS> bam_sectors{};
    std::size_t bam_sector_count = 0;
    // Where the header of a freshly formatted disk links: the kind's DOS starts the chain
    // there. A disk in use may link elsewhere; the walk follows the link, not this.
    TrackSector first_directory;
    std::size_t disk_name_offset = 0;
    std::size_t disk_id_offset = 0;
    std::size_t dos_type_offset = 0;
    std::array<FreeCountRun, MAX_FREE_COUNT_RUNS> free_counts{};
    std::size_t free_count_runs = 0;
    bool partition_type = false;  // file type 5 is a partition ("CBM"), as on a 1581
    bool error_bytes = false;     // one byte a sector follows the sectors
    int sector_count = 0;
    std::size_t file_size = 0;
};

// The kind whose file is exactly file_size bytes long; null when there is none.
const ImageKind* find_image_kind(std::uintmax_t file_size);

// The largest file size of any kind: no image is longer.
std::size_t largest_image_size();

// Every kind the tool reads, for tests and tools that make one of each.
const ImageKind* image_kinds_begin();
const ImageKind* image_kinds_end();

// A family of kinds as the table lists them, in table order: its name ("D64"), its file
// extension in lower case with its dot, and the fewest and most tracks of its kinds.
struct KindFamily {
    const char* name;
    const char* extension;
    int min_tracks;
    int max_tracks;
};

// The families, each once, in table order.
std::vector<KindFamily> kind_families();

// Sectors on a track of the kind; 0 for a track it does not have.
int sectors_on_track(const ImageKind& kind, int track);

// Byte offset of a sector in the image file. The sector must exist on that kind.
std::size_t sector_offset(const ImageKind& kind, TrackSector at);

// Whether the sector exists on the kind: its track is one of the image's and its sector one
// that track has.
bool sector_exists(const ImageKind& kind, TrackSector at);
