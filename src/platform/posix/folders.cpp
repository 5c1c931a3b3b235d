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

Result read_folder(const std::string& path, std::vector<FolderEntry>* entries)
{
    entries->clear();
    FileHandle opened{open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!opened.is_open()) return system_failure(Step::read_source, path, errno);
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
