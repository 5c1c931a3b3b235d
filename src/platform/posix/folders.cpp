// Names and folders on POSIX systems: what is under a name, who a file is, a folder's entries,
// and folders made.
#include "platform/folders.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/posix/system.hpp"

Result path_presence(const std::string& path, PathPresence* presence)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        *presence = PathPresence::absent;
        if (nothing_there(error)) return std::nullopt;
        return system_failure(Step::check_destination, path, error);
    }
    *presence = PathPresence::present;
    if (S_ISDIR(info.st_mode)) {
        *presence = PathPresence::folder;
    } else if (S_ISLNK(info.st_mode)) {
        if (stat(path.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) *presence = PathPresence::folder;
        } else if (errno == ENOENT) {
            *presence = PathPresence::dangling_link;
        }
    }
    return std::nullopt;
}

const char* path_separators() { return "/"; }

namespace {

FileIdentity identity_of(const struct stat& info)
{
    FileIdentity identity;
    identity.type = S_ISREG(info.st_mode)   ? EntryType::file
                    : S_ISDIR(info.st_mode) ? EntryType::folder
                    : S_ISLNK(info.st_mode) ? EntryType::link
                                            : EntryType::other;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    return identity;
}

// What the folder's listing says of an entry, where the file system tells.
EntryType listed_type(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return EntryType::file;
    case DT_DIR:
        return EntryType::folder;
    case DT_LNK:
        return EntryType::link;
    case DT_UNKNOWN:
        return EntryType::unknown;
    default:
        return EntryType::other;
    }
}

}  // namespace

Result identify_file(const std::string& path, FileIdentity* identity)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (nothing_there(errno)) return reason_failure(Step::check_source, path, Reason::missing);
        return system_failure(Step::check_source, path, errno);
    }
    *identity = identity_of(info);
    return std::nullopt;
}

Result identify_entry(const std::string& path, FileIdentity* identity)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (nothing_there(errno)) return reason_failure(Step::check_source, path, Reason::missing);
        return system_failure(Step::check_source, path, errno);
    }
    *identity = identity_of(info);
    return std::nullopt;
}

namespace {

// The entries of the folder open as fd, which the reading takes over and closes.
Result read_entries(FileHandle opened, const std::string& path, std::vector<FolderEntry>* entries)
{
    const int fd = fd_of(opened);
    DIR* folder = fdopendir(fd);
    if (folder == nullptr) return system_failure(Step::read_source, path, errno);
    opened.release();  // the stream's from here on, for closedir to close
    Result failed;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(folder);
        if (entry == nullptr) {
            const int error = errno;
            if (error != 0) failed = system_failure(Step::read_source, path, error);
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == ENOENT) continue;  // gone since it was listed
            FolderEntry unseen;
            unseen.name = name;
            unseen.identity.type = listed_type(entry->d_type);
            unseen.failure = system_failure(Step::read_source, path + "/" + name, error);
            entries->push_back(std::move(unseen));
            continue;
        }
        entries->push_back({name, identity_of(info), Result()});
    }
    closedir(folder);
    return failed;
}

// A folder descriptor that reads where the folder lets it (a flush needs one), else one that
// only names it, as a destination's folder is opened.
FileHandle open_folder_at(int parent, const std::string& name, int flags, bool* flushable)
{
    *flushable = true;
    FileHandle fd{openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags)};
#ifdef O_PATH
    if (!fd.is_open() && errno == EACCES) {
        *flushable = false;
        fd = FileHandle{openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | flags)};
    }
#endif
    return fd;
}

}  // namespace

Result read_folder(const std::string& path, std::vector<FolderEntry>* entries)
{
    entries->clear();
    FileHandle opened{open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!opened.is_open()) return system_failure(Step::read_source, path, errno);
    return read_entries(std::move(opened), path, entries);
}

Result read_open_folder(const OpenFolder& folder, std::vector<FolderEntry>* entries)
{
    entries->clear();
    // Opened only to name what is below it: the folder could not be read.
    if (!folder.flushable) return system_failure(Step::read_source, folder.path, EACCES);
    // A descriptor of its own for the reading, which closes it; the folder's stays for what
    // is opened below it.
    FileHandle opened{fcntl(fd_of(folder.handle), F_DUPFD_CLOEXEC, 0)};
    if (!opened.is_open()) return system_failure(Step::read_source, folder.path, errno);
    return read_entries(std::move(opened), folder.path, entries);
}

Result open_folder_again(const OpenFolder& folder, OpenFolder* again)
{
    // Opened anew rather than shared, so that a flush through it reports only the errors
    // from now on, as a destination's folder opened for its save does.
    again->path = folder.path;
    again->handle = open_folder_at(fd_of(folder.handle), ".", 0, &again->flushable);
    if (!again->handle.is_open()) return system_failure(Step::read_source, folder.path, errno);
    return std::nullopt;
}

Result open_root_folder(const std::string& path, Step step, OpenFolder* folder)
{
    folder->path = path;
    folder->handle = open_folder_at(AT_FDCWD, path, 0, &folder->flushable);
    if (!folder->handle.is_open()) return system_failure(step, path, errno);
    return std::nullopt;
}

Result open_folder_below(const OpenFolder& parent, const std::string& name,
                         const FileIdentity& found, OpenFolder* folder)
{
    folder->path = path_below(parent.path, name);
    folder->handle = open_folder_at(fd_of(parent.handle), name, O_NOFOLLOW, &folder->flushable);
    if (!folder->handle.is_open()) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) {
            return reason_failure(Step::read_source, folder->path, Reason::not_regular);
        }
        return system_failure(Step::read_source, folder->path, error);
    }
    struct stat info {};
    if (fstat(fd_of(folder->handle), &info) != 0) {
        return system_failure(Step::read_source, folder->path, errno);
    }
    const FileIdentity now = identity_of(info);
    if (now.type != EntryType::folder || now.device != found.device || now.inode != found.inode) {
        folder->handle = FileHandle{};
        return reason_failure(Step::read_source, folder->path, Reason::not_regular);
    }
    return std::nullopt;
}

Result make_folder_below(const OpenFolder& parent, const std::string& name, OpenFolder* folder,
                         int* error)
{
    *error = 0;
    folder->path = path_below(parent.path, name);
    const int at = fd_of(parent.handle);
    if (mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
        return system_failure(Step::create_destination, folder->path, errno);
    }
    folder->handle = open_folder_at(at, name, O_NOFOLLOW, &folder->flushable);
    if (folder->handle.is_open()) return std::nullopt;
    *error = errno;
    struct stat info {};
    if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        return reason_failure(Step::create_destination, folder->path, Reason::link_in_destination);
    }
    return std::nullopt;
}

std::string path_below(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

Result make_folders(const std::string& path)
{
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) == 0) return std::nullopt;
    const std::size_t slash = path.find_last_of('/', path.find_last_not_of('/'));
    if (slash != std::string::npos && slash > 0) {
        if (const Result failed = make_folders(path.substr(0, slash))) return failed;
    }
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        return system_failure(Step::create_destination, path, errno);
    }
    return std::nullopt;
}
