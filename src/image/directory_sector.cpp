#include "image/directory_sector.hpp"

#include <cstring>

#include "image/dir_entry.hpp"

namespace {

// The BAM's entry of the header's track: its free count, then one bit a sector (set: free).
const FreeCountRun* header_track_run(const ImageKind& kind)
{
    const int track = kind.header.track;
    for (std::size_t i = 0; i < kind.free_count_runs; ++i) {
        const FreeCountRun& run = kind.free_counts[i];
        if (!run.optional && run.first_track <= track && track <= run.last_track) return &run;
    }
    return nullptr;
}

std::size_t count_offset(const ImageKind& kind, const FreeCountRun& run)
{
    return sector_offset(kind, run.sector) + run.offset +
           run.stride * static_cast<std::size_t>(kind.header.track - run.first_track);
}

std::size_t index_of(const ImageKind& kind, TrackSector at)
{
    return sector_offset(kind, at) / SECTOR_SIZE;
}

// Whether the sector of the header's track is free in the BAM and used by none of the header,
// the BAM and the chain.
bool sector_free(const DiskImage& image, const Directory& directory, int sector)
{
    const ImageKind& kind = *image.kind;
    const FreeCountRun* run = header_track_run(kind);
    const std::size_t at = count_offset(kind, *run);
    const std::uint8_t* bam = loaded_sector(image, at / SECTOR_SIZE);
    if (bam == nullptr) return false;
    const std::uint8_t bits = bam[at % SECTOR_SIZE + 1 + static_cast<std::size_t>(sector) / 8];
    if ((bits & (1u << (sector % 8))) == 0) return false;
    const TrackSector here = {kind.header.track, static_cast<std::uint8_t>(sector)};
    const std::size_t index = index_of(kind, here);
    if (index == index_of(kind, kind.header)) return false;
    for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
        if (index == index_of(kind, kind.bam_sectors[i])) return false;
    }
    for (const std::size_t offset : directory.sector_offsets) {
        if (offset / SECTOR_SIZE == index) return false;
    }
    return loaded_sector(image, index) != nullptr;
}

}  // namespace

bool takes_directory_sectors(const DiskImage& image)
{
    const ImageKind& kind = *image.kind;
    return kind.directory_step > 0 && header_track_run(kind) != nullptr &&
           kind.codec->reads_whole_track;
}

int free_directory_sectors(const DiskImage& image, const Directory& directory)
{
    if (!takes_directory_sectors(image)) return 0;
    int count = 0;
    for (int s = 0; s < sectors_on_track(*image.kind, image.kind->header.track); ++s) {
        if (sector_free(image, directory, s)) ++count;
    }
    return count;
}

std::optional<std::size_t> add_directory_sector(DiskImage* image, Directory* directory)
{
    if (!takes_directory_sectors(*image)) return std::nullopt;
    const ImageKind& kind = *image->kind;
    const std::size_t last_index = directory->sector_offsets.empty()
                                       ? index_of(kind, kind.header)
                                       : directory->sector_offsets.back() / SECTOR_SIZE;
    const TrackSector last = sector_at(kind, last_index);
    int from = last.sector + kind.directory_step;
    if (from > kind.directory_wrap) {
        from -= kind.directory_wrap;
        if (kind.directory_wrap_less && from != 0) --from;
    }
    const int sectors = sectors_on_track(kind, kind.header.track);
    int found = -1;
    for (int s = from; s < sectors && found < 0; ++s) {
        if (sector_free(*image, *directory, s)) found = s;
    }
    for (int s = 0; s < sectors && found < 0; ++s) {
        if (sector_free(*image, *directory, s)) found = s;
    }
    if (found < 0) return std::nullopt;
    const TrackSector taken = {kind.header.track, static_cast<std::uint8_t>(found)};
    const std::size_t index = index_of(kind, taken);
    std::uint8_t* bytes = bytes_to_change(image, index * SECTOR_SIZE);
    std::memset(bytes, 0, SECTOR_SIZE);
    bytes[LINK_SECTOR_OFFSET] = 0xFF;
    std::uint8_t* link = bytes_to_change(image, last_index * SECTOR_SIZE);
    link[LINK_TRACK_OFFSET] = taken.track;
    link[LINK_SECTOR_OFFSET] = taken.sector;
    const std::size_t at = count_offset(kind, *header_track_run(kind));
    std::uint8_t* count = bytes_to_change(image, at);
    --count[0];
    count[1 + static_cast<std::size_t>(found) / 8] &=
        static_cast<std::uint8_t>(~(1u << (found % 8)));
    directory->sector_offsets.push_back(index * SECTOR_SIZE);
    return index;
}
