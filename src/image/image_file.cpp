// The parts of the image layer that reach files through the platform: opening the source,
// an image read from it or from a run's copy, and the stream of a whole image.
#include "image/disk_image.hpp"

#include <algorithm>
#include <cstring>

#include "platform/save.hpp"
#include "platform/source.hpp"
#include "platform/stream.hpp"

namespace {

Result read_source_sectors(const DiskImage& image, std::uintmax_t offset, std::uint8_t* bytes,
                           std::size_t length)
{
    return read_source_at(*image.source, offset, bytes, length);
}

Result read_copy_sectors(const DiskImage& image, std::uintmax_t offset, std::uint8_t* bytes,
                         std::size_t length)
{
    return read_copy_at(*image.copy, *image.destination, offset, bytes, length);
}

Result write_copy_sectors(const DiskImage& image, std::uintmax_t offset, const std::uint8_t* bytes,
                          std::size_t length)
{
    return write_copy_at(*image.copy, *image.destination, offset, bytes, length);
}

}  // namespace

Result open_image(const std::string& path, SourceFile* source, const ImageKind** kind)
{
    if (const Result failed = open_source(path, source)) return failed;
    // Only a file of no kind's size is looked into, for a container's signature.
    std::uint8_t head[KIND_HEAD_LENGTH] = {};
    std::size_t head_length = 0;
    if (find_image_kind(source->size) == nullptr) {
        head_length = source->size < KIND_HEAD_LENGTH ? static_cast<std::size_t>(source->size)
                                                      : KIND_HEAD_LENGTH;
        if (const Result failed = read_source_at(*source, 0, head, head_length)) return failed;
    }
    return tell_image_kind(path, source->size, head, head_length, false, kind);
}

DiskImage source_image(const SourceFile& source, const ImageKind& kind)
{
    DiskImage image = empty_image(kind);
    image.source = &source;
    image.read_file = read_source_sectors;
    return image;
}

DiskImage copy_image(const NewFile& copy, const Destination& destination, const ImageKind& kind)
{
    DiskImage image = empty_image(kind);
    image.copy = &copy;
    image.destination = &destination;
    image.read_file = read_copy_sectors;
    image.write_file = write_copy_sectors;
    return image;
}

Result stream_image(const SourceFile& source, const DiskImage& image, int descriptor,
                    const std::string& dest)
{
    // Changes that encode_changes has not made into the file's would be lost without a word.
    if (image.kind->signature != nullptr && !image.gcr.encoded) {
        for (const LoadedSector& sector : image.sectors) {
            if (sector.changed) {
                return reason_failure(Step::decode_tracks, source.path, Reason::rewrite_mismatch);
            }
        }
    }
    StreamTarget target;
    if (const Result failed = open_stream_target(descriptor, dest, &target)) return failed;
    const std::vector<SectorPatch> patches = changed_sectors(image);
    constexpr std::size_t CHUNK = 64 * 1024;
    std::vector<std::uint8_t> buffer(CHUNK);
    for (std::uintmax_t done = 0; done < source.size;) {
        const std::size_t length =
            source.size - done < CHUNK ? static_cast<std::size_t>(source.size - done) : CHUNK;
        if (const Result failed = read_source_at(source, done, buffer.data(), length)) {
            return failed;
        }
        // A sector's patch lies within one part; a container's may run on into the next.
        for (const SectorPatch& patch : patches) {
            const std::uintmax_t from = std::max<std::uintmax_t>(patch.offset, done);
            const std::uintmax_t to = std::min<std::uintmax_t>(patch.offset + patch.length,
                                                               done + length);
            if (from >= to) continue;
            std::memcpy(buffer.data() + (from - done), patch.bytes + (from - patch.offset),
                        static_cast<std::size_t>(to - from));
        }
        if (const Result failed = write_stream(target, buffer.data(), length)) return failed;
        done += length;
    }
    return close_stream_target(&target);
}
