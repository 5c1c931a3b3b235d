// Images built in memory for the tests and the fuzz seeds, of every kind the tool reads:
// blank or formatted disks, and a way to lay out a directory chain and its entries on them.
// The kind of an image is the one its size tells; the geometry is the kind table's. No
// GoogleTest here, so that programs besides the tests can build images too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "image/header.hpp"
#include "image/image_kind.hpp"

using Bytes = std::vector<std::uint8_t>;

// The file type byte of a closed PRG file, the type of most entries the tests lay out.
constexpr std::uint8_t PRG = 0x82;

// File sizes of the kinds, as a user's files have them: written out rather than taken from
// the kind table, so that the tests hold the table to them.
constexpr std::size_t D64_SIZE = 174848;
constexpr std::size_t D64_ERRORS_SIZE = 175531;
constexpr std::size_t D64_40_SIZE = 196608;
constexpr std::size_t D64_40_ERRORS_SIZE = 197376;
constexpr std::size_t D64_42_SIZE = 205312;
constexpr std::size_t D64_42_ERRORS_SIZE = 206114;
constexpr std::size_t D71_SIZE = 349696;
constexpr std::size_t D71_ERRORS_SIZE = 351062;
constexpr std::size_t D81_SIZE = 819200;
constexpr std::size_t D81_ERRORS_SIZE = 822400;
constexpr std::size_t D80_SIZE = 533248;
constexpr std::size_t D80_ERRORS_SIZE = 535331;
constexpr std::size_t D82_SIZE = 1066496;
constexpr std::size_t D82_ERRORS_SIZE = 1070662;
constexpr std::size_t D1M_SIZE = 829440;
constexpr std::size_t D2M_SIZE = 1658880;
constexpr std::size_t D4M_SIZE = 3317760;
// The largest image of any kind, a D4M: no gzip or zip member unpacks to more.
constexpr std::size_t LARGEST_IMAGE_SIZE = D4M_SIZE;

// A native partition's track: 256 sectors of 256 bytes. A DNP is a whole number of them.
constexpr std::size_t NATIVE_TRACK_SIZE = 65536;
// The type bytes of a closed subdirectory (DIR) and partition (CBM) entry.
constexpr std::uint8_t NATIVE_DIR = 0x86;
constexpr std::uint8_t PARTITION_CBM = 0x85;

// The kind of an image of that size (a whole number of native tracks: the DNP of as many
// tracks, where no other kind is that long); aborts when there is none, which fails the test (or
// the program) at once.
const ImageKind& kind_of(std::size_t size);

// All zero bytes; a header link track of 0 means "no directory sectors".
Bytes blank_image(std::size_t size = D64_SIZE);

// A blank image whose header sector links to the kind's first directory sector, as a fresh
// format leaves it (18/1, or 40/3 on a D81; on a D80 or D82 through the BAM sectors of track
// 38 to 39/1), which ends the chain (link 0/255).
Bytes formatted_image(std::size_t size = D64_SIZE);

// A D80 or D82 (of any of their four sizes) as the 8050 or 8250 formats it: the header at
// 39/0 (name, ID and DOS type "2C"), linked through the BAM sectors of track 38 to an empty
// directory at 39/1; every sector free but those four to six. The layout follows Peter
// Schepers' D80-D82.TXT (revision 1.3), whose dumps of 39/0, 38/0 and 38/3 the tests hold it to.
Bytes formatted_8050(std::size_t size, const std::string& name, const std::string& id);

// A DNP of 1 to 255 tracks as CMD's DOS formats a native partition, laid out after Peter
// Schepers' D2M-DNP.TXT (revision 1.3): the header at 1/1 (name, ID, "1H", its own place at
// 0x20), the BAM from 1/2 (the track count at byte 8, 32 bytes of bitmap a track from track 1,
// the highest bit of a byte its first sector, set when free), the empty directory at 1/34;
// 1/0 to 1/34 used, every other sector free.
Bytes formatted_native(int tracks, const std::string& name, const std::string& id);

// A DIR entry in slot of the directory sector entry_sector, named name, for a new
// subdirectory of the directory whose header is parent_header: its header block at header
// (the name, the disk's ID, "1H"; its own place, its parent's header and its entry's place at
// 0x20 to 0x26, as D2M-DNP.TXT gives them), linked to its empty directory sector at
// directory; both used in the BAM.
void add_native_directory(Bytes& image, TrackSector parent_header, TrackSector entry_sector,
                          int slot, const std::string& name, TrackSector header,
                          TrackSector directory);

// A D81 as the 1581 formats it, after Peter Schepers' D81.TXT: the header at 40/0 (name, ID,
// "3D"), the BAM at 40/1 and 40/2 (the format letter D, its complement, the ID, six bytes a
// track: the count and the bitmap), the empty directory at 40/3; track 40's first four
// sectors used.
Bytes formatted_1581(const std::string& name, const std::string& id);

// A CBM entry in slot of the directory sector entry_sector for a partition of tracks tracks
// from first_track, sector 0, holding the file system the 1581's N command writes in a
// partition selected with "/" (the 1581 manual's partition chapter): a header at its first
// sector linked to its directory at +3, a BAM at +1 and +2 counting only its own tracks free
// (its first less four sectors); the disk's BAM gives its tracks up.
void add_1581_partition(Bytes& image, TrackSector entry_sector, int slot,
                        const std::string& name, int first_track, int tracks);

// A DNP of 4 tracks: README, GAMES/ (ACTION/ (SHOOT), PUZZLE), TOOLS/ (COPY); with loop,
// ACTION also holds BACK, a DIR entry to GAMES's header again.
Bytes sectioned_dnp(bool loop = false);

// A D81 (formatted_1581) holding ALPHA and SAVES, a 1581 partition of tracks 41 to 43 that
// holds SAVE A and SAVE B.
Bytes partitioned_d81();
// A partition of a CMD FD image as cmd_fd_image lays it: its entry in the table (1 to 31), its
// type byte (1 native, 2 1541, 3 1571, 4 1581), its name, its start and size in 512-byte blocks,
// and the bytes put at its start (a D64, D71 or D81 image; for a native one, its header).
struct CmdPartition {
    std::size_t number = 1;
    std::uint8_t type = 2;
    std::string name;
    unsigned start = 0;
    unsigned blocks = 0;
    Bytes content;
};

// The file offset of the partition table (81/8) of a D1M, D2M or D4M of that size.
std::size_t cmd_table_offset(std::size_t size);

// A D1M, D2M or D4M: 81 logical tracks of 40, 80 or 160 sectors; the system partition on
// track 81 holds the partition table at sectors 8 to 11 (32 entries of 32 bytes: the type at
// +2, the name at +5 padded with shifted spaces, the start at +0x15 and the size at +0x1D, 3
// bytes each, big-endian, in 512-byte blocks), entry 0 the system partition's own ("SYSTEM",
// type 0xFF), the four sectors linked as a directory's are. Every byte outside the table and
// the partitions' contents carries a pattern; the table is laid over any content that reaches it. The layout follows Peter Schepers'
// D2M-DNP.TXT (revision 1.3, of Nov 27, 2005), and the tracker's field list of it.
Bytes cmd_fd_image(std::size_t size, const std::vector<CmdPartition>& partitions);

// A native partition's smallest header as CMD's DOS formats one: 1/1 (the partition's second
// sector) with its name at 0x04, ID at 0x16 and "1H" at 0x19, and 1/2's byte 8 counting its
// tracks.
Bytes cmd_native_header(const std::string& name, int tracks);

// The first directory sector of formatted_image, and the header sector, of the kind.
TrackSector first_directory_sector(std::size_t size);
TrackSector header_sector(std::size_t size);

// Offset of a sector in a 35-track D64 image, and in an image of the given size.
std::size_t offset_of(int track, int sector);
std::size_t offset_in(std::size_t size, int track, int sector);

// Writes the two link bytes at the start of a sector.
void set_link(Bytes& image, int track, int sector, int next_track, int next_sector);

// Fills one slot of a directory sector: file type and a name padded with 0xA0 to 16 bytes.
void set_entry(Bytes& image, int track, int sector, int slot, std::uint8_t type,
               const Bytes& name);

// The 16 name bytes of a slot.
Bytes entry_name_bytes(const Bytes& image, int track, int sector, int slot);

// ASCII text as PETSCII name bytes (upper-case letters and digits share their codes).
Bytes petscii(const std::string& text);

// The sectors of a D64 of 35 to 42 tracks as a G64 holds them, laid out as a 1541 formats a
// disk: each sector a sync, its header block, a gap, a sync and its data block, all on byte
// boundaries; 84 table entries, the half-tracks empty. For the fuzz seeds: the tests' G64s
// are cc1541's.
Bytes g64_of(const Bytes& d64);

// An image held in memory, and the whole of it with what the rules changed.
DiskImage to_disk_image(const Bytes& bytes);
Bytes to_bytes(const DiskImage& image);

// The directory of an image in memory, read as a command reads it (from memory, it cannot fail).
Directory directory_of(DiskImage& image);

// The header of the image, its sectors read as a listing reads them.
DiskHeader header_of(const Bytes& bytes);
