#include "image/directory.hpp"

#include <cstddef>

#include "image/dir_entry.hpp"
#include "image/geometry.hpp"

namespace {

std::string link_warning(unsigned track, unsigned sector, const char* what)
{
    return "WARNING: Directory link to track " + std::to_string(track) + " sector " +
           std::to_string(sector) + " " + what + "; directory walk stopped.";
}

}  // namespace

DirectoryChain follow_directory_chain(const DiskImage& image)
{
    DirectoryChain chain;
    const std::size_t sector_count = image.size / SECTOR_SIZE;
    std::vector<bool> visited(sector_count, false);
    std::uint32_t current = sector_offset(DIRECTORY_TRACK, BAM_SECTOR);
    visited[current / SECTOR_SIZE] = true;

    for (;;) {
        const std::uint8_t track = image.bytes[current + LINK_TRACK_OFFSET];
        const std::uint8_t sector = image.bytes[current + LINK_SECTOR_OFFSET];
        if (track == 0) break;
        if (track > TRACK_COUNT) {
            chain.warning = link_warning(track, sector, "names a track above 40");
            break;
        }
        const std::uint32_t next = sector_offset(track, sector);
        if (next / SECTOR_SIZE >= sector_count) {
            chain.warning = link_warning(track, sector, "lies outside the image");
            break;
        }
        if (visited[next / SECTOR_SIZE]) {
            chain.warning = link_warning(track, sector, "returns to a sector already visited");
            break;
        }
        visited[next / SECTOR_SIZE] = true;
        chain.sector_offsets.push_back(next);
        current = next;
    }
    return chain;
}
