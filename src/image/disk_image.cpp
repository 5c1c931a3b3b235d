#include "image/disk_image.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "image/geometry.hpp"
#include "platform/files.hpp"

bool file_exists(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

std::optional<DiskImage> load_image(const std::string& path, std::string* error)
{
    const std::string quoted = "'" + path + "'";
    std::error_code code;
    // A directory or a device opens for reading on some systems; only a regular file has a
    // size that can be trusted before the buffer is allocated.
    if (!std::filesystem::is_regular_file(file_path(path), code)) {
        *error = "ERROR: Source file " + quoted + " is not a regular file.";
        return std::nullopt;
    }
    const std::uintmax_t file_size = std::filesystem::file_size(file_path(path), code);
    if (code) {
        *error = "ERROR: Cannot read source file " + quoted + ".";
        return std::nullopt;
    }
    if (file_size > MAX_IMAGE_FILE_SIZE) {
        *error = "ERROR: Source file " + quoted + " is too large for a D64 image (2 GiB or more).";
        return std::nullopt;
    }
    if (file_size < D64_IMAGE_SIZE) {
        *error = "ERROR: Source file " + quoted + " is too short for a D64 image (" +
                 std::to_string(file_size) + " of " + std::to_string(D64_IMAGE_SIZE) + " bytes).";
        return std::nullopt;
    }

    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "ERROR: Cannot read source file " + quoted + ".";
        return std::nullopt;
    }
    DiskImage image;
    image.size = static_cast<std::size_t>(file_size);
    image.bytes.reset(new (std::nothrow) std::uint8_t[image.size]);
    if (!image.bytes) {
        std::fclose(file);
        *error = "ERROR: Not enough memory to load source file " + quoted + ".";
        return std::nullopt;
    }
    // One extra byte asked for shows a file that grew since its size was taken.
    const std::size_t got = std::fread(image.bytes.get(), 1, image.size, file);
    const bool at_end = got == image.size && std::fgetc(file) == EOF && std::feof(file) != 0;
    std::fclose(file);
    if (!at_end) {
        *error = "ERROR: Cannot read source file " + quoted + " whole (it changed while read).";
        return std::nullopt;
    }
    return image;
}

std::optional<DiskImage> copy_image(const DiskImage& image)
{
    DiskImage copy;
    copy.size = image.size;
    copy.bytes.reset(new (std::nothrow) std::uint8_t[image.size]);
    if (!copy.bytes) return std::nullopt;
    std::copy(image.bytes.get(), image.bytes.get() + image.size, copy.bytes.get());
    return copy;
}

int save_image(const DiskImage& image, const std::string& path, std::size_t length,
               std::string* error)
{
    // Replaced, never truncated first: a destination that is also the source survives a
    // write that fails half way.
    if (replace_file(path, image.bytes.get(), length)) return 0;
    *error = "ERROR: Cannot write destination file '" + path + "'.";
    return 1;
}
