#include "image/disk_image.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/files.hpp"

SourceCheck check_source(const std::string& path)
{
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(file_path(path), code);
    if (status.type() == std::filesystem::file_type::not_found) return {SourceAccess::missing, {}};
    if (code) return {SourceAccess::unreadable, code};
    if (!std::filesystem::is_regular_file(status)) return {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return {SourceAccess::unreadable, std::error_code(errno, std::generic_category())};
    }
    std::fclose(file);
    return {};
}

namespace {

bool fail(LoadFailure* failure, LoadProblem problem, std::uintmax_t size = 0)
{
    failure->problem = problem;
    failure->size = size;
    return false;
}

}  // namespace

bool load_image(const std::string& path, DiskImage* image, LoadFailure* failure)
{
    std::error_code code;
    // Only a regular file has a size that can be trusted before the buffer is allocated, and
    // opening a pipe or a device for reading could wait for ever.
    const std::filesystem::file_status status = std::filesystem::status(file_path(path), code);
    if (code) return fail(failure, LoadProblem::cannot_read);
    if (!std::filesystem::is_regular_file(status)) return fail(failure, LoadProblem::not_regular);
    const std::uintmax_t file_size = std::filesystem::file_size(file_path(path), code);
    if (code) return fail(failure, LoadProblem::cannot_read);
    const ImageKind* kind = find_image_kind(file_size);
    if (kind == nullptr) return fail(failure, LoadProblem::unknown_size, file_size);

    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return fail(failure, LoadProblem::cannot_read, file_size);
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[kind->file_size]);
    if (!bytes) {
        std::fclose(file);
        return fail(failure, LoadProblem::no_memory, file_size);
    }
    // One extra byte asked for shows a file that grew since its size was taken.
    const std::size_t got = std::fread(bytes.get(), 1, kind->file_size, file);
    const bool read_error = std::ferror(file) != 0;
    const bool at_end = got == kind->file_size && std::fgetc(file) == EOF && std::feof(file) != 0;
    std::fclose(file);
    if (read_error) return fail(failure, LoadProblem::cannot_read, file_size);
    if (!at_end) return fail(failure, LoadProblem::changed, file_size);
    image->bytes = std::move(bytes);
    image->kind = kind;
    return true;
}

bool save_image(const DiskImage& image, const std::string& path)
{
    // Replaced, never truncated first: a destination that is also the source survives a
    // write that fails half way.
    return replace_file(path, image.bytes.get(), image.kind->file_size);
}

bool write_image(const DiskImage& image, int descriptor)
{
    return write_descriptor(descriptor, image.bytes.get(), image.kind->file_size);
}
