// The new file of a save on POSIX systems: unnamed where Linux can make it so (O_TMPFILE),
// else under a temporary name in the destination's folder; filled from the source and
// written where it stands.
#include "platform/save.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/posix/system.hpp"
#include "platform/save_steps.hpp"

namespace {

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
    switch (copy_contents(fd_of(source.file), fd_of(copy->file), source.size, &error)) {
    case CopyFailure::none:
        return std::nullopt;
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

Result write_copy_at(const NewFile& copy, const Destination& destination, std::uintmax_t offset,
                     const std::uint8_t* bytes, std::size_t length)
{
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
