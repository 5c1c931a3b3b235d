#include "image/partitions.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "image/entry_list.hpp"

namespace {

// The 1541's partition holds a 35-track disk and one filler sector, the 1571's a 70-track disk
// and two, the 1581's its 80 tracks whole. A native partition is CMD's own file system, of any
// size; the system partition is the table's own.
constexpr std::array<PartitionType, 5> PARTITION_TYPES = {{
    {PARTITION_NATIVE, "NATIVE", 0, 0},
    {0x02, "1541", 684, 683},
    {0x03, "1571", 1368, 1366},
    {0x04, "1581", 3200, 3200},
    {PARTITION_SYSTEM, "SYSTEM", 0, 0},
}};

// The table is the 9th to 12th sector of the last track: the partitions may use the tracks
// before it.
constexpr int CMD_TRACKS = 81;
constexpr std::size_t TABLE_SECTOR = 8;

std::uintmax_t big_endian_blocks(const std::uint8_t* bytes)
{
    const std::uintmax_t blocks = (static_cast<std::uintmax_t>(bytes[0]) << 16) |
                                  (static_cast<std::uintmax_t>(bytes[1]) << 8) | bytes[2];
    return blocks * PARTITION_BLOCK;
}

// The kind of the image a partition of the type holds; null for one walked as no kind here.
// A native partition is the DNP kind's, on the partition's byte range, once that kind is read.
const ImageKind* inner_kind(const PartitionType& type)
{
    if (type.image_sectors == 0) return nullptr;
    return find_image_kind(type.image_sectors * SECTOR_SIZE);
}

}  // namespace

const PartitionType* partition_type(std::uint8_t type)
{
    for (const PartitionType& row : PARTITION_TYPES) {
        if (row.type == type) return &row;
    }
    return nullptr;
}

std::size_t partition_table_offset(const ImageKind& kind)
{
    const auto per_track = static_cast<std::size_t>(kind.cmd_sectors_per_track);
    return ((CMD_TRACKS - 1) * per_track + TABLE_SECTOR) * SECTOR_SIZE;
}

std::vector<Partition> read_partitions(const ImageKind& kind, const std::uint8_t* table,
                                       std::size_t table_size, std::uintmax_t file_size)
{
    const std::uintmax_t area =
        static_cast<std::uintmax_t>(CMD_TRACKS - 1) *
        static_cast<std::uintmax_t>(kind.cmd_sectors_per_track) * SECTOR_SIZE;
    const std::uintmax_t end_of_area = std::min(area, file_size);
    std::vector<Partition> partitions;
    for (std::size_t n = 0; n < PARTITION_ENTRIES; ++n) {
        if ((n + 1) * PARTITION_ENTRY_SIZE > table_size) break;
        const std::uint8_t* entry = table + n * PARTITION_ENTRY_SIZE;
        if (entry[PARTITION_TYPE] == PARTITION_EMPTY) continue;
        Partition partition;
        partition.number = n;
        partition.listed = partitions.size();
        partition.type = entry[PARTITION_TYPE];
        std::memcpy(partition.name.data(), entry + PARTITION_NAME, partition.name.size());
        partition.entry_offset = partition_table_offset(kind) + n * PARTITION_ENTRY_SIZE;
        partition.offset = big_endian_blocks(entry + PARTITION_START);
        partition.length = big_endian_blocks(entry + PARTITION_SIZE);
        const PartitionType* type = partition_type(partition.type);
        if (partition.type != PARTITION_SYSTEM && partition.type != PARTITION_EMPTY) {
            partition.outside = partition.length == 0 || partition.offset >= end_of_area ||
                                partition.length > end_of_area - partition.offset;
            // Neither of two partitions that share a byte is walked: a rewrite of one could
            // write into the other.
            for (Partition& earlier : partitions) {
                if (earlier.type == PARTITION_SYSTEM || earlier.outside) continue;
                if (partition.offset < earlier.offset + earlier.length &&
                    earlier.offset < partition.offset + partition.length) {
                    partition.overlaps = true;
                    earlier.overlaps = true;
                    earlier.kind = nullptr;
                }
            }
            if (type != nullptr && type->sectors != 0) {
                partition.odd_size = partition.length != type->sectors * SECTOR_SIZE;
            }
        }
        const ImageKind* inner = type != nullptr ? inner_kind(*type) : nullptr;
        if (inner != nullptr && !partition.outside && !partition.overlaps &&
            partition.length >= inner->file_size) {
            partition.kind = inner;
        }
        partitions.push_back(partition);
    }
    return partitions;
}

std::uintmax_t partition_image_length(const Partition& partition)
{
    if (partition.kind == nullptr) return 0;
    return partition.kind->file_size != 0 ? partition.kind->file_size : partition.length;
}

const ImageKind* native_partition_kind(const std::uint8_t* head, std::size_t head_length,
                                       std::uintmax_t length)
{
    int tracks = 0;
    if (head_length < NATIVE_HEAD_LENGTH || !native_header(head + SECTOR_SIZE, &tracks)) {
        return nullptr;
    }
    const ImageKind* kind = native_kind(tracks);
    if (kind == nullptr) return nullptr;
    const std::uintmax_t track = kind->file_size / static_cast<std::uintmax_t>(tracks);
    return length > static_cast<std::uintmax_t>(tracks - 1) * track ? kind : nullptr;
}

namespace {

// length bytes at offset of the file, from its reader or (none) its bytes in memory.
Result read_file_bytes(const ByteSource& file, std::uintmax_t offset, std::uint8_t* bytes,
                       std::size_t length)
{
    if (file.read_at != nullptr) return file.read_at(file.file, offset, bytes, length);
    const auto& memory = *static_cast<const std::vector<std::uint8_t>*>(file.file);
    std::memcpy(bytes, memory.data() + offset, length);
    return std::nullopt;
}

// A partition is listed as a partition entry of a 1581's directory is, its number where a
// file's blocks would be.
constexpr std::uint8_t LISTED_PARTITION_TYPE = 0x85;
constexpr std::size_t CMD_TRACK_BYTES = CMD_TRACKS * SECTOR_SIZE;

Result read_cmd_partitions(const std::vector<std::uint8_t>& file, std::uintmax_t size,
                           const std::string&, EntryList* list)
{
    ImageKind kind;
    kind.cmd_sectors_per_track = static_cast<int>(size / CMD_TRACK_BYTES);
    const std::size_t at = partition_table_offset(kind);
    if (file.size() < at) return std::nullopt;
    const std::size_t length = std::min(file.size() - at, PARTITION_TABLE_SIZE);
    for (std::size_t n = 0; n < PARTITION_ENTRIES; ++n) {
        if ((n + 1) * PARTITION_ENTRY_SIZE > length) break;
        const std::size_t entry = at + n * PARTITION_ENTRY_SIZE;
        if (file[entry + PARTITION_TYPE] == PARTITION_EMPTY) continue;
        ListedEntry listed;
        listed.name_offset = entry + PARTITION_NAME;
        listed.pad = 0xA0;
        listed.type = LISTED_PARTITION_TYPE;
        listed.blocks = static_cast<unsigned>(n);
        list->entries.push_back(listed);
    }
    return std::nullopt;
}

}  // namespace

const EntryFormat CMD_PARTITION_FORMAT = {"D2M", read_cmd_partitions, false, false, -1};

Result cut_partitions(const ImageKind& kind, const ByteSource& file,
                      std::vector<CutPartition>* partitions)
{
    std::vector<std::uint8_t> table(PARTITION_TABLE_SIZE);
    if (const Result failed =
            read_file_bytes(file, partition_table_offset(kind), table.data(), table.size())) {
        return failed;
    }
    for (const Partition& entry : read_partitions(kind, table.data(), table.size(), file.size)) {
        if (entry.type == PARTITION_SYSTEM) continue;
        CutPartition partition;
        partition.entry = entry;
        // A native partition is walked as the kind its own bytes tell.
        if (entry.type == PARTITION_NATIVE && !entry.outside && !entry.overlaps) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(
                std::min<std::uintmax_t>(entry.length, NATIVE_HEAD_LENGTH)));
            if (const Result failed =
                    read_file_bytes(file, entry.offset, bytes.data(), bytes.size())) {
                return failed;
            }
            partition.entry.kind = native_partition_kind(bytes.data(), bytes.size(), entry.length);
            if (partition.entry.kind != nullptr) {
                bytes.resize(static_cast<std::size_t>(entry.length));
                if (const Result failed =
                        read_file_bytes(file, entry.offset, bytes.data(), bytes.size())) {
                    return failed;
                }
                partition.image = std::move(bytes);
            }
            partitions->push_back(std::move(partition));
            continue;
        }
        if (entry.kind != nullptr) {
            partition.image.resize(static_cast<std::size_t>(partition_image_length(entry)));
            if (const Result failed = read_file_bytes(file, entry.offset, partition.image.data(),
                                                      partition.image.size())) {
                return failed;
            }
        }
        partitions->push_back(std::move(partition));
    }
    return std::nullopt;
}

std::vector<FilePatch> patches_in_file(const Partition& partition,
                                       const std::vector<FilePatch>& patches)
{
    std::vector<FilePatch> moved = patches;
    for (FilePatch& patch : moved) patch.offset += partition.offset;
    return moved;
}
