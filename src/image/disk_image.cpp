#include "image/disk_image.hpp"

#include <algorithm>
#include <cstring>

Result tell_image_kind(const std::string& path, std::uintmax_t size, bool gzipped,
                       const ImageKind** kind)
{
    *kind = find_image_kind(size);
    if (*kind != nullptr) return std::nullopt;
    Failure failure = reason_failure(Step::read_source, path,
                                     gzipped ? Reason::gzip_unknown_size : Reason::unknown_size);
    failure.number = size;
    return failure;
}

namespace {

// Room for the header's track and a few sectors more up front: a directory that fills its
// track is read without the sectors being moved as they grow.
constexpr std::size_t SECTORS_EXPECTED_BEYOND_TRACK = 8;

}  // namespace

DiskImage empty_image(const ImageKind& kind)
{
    DiskImage image;
    image.kind = &kind;
    image.loaded.assign(static_cast<std::size_t>(kind.sector_count), -1);
    image.sectors.reserve(static_cast<std::size_t>(sectors_on_track(kind, kind.header.track)) +
                          SECTORS_EXPECTED_BEYOND_TRACK);
    return image;
}

DiskImage memory_image(std::vector<std::uint8_t> bytes)
{
    DiskImage image = empty_image(*find_image_kind(bytes.size()));
    image.memory = std::move(bytes);
    return image;
}

Result load_sectors(DiskImage* image, std::size_t first, std::size_t count)
{
    bool all_loaded = true;
    for (std::size_t i = first; i < first + count; ++i) {
        all_loaded = all_loaded && image->loaded[i] >= 0;
    }
    if (all_loaded) return std::nullopt;

    std::vector<std::uint8_t> bytes(count * SECTOR_SIZE);
    const std::uintmax_t offset = static_cast<std::uintmax_t>(first) * SECTOR_SIZE;
    if (image->read_file != nullptr) {
        if (const Result failed = image->read_file(*image, offset, bytes.data(), bytes.size())) {
            return failed;
        }
    } else {
        std::memcpy(bytes.data(), image->memory.data() + offset, bytes.size());
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (image->loaded[first + i] >= 0) continue;
        LoadedSector sector;
        sector.index = first + i;
        std::memcpy(sector.bytes.data(), bytes.data() + i * SECTOR_SIZE, SECTOR_SIZE);
        image->loaded[first + i] = static_cast<std::int16_t>(image->sectors.size());
        image->sectors.push_back(sector);
    }
    return std::nullopt;
}

const std::uint8_t* loaded_sector(const DiskImage& image, std::size_t index)
{
    const std::int16_t at = image.loaded[index];
    return at < 0 ? nullptr : image.sectors[static_cast<std::size_t>(at)].bytes.data();
}

std::uint8_t* bytes_to_change(DiskImage* image, std::size_t offset)
{
    LoadedSector& sector =
        image->sectors[static_cast<std::size_t>(image->loaded[offset / SECTOR_SIZE])];
    sector.changed = true;
    return sector.bytes.data() + offset % SECTOR_SIZE;
}

std::vector<SectorPatch> changed_sectors(const DiskImage& image)
{
    std::vector<SectorPatch> patches;
    for (const LoadedSector& sector : image.sectors) {
        if (!sector.changed) continue;
        patches.push_back({static_cast<std::uintmax_t>(sector.index) * SECTOR_SIZE,
                           sector.bytes.data(), SECTOR_SIZE});
    }
    return patches;
}

Result write_changes(DiskImage* image)
{
    for (const SectorPatch& patch : changed_sectors(*image)) {
        if (image->write_file != nullptr) {
            const Result failed =
                image->write_file(*image, patch.offset, patch.bytes, patch.length);
            if (failed) return failed;
        } else if (image->read_file == nullptr) {
            std::memcpy(image->memory.data() + patch.offset, patch.bytes, patch.length);
        }
    }
    return std::nullopt;
}

std::vector<std::uint8_t> image_bytes(const DiskImage& image)
{
    std::vector<std::uint8_t> bytes = image.memory;
    for (const SectorPatch& patch : changed_sectors(image)) {
        if (patch.offset + patch.length <= bytes.size()) {
            std::memcpy(bytes.data() + patch.offset, patch.bytes, patch.length);
        }
    }
    return bytes;
}
