// Sectors in the GCR tracks of a container: the file is read whole once (up to a limit), each
// sector asked for is decoded on its own, and only the data blocks of changed sectors are
// encoded again, the whole file then checked against the one read.
#include <cstring>
#include <vector>

#include "image/disk_image.hpp"
#include "image/gcr.hpp"
#include "image/image_reasons.hpp"
#include "image/sector_codec.hpp"

namespace {

// Changed ranges closer than this are written as one, the bytes between them written again as
// they were: one write costs less than two, where a file system block is 4 KiB.
constexpr std::size_t JOINED_GAP = 4 * 1024;

Failure named(Failure failure, const DiskImage& image)
{
    failure.path = image.source.path;
    return failure;
}

Result read_container(DiskImage* image)
{
    std::vector<std::uint8_t>& bytes = image->gcr.bytes;
    if (!bytes.empty()) return std::nullopt;
    if (image->source.read_at == nullptr) {
        bytes = image->memory;
        return std::nullopt;
    }
    const std::uintmax_t size = image->source.size;
    bytes.resize(
        static_cast<std::size_t>(size < CONTAINER_READ_LIMIT ? size : CONTAINER_READ_LIMIT));
    return read_image_at(*image, 0, bytes.data(), bytes.size());
}

Result load_gcr(DiskImage* image, std::size_t first, std::size_t count)
{
    if (const Result failed = read_container(image)) return failed;
    for (std::size_t index = first; index < first + count; ++index) {
        if (image->loaded[index] >= 0) continue;
        GcrSector decoded;
        if (Result failed = decode_gcr_sector(image->gcr.bytes, *image->kind,
                                              sector_at(*image->kind, index),
                                              &image->gcr.scan, &decoded)) {
            return named(*failed, *image);
        }
        LoadedSector sector;
        sector.index = index;
        sector.bytes = decoded.bytes;
        image->loaded[index] = static_cast<SectorPlace>(image->sectors.size());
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

Result encode_gcr(DiskImage* image)
{
    GcrFile& gcr = image->gcr;
    gcr.changed.clear();
    bool changed = false;
    for (const LoadedSector& sector : image->sectors) changed = changed || sector.changed;
    if (!changed) {
        // Nothing to encode: no copy of the whole file to compare.
        gcr.rewritten.clear();
        gcr.encoded = true;
        return std::nullopt;
    }
    gcr.rewritten = gcr.bytes;
    std::vector<const std::uint8_t*> new_bytes(image->sectors.size(), nullptr);
    bool any = false;
    for (std::size_t i = 0; i < image->sectors.size(); ++i) {
        const LoadedSector& sector = image->sectors[i];
        if (!sector.changed) continue;
        if (!gcr.sectors[i].rewritable) {
            return sector_failure(ImageReason::not_rewritable, *image, gcr.sectors[i].at);
        }
        encode_gcr_sector(&gcr.rewritten, gcr.sectors[i], sector.bytes.data());
        new_bytes[i] = sector.bytes.data();
        any = true;
    }
    if (any && !gcr_rewrite_is_exact(gcr.bytes, gcr.rewritten, *image->kind, gcr.sectors,
                                     new_bytes, &gcr.scan)) {
        return named(reason_failure(Step::decode_tracks, "", ImageReason::rewrite_mismatch),
                     *image);
    }
    gcr.changed = gcr_changed_ranges(gcr.bytes, gcr.rewritten, JOINED_GAP);
    gcr.encoded = true;
    return std::nullopt;
}

std::vector<SectorPatch> gcr_patches(const DiskImage& image)
{
    std::vector<SectorPatch> patches;
    if (!image.gcr.encoded) return patches;
    for (const GcrFile::Range& range : image.gcr.changed) {
        patches.push_back({range.offset, image.gcr.rewritten.data() + range.offset,
                           range.length});
    }
    return patches;
}

}  // namespace

const SectorCodec GCR_TRACKS = {"GCR tracks", load_gcr, encode_gcr, gcr_patches, false, true};
