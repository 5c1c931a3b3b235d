#include "image/directory.hpp"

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
    if (link.track > kind.last_link_track) return link_failure(Reason::track_above_limit, link);
    if (link.track > kind.track_count) return link_failure(Reason::track_not_in_image, link);
    if (!sector_exists(kind, link)) return link_failure(Reason::no_such_sector, link);
    return std::nullopt;
}

}  // namespace

Directory read_directory(const DiskImage& image)
{
    const ImageKind& kind = *image.kind;
    const std::uint8_t* bytes = image.bytes.data();
    Directory directory;
    std::vector<bool> visited(static_cast<std::size_t>(kind.sector_count), false);
    std::size_t current = sector_offset(kind, kind.header);
    visited[current / SECTOR_SIZE] = true;
    for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
        visited[sector_offset(kind, kind.bam_sectors[i]) / SECTOR_SIZE] = true;
    }

    for (;;) {
        const TrackSector link = {bytes[current + LINK_TRACK_OFFSET],
                                  bytes[current + LINK_SECTOR_OFFSET]};
        if (link.track == 0) break;
        directory.stopped = check_link(kind, link);
        if (directory.stopped) break;
        const std::size_t next = sector_offset(kind, link);
        if (visited[next / SECTOR_SIZE]) {
            directory.stopped = link_failure(Reason::already_visited, link);
            break;
        }
        visited[next / SECTOR_SIZE] = true;
        directory.sector_offsets.push_back(next);
        for (std::size_t slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
            const std::size_t entry = next + slot * ENTRY_SIZE;
            if (bytes[entry + FILE_TYPE_OFFSET] != 0) {
                directory.entries.push_back(decode_entry(kind, bytes + entry, entry));
            }
        }
        current = next;
    }
    return directory;
}
