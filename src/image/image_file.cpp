// The parts of the image layer that reach files through the platform: opening the source,
// an image read from it or from a run's copy, and the stream of a whole image.
#include "image/disk_image.hpp"

#include <cstring>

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
    return tell_image_kind(path, source->size, false, kind);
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
    StreamTarget target;
    if (const Result failed = open_stream_target(descriptor, dest, &target)) return failed;
    const std::vector<SectorPatch> patches = changed_sectors(image);
    constexpr std::size_t CHUNK = 64 * 1024;  // whole sectors, so no patch straddles two parts
    std::vector<std::uint8_t> buffer(CHUNK);
    for (std::uintmax_t done = 0; done < source.size;) {
        const std::size_t length =
            source.size - done < CHUNK ? static_cast<std::size_t>(source.size - done) : CHUNK;
        if (const Result failed = read_source_at(source, done, buffer.data(), length)) {
            return failed;
        }
        for (const SectorPatch& patch : patches) {
            if (patch.offset < done || patch.offset + patch.length > done + length) continue;
            std::memcpy(buffer.data() + (patch.offset - done), patch.bytes, patch.length);
        }
        if (const Result failed = write_stream(target, buffer.data(), length)) return failed;
        done += length;
    }
    return close_stream_target(&target);
}
