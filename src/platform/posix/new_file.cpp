// The new file of a save on POSIX systems: unnamed where Linux can make it so (O_TMPFILE),
// else under a temporary name in the destination's folder; filled from the source and
// written where it stands.
#include "platform/save.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/posix/system.hpp"
#include "platform/save_steps.hpp"

namespace {

// Blocks larger than this are written as the patch stands.
constexpr blksize_t MOST_FILLED_BLOCK = 64 * 1024;

// A file without a name in the folder (Linux's O_TMPFILE); not open where the system or the
// file system rules it out, or where no way to name it is sure to work: before Linux 6.10 only
// a process with CAP_DAC_READ_SEARCH may name it by its descriptor, and without /proc there is
// no other way.
FileHandle open_unnamed_file(int folder, mode_t mode)
{
#ifdef O_TMPFILE
    if (!proc_fd_available()) return FileHandle{};
    return FileHandle{openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode)};
#else
    (void)folder;
    (void)mode;
    return FileHandle{};
#endif
}

}  // namespace

Result create_new_file(const Destination& destination, NewFile* file)
{
    if (destination.folder_error != 0) {
        return system_failure(Step::create_destination, destination.path, destination.folder_error);
    }
    const int folder = fd_of(destination.folder);
    // A replacing file starts private and gets the old file's mode; a new one the mode the
    // umask (or the folder's default ACL) gives.
    const mode_t mode = destination.presence == PathPresence::present ? 0600 : 0666;
    FileHandle fd = open_unnamed_file(folder, mode);
    file->unnamed = fd.is_open();
    // Systems and file systems without unnamed files refuse them with one error or another.
    if (!file->unnamed) {
        int error = 0;
        fd = create_temp_file(folder, mode, &file->temp_name, &error);
        if (!fd.is_open()) return system_failure(Step::create_destination, destination.path, error);
    }
    file->file = std::move(fd);
    return std::nullopt;
}

Result copy_source(const Destination& destination, const SourceFile& source, NewFile* copy)
{
    int error = 0;
    bool cloned = false;
    switch (copy_contents(fd_of(source.file), fd_of(copy->file), source.size, &error, &cloned)) {
    case CopyFailure::none: {
        struct stat info {};
        if (cloned && fstat(fd_of(copy->file), &info) == 0 && info.st_blksize > 0 &&
            info.st_blksize <= MOST_FILLED_BLOCK) {
            copy->fill_from = fd_of(source.file);
            copy->block = static_cast<std::size_t>(info.st_blksize);
        }
        return std::nullopt;
    }
    case CopyFailure::source_ended:
        return reason_failure(Step::read_source, source.path, Reason::changed);
    case CopyFailure::reading:
        return system_failure(Step::read_source, source.path, error);
    case CopyFailure::writing:
        break;
    }
    return system_failure(Step::write_destination, destination.path, error);
}

Result read_copy_at(const NewFile& copy, const Destination& destination, std::uintmax_t offset,
                    std::uint8_t* bytes, std::size_t length)
{
    const int error = read_at(fd_of(copy.file), offset, bytes, length);
    if (error == 0) return std::nullopt;
    return system_failure(Step::write_destination, destination.path,
                          error == FILE_ENDED ? EIO : error);
}

namespace {

// The bytes at offset with the source's around them out to whole blocks; empty where the
// source cannot give them (the write is then made as it stands).
std::vector<std::uint8_t> filled_out(const NewFile& copy, std::uintmax_t offset,
                                     const std::uint8_t* bytes, std::size_t length)
{
    std::vector<std::uint8_t> whole;
    const std::uintmax_t block = copy.block;
    const std::uintmax_t start = offset / block * block;
    const std::uintmax_t end = std::max<std::uintmax_t>(
        offset + length, std::min<std::uintmax_t>((offset + length + block - 1) / block * block,
                                                  copy.size));
    if (start == offset && end == offset + length) return whole;
    whole.resize(static_cast<std::size_t>(end - start));
    const std::size_t head = static_cast<std::size_t>(offset - start);
    const std::size_t tail = static_cast<std::size_t>(end - offset - length);
    if ((head > 0 && read_at(copy.fill_from, start, whole.data(), head) != 0) ||
        (tail > 0 &&
         read_at(copy.fill_from, offset + length, whole.data() + head + length, tail) != 0)) {
        whole.clear();
        return whole;
    }
    std::copy(bytes, bytes + length, whole.begin() + static_cast<std::ptrdiff_t>(head));
    return whole;
}

}  // namespace

Result write_copy_at(const NewFile& copy, const Destination& destination, std::uintmax_t offset,
                     const std::uint8_t* bytes, std::size_t length)
{
    if (copy.fill_from >= 0 && copy.block > 0 && length > 0) {
        const std::vector<std::uint8_t> whole = filled_out(copy, offset, bytes, length);
        if (!whole.empty()) {
            const std::uintmax_t start = offset / copy.block * copy.block;
            const int error = write_at(fd_of(copy.file), start, whole.data(), whole.size());
            if (error == 0) return std::nullopt;
            return system_failure(Step::write_destination, destination.path, error);
        }
    }
    const int error = write_at(fd_of(copy.file), offset, bytes, length);
    if (error == 0) return std::nullopt;
    return system_failure(Step::write_destination, destination.path, error);
}

Result remove_temp_name(const Destination& destination, NewFile* copy)
{
    Result failed;
    if (!copy->temp_name.empty()) {
        const int folder = fd_of(destination.folder);
        const TempChange change = begin_temp_change(folder, copy->temp_name);
        if (unlinkat(folder, copy->temp_name.c_str(), 0) != 0 && errno != ENOENT) {
            failed = left_failure(destination, copy->temp_name, Reason::temp_file_left, errno);
        }
        end_temp_change(change, false);
    }
    copy->temp_name.clear();
    copy->file = FileHandle{};
    return failed;
}

void discard_copy(const Destination& destination, NewFile* copy)
{
    // A copy is discarded where the save has failed already, and says so.
    discard(remove_temp_name(destination, copy));
}

void keep_source_times(const NewFile& copy, const SourceFile& source)
{
    struct stat info {};
    if (fstat(fd_of(source.file), &info) != 0) return;
#ifdef __APPLE__
    const timespec times[2] = {info.st_atimespec, info.st_mtimespec};
#else
    const timespec times[2] = {info.st_atim, info.st_mtim};
#endif
    futimens(fd_of(copy.file), times);
}

namespace {

// The errors of a file system out of room: full, or the user's quota on it spent.
constexpr int ROOM_ERRORS[] = {ENOSPC, EDQUOT};

}  // namespace

bool lacks_room(const Failure& failure)
{
    if (failure.reason != Reason::system) return false;
    for (const int error : ROOM_ERRORS) {
        if (failure.error == error) return true;
    }
    return false;
}
