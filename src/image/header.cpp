#include "image/header.hpp"

#include <algorithm>

namespace {

template <std::size_t N>
void copy_field(const std::uint8_t* sector, std::size_t offset, std::array<std::uint8_t, N>* field)
{
    std::copy(sector + offset, sector + offset + N, field->begin());
}

const std::uint8_t* run_start(const DiskImage& image, const FreeCountRun& run)
{
    return loaded_sector(image, sector_offset(*image.kind, run.sector) / SECTOR_SIZE) + run.offset;
}

bool run_is_blank(const DiskImage& image, const FreeCountRun& run)
{
    const std::uint8_t* at = run_start(image, run);
    const std::size_t length =
        run.stride * static_cast<std::size_t>(run.last_track - run.first_track + 1);
    return std::all_of(at, at + length, [](std::uint8_t byte) { return byte == 0; });
}

unsigned count_free(const DiskImage& image, const FreeCountRun& run)
{
    const std::uint8_t* at = run_start(image, run);
    unsigned free = 0;
    for (int track = run.first_track; track <= run.last_track; ++track) {
        if (track == run.skip_track) continue;
        free += at[run.stride * static_cast<std::size_t>(track - run.first_track)];
    }
    return free;
}

}  // namespace

DiskHeader read_disk_header(const DiskImage& image)
{
    const ImageKind& kind = *image.kind;
    const std::uint8_t* header =
        loaded_sector(image, sector_offset(kind, kind.header) / SECTOR_SIZE);
    DiskHeader result;
    copy_field(header, kind.disk_name_offset, &result.disk_name);
    copy_field(header, kind.disk_id_offset, &result.disk_id);
    copy_field(header, kind.dos_type_offset, &result.dos_type);
    bool optional_counted = false;
    for (std::size_t i = 0; i < kind.free_count_runs; ++i) {
        const FreeCountRun& run = kind.free_counts[i];
        if (run.optional) {
            if (optional_counted || run_is_blank(image, run)) continue;
            optional_counted = true;
        }
        result.blocks_free += count_free(image, run);
    }
    return result;
}
