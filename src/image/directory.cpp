#include "image/directory.hpp"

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

Result check_link(const ImageKind& kind, TrackSector link)
{
    if (link.track > kind.last_link_track) {
        return link_failure(ImageReason::track_above_limit, link);
    }
    if (link.track > kind.track_count) return link_failure(ImageReason::track_not_in_image, link);
    if (!sector_exists(kind, link)) return link_failure(ImageReason::no_such_sector, link);
    return std::nullopt;
}

}  // namespace

namespace {

std::size_t index_of(const ImageKind& kind, TrackSector at)
{
    return sector_offset(kind, at) / SECTOR_SIZE;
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
    const auto count =
        whole_track ? static_cast<std::size_t>(sectors_on_track(kind, kind.header.track)) : 1;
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
    if (const Result failed = load_header_sectors(image)) return *failed;
    // A directory that fills the header's track, without the entries being moved as they grow.
    const auto track_sectors = static_cast<std::size_t>(sectors_on_track(kind, kind.header.track));
    directory->entries.reserve(track_sectors * ENTRIES_PER_SECTOR);
    directory->sector_offsets.reserve(track_sectors);
    std::vector<bool> visited(static_cast<std::size_t>(kind.sector_count), false);
    std::size_t current = index_of(kind, kind.header);
    visited[current] = true;
    if (!kind.bam_in_chain) {
        for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
            visited[index_of(kind, kind.bam_sectors[i])] = true;
        }
    }

    for (;;) {
        const std::uint8_t* bytes = loaded_sector(*image, current);
        const TrackSector link = {bytes[LINK_TRACK_OFFSET], bytes[LINK_SECTOR_OFFSET]};
        if (link.track == 0) break;
        directory->stopped = check_link(kind, link);
        if (directory->stopped) break;
        const std::size_t next = index_of(kind, link);
        if (visited[next]) {
            directory->stopped = link_failure(ImageReason::already_visited, link);
            break;
        }
        visited[next] = true;
        if (const Result failed = load_sectors(image, next, 1)) return *failed;
        // A BAM sector the chain runs through holds no entries: only its link is followed.
        if (is_bam_sector(kind, next)) {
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
    if (!directory->stopped && kind.entry_format != nullptr) {
        directory->stopped = image->listed.list.quirk;
    }
    return walked;
}

const std::uint8_t* entry_name(const DiskImage& image, const DirEntry& entry)
{
    return loaded_sector(image, entry.offset / SECTOR_SIZE) + entry.offset % SECTOR_SIZE +
           NAME_OFFSET;
}
