#include "image/header.hpp"

#include <algorithm>

#include "image/entry_list.hpp"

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

// Every free bit of the bitmaps of the kind's tracks, a sector that is not there (past the
// end of a partition) left out.
unsigned count_bitmap_free(const DiskImage& image)
{
    const ImageKind& kind = *image.kind;
    const BitmapBam& bam = kind.bitmap_bam;
    const std::size_t start = sector_offset(kind, bam.sector) + bam.offset;
    unsigned free = 0;
    for (int track = bam.first_track; track <= kind.track_count; ++track) {
        const std::size_t at =
            start + bam.stride * static_cast<std::size_t>(track - bam.first_track);
        const std::uint8_t* bytes = loaded_sector(image, at / SECTOR_SIZE);
        if (bytes == nullptr) break;
        const std::size_t first = sector_offset(kind, {static_cast<std::uint8_t>(track), 0}) /
                                  SECTOR_SIZE;
        for (int sector = 0; sector < sectors_on_track(kind, track); ++sector) {
            if (first + static_cast<std::size_t>(sector) >= image.sector_limit) break;
            const std::uint8_t byte = bytes[at % SECTOR_SIZE + static_cast<std::size_t>(sector) / 8];
            free += (byte >> (7 - sector % 8)) & 1u;
        }
    }
    return free;
}

const std::uint8_t* header_sector(const DiskImage& image)
{
    return loaded_sector(image, sector_offset(*image.kind, image.kind->header) / SECTOR_SIZE);
}

// Writes field over the bytes at offset of the header sector where they differ.
template <std::size_t N>
unsigned write_field(DiskImage* image, std::size_t offset, const std::array<std::uint8_t, N>& field)
{
    const std::size_t start = sector_offset(*image->kind, image->kind->header) + offset;
    const std::uint8_t* now = header_sector(*image) + offset;
    unsigned differ = 0;
    for (std::size_t i = 0; i < N; ++i) differ += now[i] != field[i] ? 1 : 0;
    if (differ > 0) std::copy(field.begin(), field.end(), bytes_to_change(image, start));
    return differ;
}

}  // namespace

DiskHeader read_disk_header(const DiskImage& image)
{
    const ImageKind& kind = *image.kind;
    const std::uint8_t* header = header_sector(image);
    DiskHeader result;
    copy_field(header, kind.disk_name_offset, &result.disk_name);
    copy_field(header, kind.disk_id_offset, &result.disk_id);
    copy_field(header, kind.dos_type_offset, &result.dos_type);
    result.after_id = header[kind.disk_id_offset + result.disk_id.size()];
    if (kind.bitmap_free) result.blocks_free = count_bitmap_free(image);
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

DiskNames read_disk_names(const DiskImage& image)
{
    const std::uint8_t* header = header_sector(image);
    DiskNames names;
    copy_field(header, image.kind->disk_name_offset, &names.disk_name);
    copy_field(header, image.kind->disk_id_offset, &names.id_field);
    names.has_header =
        image.kind->entry_format == nullptr || image.kind->entry_format->lists_header;
    names.title_length = image.listed.list.title_length;
    std::copy(header + image.kind->disk_name_offset,
              header + image.kind->disk_name_offset + names.title_length, names.title.begin());
    return names;
}

unsigned write_title(DiskImage* image, const DiskNames& names)
{
    const std::size_t length = image->listed.list.title_length;
    const std::size_t offset = image->kind->disk_name_offset;
    const std::uint8_t* now = header_sector(*image) + offset;
    unsigned differ = 0;
    for (std::size_t i = 0; i < length; ++i) differ += now[i] != names.title[i] ? 1 : 0;
    if (differ > 0) {
        const std::size_t start = sector_offset(*image->kind, image->kind->header) + offset;
        std::copy(names.title.begin(), names.title.begin() + static_cast<std::ptrdiff_t>(length),
                  bytes_to_change(image, start));
    }
    return differ;
}

unsigned write_disk_names(DiskImage* image, const DiskNames& names)
{
    return write_field(image, image->kind->disk_name_offset, names.disk_name) +
           write_field(image, image->kind->disk_id_offset, names.id_field);
}
