// The source on POSIX systems: opened through a descriptor that cannot block, locked with
// flock, and stamped with its size and times.
#include "platform/source.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/posix/system.hpp"

Result check_source_file(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        // A path through a file ("a.d64/x.d64") names no file, as a missing one does.
        if (nothing_there(errno)) return reason_failure(Step::check_source, path, Reason::missing);
        return system_failure(Step::check_source, path, errno);
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    // Only a permission test: the source is opened for good once its kind is to be known.
    if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES) {
        return system_failure(Step::check_source, path, errno);
    }
    return std::nullopt;
}

namespace {

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

#ifdef __APPLE__
const timespec& modified_time(const struct stat& info) { return info.st_mtimespec; }
const timespec& changed_time(const struct stat& info) { return info.st_ctimespec; }
#else
const timespec& modified_time(const struct stat& info) { return info.st_mtim; }
const timespec& changed_time(const struct stat& info) { return info.st_ctim; }
#endif

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file under path opened for reading, decided on before it is opened so: a path
// descriptor, which opens nothing, tells what it is; only a regular file is then reopened
// through it, so a pipe swapped in never blocks the tool and a device is never opened. Without
// /proc (no path descriptors to reopen) it is opened without waiting and refused by its status.
Result open_regular_for_reading(const std::string& path, FileHandle* file, struct stat* info)
{
    const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int opened = -1;
    int error = 0;
#ifdef O_PATH
    if (proc_fd_available()) {
        const FileHandle found{open(path.c_str(), O_PATH | O_CLOEXEC)};
        if (!found.is_open()) return system_failure(Step::read_source, path, errno);
        if (fstat(fd_of(found), info) != 0) return system_failure(Step::read_source, path, errno);
        if (!S_ISREG(info->st_mode)) {
            return reason_failure(Step::read_source, path, Reason::not_regular);
        }
        const std::string link = "/proc/self/fd/" + std::to_string(fd_of(found));
        opened = open(link.c_str(), flags);
        error = errno;
    } else {
        opened = open(path.c_str(), flags);
        error = errno;
    }
#else
    opened = open(path.c_str(), flags);
    error = errno;
#endif
    *file = FileHandle{opened};
    if (!file->is_open()) return system_failure(Step::read_source, path, error);
    if (fstat(fd_of(*file), info) != 0) return system_failure(Step::read_source, path, errno);
    if (!S_ISREG(info->st_mode)) {
        return reason_failure(Step::read_source, path, Reason::not_regular);
    }
    return std::nullopt;
}

// Takes the lock without waiting: false when another of the tool's runs holds it. File systems
// without locks (some network ones) let the run go on unlocked: the lock is advisory anyway.
bool try_lock_file(int fd)
{
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return true;
    }
    return true;
}

// The name inside folder opened for reading as open_regular_for_reading opens a path, but
// never through a link: a path descriptor that does not follow one tells what is there, and
// without /proc the open itself refuses a link.
Result open_regular_in(int folder, const std::string& name, const std::string& path,
                       FileHandle* file, struct stat* info)
{
    const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
    const Failure not_regular = reason_failure(Step::read_source, path, Reason::not_regular);
    int opened = -1;
    int error = 0;
#ifdef O_PATH
    if (proc_fd_available()) {
        const FileHandle found{openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
        if (!found.is_open()) return system_failure(Step::read_source, path, errno);
        if (fstat(fd_of(found), info) != 0) return system_failure(Step::read_source, path, errno);
        if (!S_ISREG(info->st_mode)) return not_regular;
        const std::string link = "/proc/self/fd/" + std::to_string(fd_of(found));
        opened = open(link.c_str(), flags & ~O_NOFOLLOW);
        error = errno;
    } else {
        opened = openat(folder, name.c_str(), flags);
        error = errno;
    }
#else
    opened = openat(folder, name.c_str(), flags);
    error = errno;
#endif
    *file = FileHandle{opened};
    if (!file->is_open()) {
        if (error == ELOOP) return not_regular;
        return system_failure(Step::read_source, path, error);
    }
    if (fstat(fd_of(*file), info) != 0) return system_failure(Step::read_source, path, errno);
    if (!S_ISREG(info->st_mode)) return not_regular;
    return std::nullopt;
}

void take_stamp(const struct stat& info, SourceFile* source)
{
    source->size = static_cast<std::uintmax_t>(info.st_size);
    source->modified_ns = nanoseconds(modified_time(info));
    source->changed_ns = nanoseconds(changed_time(info));
}

}  // namespace

Result open_source(const std::string& path, SourceFile* source)
{
    // Another run may hold the lock and then replace the file: the name then leads to a new
    // file, which this run reads instead, once it holds that one's lock.
    constexpr int MAX_OPENS = 100;
    for (int attempt = 0; attempt < MAX_OPENS; ++attempt) {
        FileHandle file;
        struct stat info {};
        if (const Result failed = open_regular_for_reading(path, &file, &info)) return failed;
        if (!try_lock_file(fd_of(file))) {
            return reason_failure(Step::read_source, path, Reason::locked);
        }
        struct stat named {};
        if (stat(path.c_str(), &named) == 0 && !same_file(named, info)) continue;
        // The status once locked: a writer that held the lock has finished by now.
        if (fstat(fd_of(file), &info) != 0) return system_failure(Step::read_source, path, errno);
        source->path = path;
        take_stamp(info, source);
        source->file = std::move(file);
        return std::nullopt;
    }
    return reason_failure(Step::read_source, path, Reason::changed);
}

Result open_source_in(const OpenFolder& folder, const std::string& name, const std::string& path,
                      SourceFile* source)
{
    constexpr int MAX_OPENS = 100;
    const int at = fd_of(folder.handle);
    for (int attempt = 0; attempt < MAX_OPENS; ++attempt) {
        FileHandle file;
        struct stat info {};
        if (const Result failed = open_regular_in(at, name, path, &file, &info)) return failed;
        if (!try_lock_file(fd_of(file))) {
            return reason_failure(Step::read_source, path, Reason::locked);
        }
        struct stat named {};
        if (fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            !same_file(named, info)) {
            continue;
        }
        if (fstat(fd_of(file), &info) != 0) return system_failure(Step::read_source, path, errno);
        source->path = path;
        take_stamp(info, source);
        source->file = std::move(file);
        return std::nullopt;
    }
    return reason_failure(Step::read_source, path, Reason::changed);
}

Result read_source_at(const SourceFile& source, std::uintmax_t offset, std::uint8_t* bytes,
                      std::size_t length)
{
    const int error = read_at(fd_of(source.file), offset, bytes, length);
    if (error == 0) return std::nullopt;
    if (error == FILE_ENDED) return reason_failure(Step::read_source, source.path, Reason::changed);
    return system_failure(Step::read_source, source.path, error);
}

// The lock is held until the new file has the destination's name: the rename does not need the
// source closed here.
void release_before_replace(SourceFile*) {}

Result check_source_unchanged(const SourceFile& source)
{
    struct stat info {};
    if (fstat(fd_of(source.file), &info) != 0) {
        return system_failure(Step::read_source, source.path, errno);
    }
    SourceFile now;
    take_stamp(info, &now);
    if (now.size != source.size || now.modified_ns != source.modified_ns ||
        now.changed_ns != source.changed_ns) {
        return reason_failure(Step::read_source, source.path, Reason::changed);
    }
    return std::nullopt;
}

