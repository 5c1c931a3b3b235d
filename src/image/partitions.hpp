// CMD FD images (D1M, D2M, D4M): the system partition's table at 81/8, 32 entries of 32 bytes
// (the type at +2, the name at +5, the start and size at +0x15 and +0x1D, big-endian, in
// 512-byte blocks), and the partitions it names, each a byte range of the one file. An
// emulated partition (1541, 1571, 1581) holds that drive's disk as its image file lays it out,
// then filler sectors; a native one is CMD's own file system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/failure.hpp"
#include "image/disk_image.hpp"
#include "image/image_kind.hpp"

constexpr std::size_t PARTITION_ENTRY_SIZE = 32;
constexpr std::size_t PARTITION_ENTRIES = 32;  // the system partition's, then 31 partitions
constexpr std::size_t PARTITION_TABLE_SIZE = PARTITION_ENTRY_SIZE * PARTITION_ENTRIES;
constexpr std::size_t PARTITION_TYPE = 0x02;
constexpr std::size_t PARTITION_NAME = 0x05;
constexpr std::size_t PARTITION_START = 0x15;
constexpr std::size_t PARTITION_SIZE = 0x1D;
constexpr std::size_t PARTITION_BLOCK = 512;
constexpr std::uint8_t PARTITION_EMPTY = 0x00;
constexpr std::uint8_t PARTITION_SYSTEM = 0xFF;
constexpr std::uint8_t PARTITION_NATIVE = 0x01;

// What a partition type is: its word in a listing, the sectors of its partition, and the image
// inside it (its sectors as the image file of that drive holds them, without the fillers).
struct PartitionType {
    std::uint8_t type = 0;
    const char* name = "";  // "1541"
    std::size_t sectors = 0;      // of a partition of the type; 0: any size
    std::size_t image_sectors = 0;  // of the image inside; 0: none of this table's
};

// The type's row; null for a type the table does not know.
const PartitionType* partition_type(std::uint8_t type);

struct Partition {
    std::size_t number = 0;  // its entry in the table: 0 the system partition's
    std::uint8_t type = 0;
    std::array<std::uint8_t, 16> name{};
    std::size_t entry_offset = 0;  // of its table entry in the file
    std::size_t listed = 0;        // among the table's used entries, from 0
    std::uintmax_t offset = 0;     // of its first byte in the file
    std::uintmax_t length = 0;     // in bytes, as the table says
    // The kind its image is walked as; null when it is not walked (an unknown or native type,
    // or one that lies outside the image, overlaps another or is too short for its image).
    const ImageKind* kind = nullptr;
    bool odd_size = false;  // emulated, of a size its type never has
    bool outside = false;   // starts or ends past the partitions' area of the file
    bool overlaps = false;  // shares a byte with an earlier partition
};

// The offset of the partition table in a file of the kind (81/8).
std::size_t partition_table_offset(const ImageKind& kind);

// The used entries of the table (table_size bytes of it, fewer where a file is cut short),
// for a file of file_size bytes: the area the partitions may take is all but the last track,
// the system partition's.
std::vector<Partition> read_partitions(const ImageKind& kind, const std::uint8_t* table,
                                       std::size_t table_size, std::uintmax_t file_size);

// The bytes of the file the partition's walk reads: its image, from its first byte (a kind
// told by its size: that size; another: the whole partition).
std::uintmax_t partition_image_length(const Partition& partition);

// The kind a native partition of length bytes is walked as, told by its first head_length
// bytes (NATIVE_HEAD_LENGTH of them: its header at 1/1, and 1/2, which counts its tracks): the
// DNP kind of that many tracks, the last of which the partition reaches into; null, listed and
// not walked, for a partition that holds no such header.
const ImageKind* native_partition_kind(const std::uint8_t* head, std::size_t head_length,
                                       std::uintmax_t length);

// A partition of the table, with the bytes of its image when it is walked (entry.kind): what a
// walk of it reads, cut out of the file, its plan's patches over those bytes.
struct CutPartition {
    Partition entry;
    std::vector<std::uint8_t> image;
};

// The used entries of a CMD FD image's table but the system partition's, in the table's order,
// read from file (size bytes of it, a kind with cmd_sectors_per_track; without a read_at, file
// points at the file's bytes, a std::vector<std::uint8_t>), each walked one's image cut out;
// a native partition's kind told by its first bytes, read before the rest of it. Failures:
// file's reads.
Result cut_partitions(const ImageKind& kind, const ByteSource& file,
                      std::vector<CutPartition>* partitions);

// The patches of a partition's image as patches over the whole file.
std::vector<FilePatch> patches_in_file(const Partition& partition,
                                       const std::vector<FilePatch>& patches);
