#include "image/disk_image.hpp"

#include <algorithm>
#include <cstring>

Result tell_image_kind(const std::string& path, std::uintmax_t size, const std::uint8_t* head,
                       std::size_t head_length, bool gzipped, const ImageKind** kind)
{
    *kind = detect_image_kind(size, head, head_length);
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
    DiskImage image = empty_image(*detect_image_kind(bytes.size(), bytes.data(), bytes.size()));
    image.memory = std::move(bytes);
    return image;
}

namespace {

// A container is read no further than this: far more than the tables of any G64 written
// (under a megabyte) reach; tables that reach past it are cut short.
constexpr std::uintmax_t CONTAINER_READ_LIMIT = 16u * 1024 * 1024;

std::string image_path(const DiskImage& image)
{
    if (image.source != nullptr) return image.source->path;
    if (image.destination != nullptr) return image.destination->path;
    return "";
}

Failure named(Failure failure, const DiskImage& image)
{
    failure.path = image_path(image);
    return failure;
}

Result read_container(DiskImage* image)
{
    std::vector<std::uint8_t>& bytes = image->gcr.bytes;
    if (!bytes.empty()) return std::nullopt;
    if (image->read_file == nullptr) {
        bytes = image->memory;
        return std::nullopt;
    }
    const std::uintmax_t size = image->source != nullptr ? image->source->size : image->copy->size;
    bytes.resize(
        static_cast<std::size_t>(size < CONTAINER_READ_LIMIT ? size : CONTAINER_READ_LIMIT));
    return image->read_file(*image, 0, bytes.data(), bytes.size());
}

Result load_container_sectors(DiskImage* image, std::size_t first, std::size_t count)
{
    if (const Result failed = read_container(image)) return failed;
    for (std::size_t index = first; index < first + count; ++index) {
        if (image->loaded[index] >= 0) continue;
        GcrSector decoded;
        if (Result failed = decode_gcr_sector(image->gcr.bytes, *image->kind,
                                              sector_at(*image->kind, index), &decoded)) {
            return named(*failed, *image);
        }
        LoadedSector sector;
        sector.index = index;
        sector.bytes = decoded.bytes;
        image->loaded[index] = static_cast<std::int16_t>(image->sectors.size());
        image->sectors.push_back(sector);
        image->gcr.sectors.push_back(std::move(decoded));
    }
    return std::nullopt;
}

Failure sector_failure(Reason reason, const DiskImage& image, TrackSector at)
{
    Failure failure = named(reason_failure(Step::decode_tracks, "", reason), image);
    failure.track = at.track;
    failure.sector = at.sector;
    return failure;
}

}  // namespace

Result load_sectors(DiskImage* image, std::size_t first, std::size_t count)
{
    if (image->kind->signature != nullptr) return load_container_sectors(image, first, count);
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
    image->gcr.encoded = false;
    return sector.bytes.data() + offset % SECTOR_SIZE;
}

Result encode_changes(DiskImage* image)
{
    if (image->kind->signature == nullptr) return std::nullopt;
    GcrFile& gcr = image->gcr;
    gcr.rewritten = gcr.bytes;
    gcr.changed.clear();
    std::vector<const std::uint8_t*> new_bytes(image->sectors.size(), nullptr);
    bool any = false;
    for (std::size_t i = 0; i < image->sectors.size(); ++i) {
        const LoadedSector& sector = image->sectors[i];
        if (!sector.changed) continue;
        if (!gcr.sectors[i].rewritable) {
            return sector_failure(Reason::not_rewritable, *image, gcr.sectors[i].at);
        }
        encode_gcr_sector(&gcr.rewritten, gcr.sectors[i], sector.bytes.data());
        new_bytes[i] = sector.bytes.data();
        any = true;
    }
    if (any && !gcr_rewrite_is_exact(gcr.bytes, gcr.rewritten, *image->kind, gcr.sectors,
                                     new_bytes)) {
        return named(reason_failure(Step::decode_tracks, "", Reason::rewrite_mismatch), *image);
    }
    for (std::size_t at = 0; at < gcr.bytes.size();) {
        if (gcr.bytes[at] == gcr.rewritten[at]) {
            ++at;
            continue;
        }
        std::size_t end = at + 1;
        while (end < gcr.bytes.size() && gcr.bytes[end] != gcr.rewritten[end]) ++end;
        gcr.changed.push_back({at, end - at});
        at = end;
    }
    gcr.encoded = true;
    return std::nullopt;
}

std::vector<SectorPatch> changed_sectors(const DiskImage& image)
{
    std::vector<SectorPatch> patches;
    if (image.kind->signature != nullptr) {
        if (!image.gcr.encoded) return patches;
        for (const GcrFile::Range& range : image.gcr.changed) {
            patches.push_back({range.offset, image.gcr.rewritten.data() + range.offset,
                               range.length});
        }
        return patches;
    }
    for (const LoadedSector& sector : image.sectors) {
        if (!sector.changed) continue;
        patches.push_back({static_cast<std::uintmax_t>(sector.index) * SECTOR_SIZE,
                           sector.bytes.data(), SECTOR_SIZE});
    }
    return patches;
}

Result write_changes(DiskImage* image)
{
    if (const Result failed = encode_changes(image)) return failed;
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
