// The destination on POSIX systems, looked at before the question: its folder opened once, and
// the file found there, through a link or not.
#include "platform/save.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/posix/system.hpp"

namespace {

// The folder part of a path and the name in it: "a/b.d64" is "a" and "b.d64", "b.d64" is "."
// and "b.d64", "/b.d64" is "/" and "b.d64".
void split_path(const std::string& path, std::string* folder, std::string* name)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

// A folder descriptor that reads, where the folder lets it (a flush needs one), else one that
// only names it; *error is the system's when neither opens.
FileHandle open_folder(const std::string& folder, bool* flushable, int* error)
{
    *flushable = true;
    FileHandle fd{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    *error = fd.is_open() ? 0 : errno;
#ifdef O_PATH
    if (*error == EACCES) {
        *flushable = false;
        fd = FileHandle{open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
        *error = fd.is_open() ? 0 : errno;
    }
#endif
    return fd;
}

// Whether the kernel will refuse to rename over this file of that folder: another user's file
// in a sticky folder of a third, for all but root.
bool sticky_refusal(const struct stat& folder, const struct stat& file)
{
    const uid_t user = geteuid();
    return (folder.st_mode & S_ISVTX) != 0 && user != 0 && file.st_uid != user &&
           folder.st_uid != user;
}

}  // namespace

Result check_destination(const std::string& path, Destination* destination)
{
    destination->path = path;
    std::string folder;
    split_path(path, &folder, &destination->name);
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0) {
        if (!nothing_there(errno)) return system_failure(Step::check_destination, path, errno);
        destination->presence = PathPresence::absent;
        destination->regular = true;
    } else {
        struct stat info = named;
        destination->through_link = S_ISLNK(named.st_mode);
        if (destination->through_link && stat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) return system_failure(Step::check_destination, path, errno);
            destination->presence = PathPresence::dangling_link;
            return reason_failure(Step::check_destination, path, Reason::dangling_link);
        }
        destination->presence =
            S_ISDIR(info.st_mode) ? PathPresence::folder : PathPresence::present;
        if (S_ISDIR(info.st_mode)) {
            return reason_failure(Step::create_destination, path, Reason::is_folder);
        }
        destination->regular = S_ISREG(info.st_mode);
        if (!destination->regular) return std::nullopt;  // written directly
        destination->device = static_cast<std::uint64_t>(info.st_dev);
        destination->inode = static_cast<std::uint64_t>(info.st_ino);
        if (destination->through_link) {
            // The file a link leads to is replaced in its own folder.
            char* const resolved = realpath(path.c_str(), nullptr);
            if (resolved == nullptr) return system_failure(Step::check_destination, path, errno);
            const std::string target = resolved;
            std::free(resolved);
            split_path(target, &folder, &destination->name);
        }
    }
    destination->folder_path = folder;
    int error = 0;
    FileHandle folder_fd = open_folder(folder, &destination->folder_flushable, &error);
    if (!folder_fd.is_open()) {
        // A missing folder is the save's failure, as a missing file's would be.
        if (destination->presence != PathPresence::absent) {
            return system_failure(Step::check_destination, path, error);
        }
        destination->folder_error = error;
        return std::nullopt;
    }
    if (destination->presence == PathPresence::present) {
        struct stat folder_info {};
        struct stat file_info {};
        if (fstat(fd_of(folder_fd), &folder_info) == 0 &&
            fstatat(fd_of(folder_fd), destination->name.c_str(), &file_info,
                    AT_SYMLINK_NOFOLLOW) == 0 &&
            sticky_refusal(folder_info, file_info)) {
            return reason_failure(Step::check_destination, path, Reason::sticky_folder);
        }
    }
    destination->folder = std::move(folder_fd);
    return std::nullopt;
}

Result check_destination_in(OpenFolder folder, const std::string& name, const std::string& path,
                            Destination* destination)
{
    destination->path = path;
    destination->name = name;
    std::string unused;
    split_path(path, &destination->folder_path, &unused);
    const int at = fd_of(folder.handle);
    struct stat info {};
    if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (!nothing_there(errno)) return system_failure(Step::check_destination, path, errno);
        destination->presence = PathPresence::absent;
        destination->regular = true;
    } else if (S_ISLNK(info.st_mode)) {
        destination->presence = PathPresence::present;
        return reason_failure(Step::check_destination, path, Reason::link_in_destination);
    } else if (S_ISDIR(info.st_mode)) {
        destination->presence = PathPresence::folder;
        return reason_failure(Step::create_destination, path, Reason::is_folder);
    } else {
        destination->presence = PathPresence::present;
        destination->regular = S_ISREG(info.st_mode);
        if (!destination->regular) return std::nullopt;  // refused by the caller
        destination->device = static_cast<std::uint64_t>(info.st_dev);
        destination->inode = static_cast<std::uint64_t>(info.st_ino);
        struct stat folder_info {};
        if (fstat(at, &folder_info) == 0 && sticky_refusal(folder_info, info)) {
            return reason_failure(Step::check_destination, path, Reason::sticky_folder);
        }
    }
    destination->folder_flushable = folder.flushable;
    destination->folder = std::move(folder.handle);
    return std::nullopt;
}
