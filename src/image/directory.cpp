#include "image/directory.hpp"

#include "image/dir_entry.hpp"

namespace {

LinkProblem check_link(const ImageKind& kind, TrackSector link)
{
    if (link.track > kind.last_link_track) return LinkProblem::track_above_limit;
    if (link.track > kind.track_count) return LinkProblem::track_not_in_image;
    if (!sector_exists(kind, link)) return LinkProblem::no_such_sector;
    return LinkProblem::none;
}

}  // namespace

Directory read_directory(const DiskImage& image)
{
    const ImageKind& kind = *image.kind;
    const std::uint8_t* bytes = image.bytes.get();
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
        LinkProblem problem = check_link(kind, link);
        const std::size_t next = problem == LinkProblem::none ? sector_offset(kind, link) : 0;
        if (problem == LinkProblem::none && visited[next / SECTOR_SIZE]) {
            problem = LinkProblem::already_visited;
        }
        if (problem != LinkProblem::none) {
            directory.guard = {problem, link};
            break;
        }
        visited[next / SECTOR_SIZE] = true;
        directory.sector_offsets.push_back(next);
        for (std::size_t slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
            const std::size_t entry = next + slot * ENTRY_SIZE;
            if (bytes[entry + FILE_TYPE_OFFSET] != 0) directory.entry_offsets.push_back(entry);
        }
        current = next;
    }
    return directory;
}
