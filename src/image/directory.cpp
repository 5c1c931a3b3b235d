#include "image/directory.hpp"

#include <cstring>

#include "image/entry_list.hpp"
#include "image/image_reasons.hpp"

namespace {

Failure link_failure(Reason reason, TrackSector link)
{
    Failure failure = reason_failure(Step::walk_directory, "", reason);
    failure.track = link.track;
    failure.sector = link.sector;
    return failure;
}

std::size_t index_of(const ImageKind& kind, TrackSector at)
{
    return sector_offset(kind, at) / SECTOR_SIZE;
}

// A link is bounded by the kind's tracks and by the sectors there are of it (a partition
// that ends in a partial track).
Result check_link(const DiskImage& image, TrackSector link)
{
    const ImageKind& kind = *image.kind;
    if (link.track > kind.last_link_track) {
        return link_failure(ImageReason::track_above_limit, link);
    }
    if (link.track > kind.track_count) return link_failure(ImageReason::track_not_in_image, link);
    if (!sector_exists(kind, link)) return link_failure(ImageReason::no_such_sector, link);
    if (index_of(kind, link) >= image.sector_limit) {
        return link_failure(ImageReason::track_not_in_image, link);
    }
    return std::nullopt;
}

// The header's whole track (where the directory is on every kind), and the other sectors that
// hold the header's and the BAM's fields. Of a container's track only the header sector: its
// sectors are decoded one by one, and one the directory does not use may be damaged on
// purpose, as copy protection does.
Result load_header_sectors(DiskImage* image)
{
    const ImageKind& kind = *image->kind;
    const bool whole_track = kind.codec->reads_whole_track;
    const TrackSector track_start = {kind.header.track, 0};
    const std::size_t first = index_of(kind, whole_track ? track_start : kind.header);
    auto count =
        whole_track ? static_cast<std::size_t>(sectors_on_track(kind, kind.header.track)) : 1;
    if (first + count > image->sector_limit) count = image->sector_limit - first;
    if (const Result failed = load_sectors(image, first, count)) return failed;
    for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
        if (const Result failed = load_sectors(image, index_of(kind, kind.bam_sectors[i]), 1)) {
            return failed;
        }
    }
    for (std::size_t i = 0; i < kind.free_count_runs; ++i) {
        const std::size_t sector = index_of(kind, kind.free_counts[i].sector);
        if (const Result failed = load_sectors(image, sector, 1)) {
            return failed;
        }
    }
    return std::nullopt;
}

bool is_bam_sector(const ImageKind& kind, std::size_t index)
{
    for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
        if (index_of(kind, kind.bam_sectors[i]) == index) return true;
    }
    return false;
}

struct Walk {
    DiskImage* image;
    Directory* directory;
    std::vector<bool> visited;
};

void note_stop(Directory* directory, Result stop)
{
    if (!directory->stopped) directory->stopped = std::move(stop);
}

// Follows the chain from the header sector at index, adding each directory sector and its
// used entries; a bad link ends it (noted). through_bam: the kind's BAM sectors in the chain
// hold no entries.
Result walk_chain(Walk* walk, std::size_t current, bool through_bam)
{
    DiskImage* image = walk->image;
    const ImageKind& kind = *image->kind;
    Directory* directory = walk->directory;
    for (;;) {
        const std::uint8_t* bytes = loaded_sector(*image, current);
        const TrackSector link = {bytes[LINK_TRACK_OFFSET], bytes[LINK_SECTOR_OFFSET]};
        if (link.track == 0) break;
        if (Result bad = check_link(*image, link)) {
            note_stop(directory, std::move(bad));
            break;
        }
        const std::size_t next = index_of(kind, link);
        if (walk->visited[next]) {
            note_stop(directory, link_failure(ImageReason::already_visited, link));
            break;
        }
        walk->visited[next] = true;
        if (const Result failed = load_sectors(image, next, 1)) return failed;
        // A BAM sector the chain runs through holds no entries: only its link is followed.
        if (through_bam && is_bam_sector(kind, next)) {
            current = next;
            continue;
        }
        directory->sector_offsets.push_back(next * SECTOR_SIZE);
        const std::uint8_t* sector = loaded_sector(*image, next);
        for (std::size_t slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
            const std::uint8_t* entry = sector + slot * ENTRY_SIZE;
            if (entry[FILE_TYPE_OFFSET] != 0) {
                directory->entries.push_back(
                    decode_entry(kind, entry, next * SECTOR_SIZE + slot * ENTRY_SIZE));
            }
        }
        current = next;
    }
    return std::nullopt;
}

// The 1581's marks of a header and of a BAM sector: the format letter at byte 2, and in a BAM
// its complement at byte 3.
constexpr std::size_t FORMAT_OFFSET = 2;
constexpr std::uint8_t FORMAT_1581 = 'D';
constexpr std::size_t FORMAT_COMPLEMENT_OFFSET = 3;
constexpr std::size_t PARTITION_DIRECTORY = 3;  // its directory's first sector, from its start
constexpr int PARTITION_LEAST_TRACKS = 3;
// Each of the 1581's BAM sectors counts 40 tracks in six-byte entries.
constexpr std::size_t BAM_ENTRIES = 0x10;
constexpr std::size_t BAM_ENTRY_SIZE = 6;
constexpr int BAM_TRACKS = 40;

// A partition's tracks; parent: the partition holding it (first_track 0 for none).
struct TrackRange {
    int first_track = 0;
    int last_track = 0;
};

// Whether the CBM entry's area holds a file system the 1581 would take as one (loading its
// header and BAM sectors to tell), within the partition holding it; its tracks in *range.
Expected<bool> holds_partition(DiskImage* image, const DirEntry& entry, TrackRange parent,
                               TrackRange* range)
{
    const ImageKind& kind = *image->kind;
    const int sectors = sectors_on_track(kind, entry.start_track);
    if (entry.start_sector != 0 || sectors == 0 || entry.blocks % sectors != 0) return false;
    const int tracks = static_cast<int>(entry.blocks) / sectors;
    const int last = entry.start_track + tracks - 1;
    if (tracks < PARTITION_LEAST_TRACKS || last > kind.track_count) return false;
    if (entry.start_track <= kind.header.track && kind.header.track <= last) return false;
    if (parent.first_track != 0 &&
        (entry.start_track < parent.first_track || last > parent.last_track)) {
        return false;
    }
    const std::size_t start = index_of(kind, {entry.start_track, 0});
    if (start + PARTITION_DIRECTORY >= image->sector_limit) return false;
    if (const Result failed = load_sectors(image, start, PARTITION_DIRECTORY)) return *failed;
    const std::uint8_t* header = loaded_sector(*image, start);
    const bool header_ok = header[FORMAT_OFFSET] == FORMAT_1581 &&
                           header[LINK_TRACK_OFFSET] == entry.start_track &&
                           header[LINK_SECTOR_OFFSET] == PARTITION_DIRECTORY;
    bool bam_ok = true;
    for (std::size_t i = 1; i < PARTITION_DIRECTORY; ++i) {
        const std::uint8_t* bam = loaded_sector(*image, start + i);
        bam_ok = bam_ok && bam[FORMAT_OFFSET] == FORMAT_1581 &&
                 bam[FORMAT_COMPLEMENT_OFFSET] == static_cast<std::uint8_t>(~FORMAT_1581);
    }
    range->first_track = entry.start_track;
    range->last_track = last;
    return header_ok && bam_ok;
}

// A partition's free blocks as the 1581 counts them there: its tracks' counts in its own
// BAM, its first track (its directory's) left out.
unsigned partition_blocks_free(const DiskImage& image, std::size_t start, TrackRange range)
{
    unsigned free = 0;
    for (int track = range.first_track + 1; track <= range.last_track; ++track) {
        const std::size_t bam = start + 1 + static_cast<std::size_t>((track - 1) / BAM_TRACKS);
        const std::size_t at =
            BAM_ENTRIES + BAM_ENTRY_SIZE * static_cast<std::size_t>((track - 1) % BAM_TRACKS);
        free += loaded_sector(image, bam)[at];
    }
    return free;
}

// A section still to walk: the entry that names it, the path to it, the partition holding it.
struct Pending {
    std::size_t entry = 0;
    std::vector<std::size_t> path;
    TrackRange partition;
};

// The section's entries that name sections of their own, last first, onto the stack.
void push_children(const Directory& directory, std::size_t first, std::size_t count,
                   const std::vector<std::size_t>& path, TrackRange partition,
                   std::vector<Pending>* stack)
{
    for (std::size_t i = first + count; i-- > first;) {
        const FileType type = directory.entries[i].type;
        if (type != FileType::directory && type != FileType::partition) continue;
        Pending pending{i, path, partition};
        pending.path.push_back(i);
        stack->push_back(std::move(pending));
    }
}

// The subdirectories and partitions, depth first, each walked with the same guards.
Result walk_sections(Walk* walk)
{
    DiskImage* image = walk->image;
    const ImageKind& kind = *image->kind;
    Directory* directory = walk->directory;
    std::vector<Pending> stack;
    push_children(*directory, 0, directory->entries.size(), {}, {}, &stack);
    while (!stack.empty()) {
        const Pending pending = std::move(stack.back());
        stack.pop_back();
        const DirEntry entry = directory->entries[pending.entry];
        DirectorySection section;
        TrackRange range = pending.partition;
        std::size_t header = 0;
        if (entry.type == FileType::partition) {
            if (!kind.partitions_nest) continue;
            const Expected<bool> holds = holds_partition(image, entry, pending.partition, &range);
            if (!holds.ok()) return holds.failure();
            if (!*holds) continue;
            header = index_of(kind, {entry.start_track, 0});
            section.partition = true;
            section.blocks_free = partition_blocks_free(*image, header, range);
        } else {
            const TrackSector link = {entry.start_track, entry.start_sector};
            if (Result bad = check_link(*image, link)) {
                note_stop(directory, std::move(bad));
                continue;
            }
            header = index_of(kind, link);
        }
        if (walk->visited[header]) {
            note_stop(directory, link_failure(ImageReason::already_visited,
                                              {entry.start_track, entry.start_sector}));
            continue;
        }
        walk->visited[header] = true;
        if (section.partition) {
            for (std::size_t i = 1; i < PARTITION_DIRECTORY; ++i) walk->visited[header + i] = true;
        }
        if (const Result failed = load_sectors(image, header, 1)) return failed;
        section.path = pending.path;
        section.header_offset = header * SECTOR_SIZE;
        std::memcpy(section.header_name.data(),
                    loaded_sector(*image, header) + kind.disk_name_offset, NAME_LENGTH);
        section.first_entry = directory->entries.size();
        if (const Result failed = walk_chain(walk, header, false)) return failed;
        section.entry_count = directory->entries.size() - section.first_entry;
        push_children(*directory, section.first_entry, section.entry_count, section.path, range,
                      &stack);
        directory->sections.push_back(std::move(section));
    }
    return std::nullopt;
}

}  // namespace

Expected<Directory> read_directory(DiskImage* image)
{
    const ImageKind& kind = *image->kind;
    Expected<Directory> walked = Directory{};
    Directory* directory = &*walked;
    if (kind.entry_format != nullptr) {
        directory->lists_header = kind.entry_format->lists_header;
        directory->lists_blocks_free = kind.entry_format->lists_blocks_free;
    }
    // A partition too short for its own header and BAM has no directory to walk.
    std::size_t needed = index_of(kind, kind.header);
    for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
        const std::size_t bam = index_of(kind, kind.bam_sectors[i]);
        if (bam > needed) needed = bam;
    }
    if (needed >= image->sector_limit) {
        return link_failure(ImageReason::track_not_in_image, kind.header);
    }
    if (const Result failed = load_header_sectors(image)) return *failed;
    // A directory that fills the header's track, without the entries being moved as they grow.
    const auto track_sectors = static_cast<std::size_t>(sectors_on_track(kind, kind.header.track));
    directory->entries.reserve(track_sectors * ENTRIES_PER_SECTOR);
    directory->sector_offsets.reserve(track_sectors);
    Walk walk{image, directory, std::vector<bool>(static_cast<std::size_t>(kind.sector_count))};
    const std::size_t header = index_of(kind, kind.header);
    walk.visited[header] = true;
    if (!kind.bam_in_chain) {
        for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
            walk.visited[index_of(kind, kind.bam_sectors[i])] = true;
        }
    }
    if (const Result failed = walk_chain(&walk, header, kind.bam_in_chain)) return *failed;
    if (kind.subdirectory_type || kind.partitions_nest) {
        if (const Result failed = walk_sections(&walk)) return *failed;
    }
    if (!directory->stopped && kind.entry_format != nullptr) {
        directory->stopped = image->listed.list.quirk;
    }
    return walked;
}

std::size_t root_entry_count(const Directory& directory)
{
    return directory.sections.empty() ? directory.entries.size()
                                      : directory.sections.front().first_entry;
}

const std::uint8_t* entry_name(const DiskImage& image, const DirEntry& entry)
{
    return loaded_sector(image, entry.offset / SECTOR_SIZE) + entry.offset % SECTOR_SIZE +
           NAME_OFFSET;
}
