// A save's copy finished and named on POSIX systems: it takes over the replaced file's owner,
// mode and attributes, then its place (an exchange checked after, or a rename checked before),
// or a name where nothing is (a rename that will not replace, a link, or a write in place).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <string>
#include <utility>
#include <vector>

#include "platform/posix/system.hpp"
#include "platform/save_steps.hpp"

namespace {

struct Attribute {
    std::string name;
    std::vector<char> value;
};

// On Linux, POSIX ACLs are among them (system.posix_acl_access).
std::vector<Attribute> read_attributes(int fd)
{
    std::vector<Attribute> attributes;
#ifdef __linux__
    const ssize_t listed = flistxattr(fd, nullptr, 0);
    if (listed <= 0) return attributes;
    std::vector<char> names(static_cast<std::size_t>(listed));
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got <= 0) return attributes;
    const char* const end = names.data() + got;
    for (const char* name = names.data(); name < end; name += std::strlen(name) + 1) {
        const ssize_t length = fgetxattr(fd, name, nullptr, 0);
        if (length < 0) continue;
        Attribute attribute{name, std::vector<char>(static_cast<std::size_t>(length))};
        const ssize_t copied =
            fgetxattr(fd, name, attribute.value.data(), attribute.value.size());
        if (copied < 0) continue;
        attribute.value.resize(static_cast<std::size_t>(copied));
        attributes.push_back(std::move(attribute));
    }
#else
    (void)fd;
#endif
    return attributes;
}

// Those the system refuses to set for this user (trusted.*, some security.*) are left out.
void write_attributes(int fd, const std::vector<Attribute>& attributes)
{
#ifdef __linux__
    for (const Attribute& attribute : attributes) {
        fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0);
    }
#else
    (void)fd;
    (void)attributes;
#endif
}

// What a replacing file takes over, read from a descriptor of the file that is replaced.
struct OldFile {
    struct stat info {};
    std::vector<Attribute> attributes;  // the extended attributes the user may read
};

// After the bytes are written, as a write by an ordinary user clears the set-user and
// set-group bits, and before the mode, as a change of owner clears them too. 0, or the
// system's error.
int take_over(int fd, const OldFile& old)
{
    // Only root may give a file away; a member of the file's group may still give it to that
    // group, so that the group's other members keep their access.
    const bool both_kept = fchown(fd, old.info.st_uid, old.info.st_gid) == 0;
    if (!both_kept && fchown(fd, static_cast<uid_t>(-1), old.info.st_gid) != 0) {
        // The user's own group stays; what was kept is read back below.
    }
    struct stat now {};
    if (fstat(fd, &now) != 0) return errno;
    write_attributes(fd, old.attributes);
    // Set-user and set-group bits are carried only to a file of the same owner and group.
    mode_t kept = 0777 | S_ISVTX;
    if (now.st_uid == old.info.st_uid) kept |= S_ISUID;
    if (now.st_gid == old.info.st_gid) kept |= S_ISGID;
    if (fchmod(fd, old.info.st_mode & kept) != 0) return errno;
    return 0;
}

bool is_checked_file(const Destination& destination, const struct stat& info)
{
    return static_cast<std::uint64_t>(info.st_dev) == destination.device &&
           static_cast<std::uint64_t>(info.st_ino) == destination.inode && S_ISREG(info.st_mode);
}

Failure changed_failure(const Destination& destination)
{
    return reason_failure(Step::create_destination, destination.path, Reason::destination_changed);
}

// The file found at the question, opened again for writing: the kernel decides whether it may
// be written (its permissions; for a link, through the link, the protection of links in sticky
// folders), and it must still be the same file where it was found. Neither truncated nor
// created, and a pipe put there meanwhile makes the open fail instead of wait.
Result open_checked_file(const Destination& destination, OldFile* old)
{
    const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const FileHandle fd{destination.through_link
                            ? open(destination.path.c_str(), flags)
                            : openat(fd_of(destination.folder), destination.name.c_str(),
                                     flags | O_NOFOLLOW)};
    if (!fd.is_open()) {
        const int error = errno;
        if (error == ELOOP || error == ENOENT || error == ENXIO) {
            return changed_failure(destination);
        }
        return system_failure(Step::create_destination, destination.path, error);
    }
    if (fstat(fd_of(fd), &old->info) != 0) {
        return system_failure(Step::create_destination, destination.path, errno);
    }
    struct stat placed {};
    if (!is_checked_file(destination, old->info) ||
        fstatat(fd_of(destination.folder), destination.name.c_str(), &placed,
                AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_checked_file(destination, placed)) {
        return changed_failure(destination);
    }
    old->attributes = read_attributes(fd_of(fd));
    return std::nullopt;
}

bool exchange_unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// Puts the temporary file in place of the file checked at the question, and only of that one:
// the two are exchanged, and the one swapped out is looked at; if it is not the checked file,
// they are exchanged back. Where the system cannot exchange, it is looked at just before.
Result replace_checked(const Destination& destination, const std::string& temp)
{
    const int folder = fd_of(destination.folder);
    const char* name = destination.name.c_str();
    struct stat info {};
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    // Changing throughout: while another program's file has the temporary name, the handler
    // must not remove it.
    const TempChange change = begin_temp_change(folder, temp);
    if (renameat2(folder, temp.c_str(), folder, name, RENAME_EXCHANGE) == 0) {
        const bool same = fstatat(folder, temp.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                          is_checked_file(destination, info);
        if (!same) {
            renameat2(folder, temp.c_str(), folder, name, RENAME_EXCHANGE);
            end_temp_change(change, true);
            return reason_failure(Step::rename_destination, destination.path,
                                  Reason::destination_changed);
        }
        // The old image, under the temporary name now, is another program's file no more
        // than before: the handler leaves it whether or not it goes.
        const bool removed = unlinkat(folder, temp.c_str(), 0) == 0 || errno == ENOENT;
        const int unlink_error = removed ? 0 : errno;
        end_temp_change(change, false);
        if (!removed) return left_failure(destination, temp, Reason::old_image_left, unlink_error);
        return std::nullopt;
    }
    const int error = errno;
    end_temp_change(change, true);
    if (error == ENOENT) {
        return reason_failure(Step::rename_destination, destination.path,
                              Reason::destination_changed);
    }
    if (!exchange_unsupported(error)) {
        return system_failure(Step::rename_destination, destination.path, error);
    }
#endif
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_checked_file(destination, info)) {
        return reason_failure(Step::rename_destination, destination.path,
                              Reason::destination_changed);
    }
    const TempChange renaming = begin_temp_change(folder, temp);
    const bool renamed = renameat(folder, temp.c_str(), folder, name) == 0;
    const int rename_error = renamed ? 0 : errno;
    end_temp_change(renaming, !renamed);
    if (!renamed) return system_failure(Step::rename_destination, destination.path, rename_error);
    return std::nullopt;
}

// The copy's bytes written into the file made under the destination's name, flushed, and that
// file closed.
Result fill_in_place(const NewFile& copy, FileHandle* placed, const Destination& destination)
{
    struct stat info {};
    int error = 0;
    if (fstat(fd_of(copy.file), &info) != 0) {
        error = errno;
    } else if (copy_contents(fd_of(copy.file), fd_of(*placed),
                             static_cast<std::uintmax_t>(info.st_size),
                             &error) != CopyFailure::none) {
        if (error == 0) error = EIO;  // the copy ended before its own size
    } else if (fsync(fd_of(*placed)) != 0) {
        error = errno;
    } else {
        return placed->close(Step::write_destination, destination.path);
    }
    return system_failure(Step::write_destination, destination.path, error);
}

// Gives a named temporary file the destination's name where nothing is: a rename that
// refuses to replace, else a second link, else (a file system without links: vfat) a file
// made under the name exclusively and written in place.
Result place_new(const Destination& destination, NewFile* copy)
{
    const int folder = fd_of(destination.folder);
    const char* name = destination.name.c_str();
    const char* temp = copy->temp_name.c_str();
    const Failure appeared =
        reason_failure(Step::rename_destination, destination.path, Reason::appeared);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    const TempChange change = begin_temp_change(folder, copy->temp_name);
    const bool renamed = renameat2(folder, temp, folder, name, RENAME_NOREPLACE) == 0;
    const int rename_error = renamed ? 0 : errno;
    end_temp_change(change, !renamed);
    if (renamed) {
        copy->temp_name.clear();
        return std::nullopt;
    }
    if (rename_error == EEXIST) return appeared;
    if (!exchange_unsupported(rename_error)) {
        return system_failure(Step::rename_destination, destination.path, rename_error);
    }
#endif
    const TempChange linking = begin_temp_change(folder, copy->temp_name);
    const bool linked = linkat(folder, temp, folder, name, 0) == 0;
    const int link_error = linked ? 0 : errno;
    const bool unlinked = linked && (unlinkat(folder, temp, 0) == 0 || errno == ENOENT);
    const int unlink_error = linked && !unlinked ? errno : 0;
    end_temp_change(linking, !linked);
    if (linked) {
        // A temporary name left is a second name of the image, no copy of it to remove.
        const std::string left = copy->temp_name;
        copy->temp_name.clear();
        if (!unlinked) {
            return left_failure(destination, left, Reason::temp_file_left, unlink_error);
        }
        return std::nullopt;
    }
    if (link_error == EEXIST) return appeared;
    if (link_error != EPERM && link_error != EOPNOTSUPP && link_error != ENOTSUP) {
        return system_failure(Step::rename_destination, destination.path, link_error);
    }
    // No link at all here: a crash from now on can leave a partial new file, but never
    // touches another file.
    FileHandle placed{
        openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (!placed.is_open()) {
        const int error = errno;
        if (error == EEXIST) return appeared;
        return system_failure(Step::create_destination, destination.path, error);
    }
    if (const Result failed = fill_in_place(*copy, &placed, destination)) {
        unlinkat(folder, name, 0);
        return failed;
    }
    copy->in_place = true;
    return std::nullopt;
}

}  // namespace

// The new name reaches the disk with the folder. File systems that cannot flush a folder say
// so with EINVAL or ENOTSUP; the image is in place all the same.
Result flush_folder(const Destination& destination)
{
    if (!destination.folder_flushable) return std::nullopt;
    if (fsync(fd_of(destination.folder)) == 0) return std::nullopt;
    const int error = errno;
    if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP) return std::nullopt;
    return system_failure(Step::flush_folder, destination.path, error);
}

Result take_over_replaced(const Destination& destination, NewFile* copy)
{
    if (copy->finished || destination.presence != PathPresence::present) {
        copy->finished = true;
        return std::nullopt;
    }
    OldFile old;
    if (const Result failed = open_checked_file(destination, &old)) return failed;
    const int error = take_over(fd_of(copy->file), old);
    if (error != 0) return system_failure(Step::create_destination, destination.path, error);
    copy->finished = true;
    return std::nullopt;
}

Result flush_new_file(const Destination& destination, const NewFile& copy)
{
    if (fsync(fd_of(copy.file)) == 0) return std::nullopt;
    return system_failure(Step::flush_destination, destination.path, errno);
}

Result give_name(const Destination& destination, NewFile* copy)
{
    const int fd = fd_of(copy->file);
    const bool replacing = destination.presence == PathPresence::present;
    if (copy->unnamed) {
        if (!replacing) {
            const int error = link_unnamed(fd, fd_of(destination.folder), destination.name);
            if (error == 0) return std::nullopt;
            return error == EEXIST
                       ? reason_failure(Step::rename_destination, destination.path,
                                        Reason::appeared)
                       : system_failure(Step::rename_destination, destination.path, error);
        }
        const int error = link_unnamed_temp(fd, fd_of(destination.folder), &copy->temp_name);
        if (error != 0) return system_failure(Step::rename_destination, destination.path, error);
    }
    const Result failed =
        replacing ? replace_checked(destination, copy->temp_name) : place_new(destination, copy);
    // Written in place, the copy is still under its temporary name, for remove_temp_name. A
    // file left under the temporary name is not the copy, which has the destination's name.
    if ((!failed || named_all_the_same(*failed)) && !copy->in_place) copy->temp_name.clear();
    return failed;
}
