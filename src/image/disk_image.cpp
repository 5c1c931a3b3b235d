#include "image/disk_image.hpp"

#include <algorithm>
#include <cstring>

#include "image/sector_codec.hpp"

Expected<const ImageKind*> tell_image_kind(const std::string& path, std::uintmax_t size,
                                           const std::uint8_t* head, std::size_t head_length,
                                           Reason unknown_size)
{
    if (const ImageKind* kind = detect_image_kind(size, head, head_length)) return kind;
    if (const ImageKind* kind = named_file_kind(path, size)) return kind;
    Failure failure = reason_failure(Step::read_source, path, unknown_size);
    failure.number = size;
    return failure;
}

namespace {

// Room for the header's track and a few sectors more up front: a directory that fills its
// track is read without the sectors being moved as they grow.
constexpr std::size_t SECTORS_EXPECTED_BEYOND_TRACK = 8;

}  // namespace

DiskImage empty_image(const ImageKind& kind, ByteSource source)
{
    DiskImage image;
    image.kind = &kind;
    image.source = std::move(source);
    image.loaded.assign(static_cast<std::size_t>(kind.sector_count), -1);
    image.sector_limit = static_cast<std::size_t>(kind.sector_count);
    image.sectors.reserve(static_cast<std::size_t>(sectors_on_track(kind, kind.header.track)) +
                          SECTORS_EXPECTED_BEYOND_TRACK);
    return image;
}

DiskImage partition_image(const ImageKind& kind, ByteSource source, std::uintmax_t offset,
                          std::uintmax_t size)
{
    DiskImage image = empty_image(kind, std::move(source));
    image.base = offset;
    const std::uintmax_t sectors = size / SECTOR_SIZE;
    if (sectors < image.sector_limit) image.sector_limit = static_cast<std::size_t>(sectors);
    return image;
}

DiskImage memory_image(std::vector<std::uint8_t> bytes, const ImageKind& kind)
{
    DiskImage image = empty_image(kind);
    image.source.size = bytes.size();
    image.memory = std::move(bytes);
    return image;
}

DiskImage memory_image(std::vector<std::uint8_t> bytes)
{
    DiskImage image = empty_image(*detect_image_kind(bytes.size(), bytes.data(), bytes.size()));
    image.source.size = bytes.size();
    image.memory = std::move(bytes);
    return image;
}

Result read_image_at(const DiskImage& image, std::uintmax_t offset, std::uint8_t* bytes,
                     std::size_t length)
{
    if (image.source.read_at != nullptr) {
        return image.source.read_at(image.source.file, offset, bytes, length);
    }
    std::memcpy(bytes, image.memory.data() + offset, length);
    return std::nullopt;
}

Result load_sectors(DiskImage* image, std::size_t first, std::size_t count)
{
    bool all_loaded = true;
    for (std::size_t i = first; i < first + count; ++i) {
        all_loaded = all_loaded && image->loaded[i] >= 0;
    }
    if (all_loaded) return std::nullopt;
    return image->kind->codec->load(image, first, count);
}

const std::uint8_t* loaded_sector(const DiskImage& image, std::size_t index)
{
    const SectorPlace at = image.loaded[index];
    return at < 0 ? nullptr : image.sectors[static_cast<std::size_t>(at)].bytes.data();
}

std::uint8_t* bytes_to_change(DiskImage* image, std::size_t offset)
{
    LoadedSector& sector =
        image->sectors[static_cast<std::size_t>(image->loaded[offset / SECTOR_SIZE])];
    sector.changed = true;
    image->gcr.encoded = false;
    image->listed.encoded = false;
    return sector.bytes.data() + offset % SECTOR_SIZE;
}

Result encode_changes(DiskImage* image) { return image->kind->codec->encode(image); }

std::vector<SectorPatch> changed_sectors(const DiskImage& image)
{
    return image.kind->codec->patches(image);
}

std::vector<FilePatch> file_patches(const DiskImage& image)
{
    std::vector<SectorPatch> changed = changed_sectors(image);
    const auto earlier = [](const SectorPatch& a, const SectorPatch& b) {
        return a.offset < b.offset;
    };
    std::stable_sort(changed.begin(), changed.end(), earlier);
    std::vector<FilePatch> patches;
    for (const SectorPatch& patch : changed) {
        // Changes that meet (the sectors of a directory one after the other in the file,
        // whatever their order in the chain) are written at once.
        if (!patches.empty() &&
            patches.back().offset + patches.back().bytes.size() == patch.offset) {
            patches.back().bytes.insert(patches.back().bytes.end(), patch.bytes,
                                        patch.bytes + patch.length);
            continue;
        }
        patches.push_back({patch.offset,
                           std::vector<std::uint8_t>(patch.bytes, patch.bytes + patch.length)});
    }
    return patches;
}

void apply_patches(const std::vector<FilePatch>& patches, std::vector<std::uint8_t>* bytes)
{
    for (const FilePatch& patch : patches) {
        if (patch.offset + patch.bytes.size() <= bytes->size()) {
            std::copy(patch.bytes.begin(), patch.bytes.end(),
                      bytes->begin() + static_cast<std::ptrdiff_t>(patch.offset));
        }
    }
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
