// The image kinds the tool reads: D64 of 35 to 42 tracks, D71, D81 and the 8050's and 8250's
// D80 and D82, each with or without one error byte a sector after the sectors, told apart by
// their exact file size; G64, a container of a D64's GCR tracks, told by its signature; and
// DNP, a CMD native partition of 1 to 255 tracks of 256 sectors, told by its size (whole
// tracks) and its header.
// Every fact of disk geometry and of where a kind keeps its directory lives in these tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/sector_codec.hpp"

struct EntryFormat;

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

// A BAM of bitmaps alone, with no count (a CMD native partition's): from offset of sector on,
// stride bytes a track from first_track (sectors one after the other on their track), one bit
// a sector, the highest bit of each byte its first, set when free. The sectors that hold it
// are the header track's, which the walk reads whole.
struct BitmapBam {
    TrackSector sector;
    std::size_t offset = 0;
    std::size_t stride = 0;
    int first_track = 0;
};

constexpr std::size_t MAX_ZONES = 8;
constexpr std::size_t MAX_BAM_SECTORS = 4;
constexpr std::size_t MAX_FREE_COUNT_RUNS = 4;

struct ImageKind {
    const char* family = "";     // "D64", "D71", "D80", "D81", "D82" or "G64"
    const char* extension = "";  // lower case, with its dot
    // A container's first bytes; null for a kind told by its size. A container keeps its
    // sectors encoded: they are found where they lie, not at sector_offset, which only
    // numbers them.
    const char* signature = nullptr;
    const SectorCodec* codec = &PLAIN_SECTORS;  // how the sectors are kept in the file
    // A container's header counts its track entries at this offset, entries_per_track a
    // track: the track itself first, then the half-track above it.
    std::size_t entry_count_offset = 0;
    int entries_per_track = 0;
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
    // The header links through the BAM sectors, in their order, before the directory's first
    // sector (as on an 8050): the walk passes them by rather than stopping at one.
    bool bam_in_chain = false;
    // Where the header of a freshly formatted disk links: the kind's DOS starts the chain
    // there. A disk in use may link elsewhere; the walk follows the link, not this.
    TrackSector first_directory;
    std::size_t disk_name_offset = 0;
    std::size_t disk_id_offset = 0;
    std::size_t dos_type_offset = 0;
    std::array<FreeCountRun, MAX_FREE_COUNT_RUNS> free_counts{};
    std::size_t free_count_runs = 0;
    bool partition_type = false;  // file type 5 is a partition ("CBM"), as on a 1581
    // A partition may hold a file system of its own, as the 1581's "/" command makes one: it
    // starts at sector 0 of its first track and covers whole tracks (3 or more) without the
    // header's; its first sector is a header as the root's, linked to its directory at +3, and
    // its +1 and +2 are a BAM as the root's.
    bool partitions_nest = false;
    // File type 6 is a subdirectory ("DIR") whose entry starts at its header block, as on a
    // CMD native partition; the header block links to the subdirectory's first sector.
    bool subdirectory_type = false;
    // Free blocks counted from bitmaps (bitmap_bam) rather than from free_counts.
    bool bitmap_free = false;
    BitmapBam bitmap_bam;
    // A CMD native partition: its size alone does not tell it; its header must hold the DOS
    // type native_dos_type and its BAM's byte native_track_count_offset the track count.
    bool native = false;
    // How the kind's DOS takes a new directory sector on the header's track: the chain's last
    // sector plus directory_step; a sector above directory_wrap has directory_wrap taken off,
    // and one more when directory_wrap_less and the result is not 0; then the first free
    // sector from there, else from 0. A step of 0: no new directory sector is taken.
    int directory_step = 0;
    int directory_wrap = 0;
    bool directory_wrap_less = false;
    bool error_bytes = false;     // one byte a sector follows the sectors
    int sector_count = 0;
    std::size_t file_size = 0;  // 0 for a container
    // A container whose names are in an entry list of its own (a PC64 file), read by this
    // format into a directory of the kind's geometry; null for a disk. Such a file is no
    // shorter than minimum_size, and its name ends in extension, or, where extension_letters
    // is given, in a dot, one of those letters (any case) and two digits.
    const EntryFormat* entry_format = nullptr;
    std::size_t minimum_size = 0;
    const char* extension_letters = nullptr;
    // A CMD FD image (D1M, D2M, D4M): the sectors of each of its 81 logical tracks; its
    // directory is the system partition's table, its partitions walked each as its own kind
    // (partitions.hpp). 0 for any other kind.
    int cmd_sectors_per_track = 0;
};

// The kind whose file is exactly file_size bytes long; null when there is none.
const ImageKind* find_image_kind(std::uintmax_t file_size);

// How many of a file's first bytes tell a container's kind.
constexpr std::size_t KIND_HEAD_LENGTH = 12;
// How many tell a native partition's: its header at 1/1 and its track count at byte 8 of 1/2.
constexpr std::size_t NATIVE_HEAD_LENGTH = 2 * SECTOR_SIZE + 16;

// How many of the first bytes of a file of file_size bytes tell its kind: NATIVE_HEAD_LENGTH
// where it could be a native partition (a whole number of its tracks, 1 to 255, a length no
// kind told by its size has), else KIND_HEAD_LENGTH.
std::size_t kind_head_length(std::uintmax_t file_size);

// The kind of a file of file_size bytes that begins with head (head_length of its first
// bytes, fewer for a shorter file): the kind of that exact size, else the container whose
// signature it begins with, of as many tracks as its header counts (within the kinds'
// range); null when there is none. The one test of what a file is, for files and for bytes
// in memory alike.
const ImageKind* detect_image_kind(std::uintmax_t file_size, const std::uint8_t* head,
                                   std::size_t head_length);

// The largest file size of any kind: no image is longer.
std::size_t largest_image_size();

// Every kind told by its size, for tests and tools that make one of each.
const ImageKind* image_kinds_begin();
const ImageKind* image_kinds_end();

// The CMD native partition of tracks tracks (1 to 255), as a DNP file or a partition of a
// larger image holds it; null for another count. A partition that ends in a partial track is
// this kind of its track count, its sectors past the end bounded by the image's sector_limit.
const ImageKind* native_kind(int tracks);

// Whether the bytes of a native partition's first two header sectors (1/1 then 1/2, 512 bytes
// from the partition's start) hold its DOS type and a track count of 1 to 255; the count in
// *tracks.
bool native_header(const std::uint8_t* first_sectors, int* tracks);
// Every CMD FD kind (D1M, D2M, D4M), told by its size but made of partitions.
const ImageKind* partitioned_kinds_begin();
const ImageKind* partitioned_kinds_end();

// Every container kind.
const ImageKind* container_kinds_begin();
const ImageKind* container_kinds_end();

// The kind with no signature that a file of that name and size is (a Lynx archive, .lnx in
// any case); null for another name.
const ImageKind* named_file_kind(const std::string& name, std::uintmax_t file_size);

// Every kind of file that holds names in an entry list of its own (PC64), in table order.
const ImageKind* file_kinds_begin();
const ImageKind* file_kinds_end();

// The name's final extension of one of those kinds, in lower case (".s00"); empty when it
// ends in none.
std::string file_kind_extension(const std::string& name);

// A family of kinds as the table lists them, in table order: its name ("D64"), its file
// extension in lower case with its dot, and the fewest and most tracks of its kinds.
struct KindFamily {
    const char* name;
    const char* extension;
    int min_tracks;
    int max_tracks;
    bool container;  // told by its signature, not its size; no error bytes
    bool native;     // told by its size and its header (a CMD native partition)
    bool partitioned = false;  // a CMD FD image, of partitions; no error bytes
};

// The families, each once, in table order: the kinds told by their size, the native
// partitions, then the containers.
std::vector<KindFamily> kind_families();

// Sectors on a track of the kind; 0 for a track it does not have.
int sectors_on_track(const ImageKind& kind, int track);

// Byte offset of a sector in the image file, or (in a container) in its sectors as they
// would lie in a plain image: index * SECTOR_SIZE. The sector must exist on that kind.
std::size_t sector_offset(const ImageKind& kind, TrackSector at);

// The track and sector of the sector at index (from 0, in sector_offset's order).
TrackSector sector_at(const ImageKind& kind, std::size_t index);

// Whether the sector exists on the kind: its track is one of the image's and its sector one
// that track has.
bool sector_exists(const ImageKind& kind, TrackSector at);
