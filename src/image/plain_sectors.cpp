// Sectors one after the other in the file, each at its sector_offset: read a run at a time,
// written back whole.
#include <cstring>
#include <vector>

#include "image/disk_image.hpp"
#include "image/sector_codec.hpp"

namespace {

Result load_plain(DiskImage* image, std::size_t first, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count * SECTOR_SIZE);
    const std::uintmax_t offset = image->base + static_cast<std::uintmax_t>(first) * SECTOR_SIZE;
    if (const Result failed = read_image_at(*image, offset, bytes.data(), bytes.size())) {
        return failed;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (image->loaded[first + i] >= 0) continue;
        LoadedSector sector;
        sector.index = first + i;
        std::memcpy(sector.bytes.data(), bytes.data() + i * SECTOR_SIZE, SECTOR_SIZE);
        image->loaded[first + i] = static_cast<SectorPlace>(image->sectors.size());
        image->sectors.push_back(sector);
    }
    return std::nullopt;
}

// A changed sector is its own bytes in the file: there is nothing to encode.
Result encode_plain(DiskImage*) { return std::nullopt; }

std::vector<SectorPatch> plain_patches(const DiskImage& image)
{
    std::vector<SectorPatch> patches;
    for (const LoadedSector& sector : image.sectors) {
        if (!sector.changed) continue;
        patches.push_back({image.base + static_cast<std::uintmax_t>(sector.index) * SECTOR_SIZE,
                           sector.bytes.data(), SECTOR_SIZE});
    }
    return patches;
}

}  // namespace

const SectorCodec PLAIN_SECTORS = {"plain sectors", load_plain, encode_plain, plain_patches, true,
                                   false};
