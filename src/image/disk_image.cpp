#include "image/disk_image.hpp"

#include <new>

#include "platform/files.hpp"

Result check_source(const std::string& path) { return check_source_file(path); }

namespace {

// The one place an allocation failure is turned into a Result: an image is the only buffer
// whose size comes from outside.
bool allocate(std::vector<std::uint8_t>* bytes, std::size_t size)
{
    try {
        bytes->assign(size, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

Result load_image(const std::string& path, DiskImage* image)
{
    // Only a regular file has a size that can be trusted before the buffer is allocated, and
    // opening a pipe or a device for reading could wait for ever.
    std::uintmax_t file_size = 0;
    if (const Result failed = source_file_size(path, &file_size)) return failed;
    const ImageKind* kind = find_image_kind(file_size);
    if (kind == nullptr) {
        Failure failure = reason_failure(Step::read_source, path, Reason::unknown_size);
        failure.number = file_size;
        return failure;
    }
    std::vector<std::uint8_t> bytes;
    if (!allocate(&bytes, kind->file_size)) {
        return reason_failure(Step::read_source, path, Reason::no_memory);
    }
    if (const Result failed = read_source_file(path, bytes.data(), bytes.size())) return failed;
    image->bytes = std::move(bytes);
    image->kind = kind;
    return std::nullopt;
}

Result save_image(const DiskImage& image, const std::string& path)
{
    // Replaced, never truncated first: a destination that is also the source survives a
    // write that fails half way.
    return replace_file(path, image.bytes.data(), image.bytes.size());
}

Result write_image(const DiskImage& image, int descriptor, const std::string& path)
{
    return write_descriptor(descriptor, path, image.bytes.data(), image.bytes.size());
}
