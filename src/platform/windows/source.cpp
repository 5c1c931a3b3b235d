// The source on Windows: told apart from a folder, locked on a byte past any image's end, and
// stamped with its size and times.
#include "platform/source.hpp"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/windows/system.hpp"

Result check_source_file(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (is_missing(error)) return reason_failure(Step::check_source, path, Reason::missing);
        return system_failure(Step::check_source, path, static_cast<int>(error));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    const FileHandle file = owned(CreateFileA(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open()) return system_failure(Step::check_source, path, last_error());
    return std::nullopt;
}

namespace {

std::int64_t nanoseconds(const LARGE_INTEGER& time) { return time.QuadPart * 100; }

// What tells a change: the size and the times of the last write and the last change.
bool take_stamp(HANDLE file, SourceFile* source)
{
    LARGE_INTEGER size{};
    FILE_BASIC_INFO basic{};
    if (GetFileSizeEx(file, &size) == 0) return false;
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0) return false;
    source->size = static_cast<std::uintmax_t>(size.QuadPart);
    source->modified_ns = nanoseconds(basic.LastWriteTime);
    source->changed_ns = nanoseconds(basic.ChangeTime);
    return true;
}

// The tool's runs on one file lock a byte far past any image's end, so that the lock shuts out
// only each other, never a reader of the file.
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

// Takes the lock without waiting: false when another of the tool's runs holds it. A file
// system that refuses locks for another reason lets the run go on unlocked, as the lock is
// advisory among the tool's runs anyway.
bool try_lock_file(HANDLE file)
{
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFF;
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0) {
        return true;
    }
    const DWORD error = GetLastError();
    return error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING;
}

// Opens the file under path for reading, told apart from a folder rather than refused with it.
FileHandle open_for_reading(const std::string& path)
{
    return owned(CreateFileA(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The file just opened under path made the source: a regular file on a disk (none of the
// refused attributes), locked without waiting, and still the one under path once locked
// (*replaced, to be opened again, when another run replaced it meanwhile); reopen opens path
// the same way for that check.
template <typename Reopen>
Result take_locked(const std::string& path, FileHandle file, DWORD refused, Reopen reopen,
                   SourceFile* source, bool* replaced)
{
    if (!file.is_open()) return system_failure(Step::read_source, path, last_error());
    Identity identity;
    if (GetFileType(handle_of(file)) != FILE_TYPE_DISK ||
        !identity_of(handle_of(file), &identity) || (identity.attributes & refused) != 0) {
        return reason_failure(Step::read_source, path, Reason::not_regular);
    }
    if (!try_lock_file(handle_of(file))) {
        return reason_failure(Step::read_source, path, Reason::locked);
    }
    // Another run may have replaced the file before this one took the lock.
    const FileHandle again = reopen(path);
    Identity now;
    if (again.is_open() && identity_of(handle_of(again), &now) &&
        (now.volume != identity.volume || file_number(now) != file_number(identity))) {
        *replaced = true;
        return std::nullopt;
    }
    if (!take_stamp(handle_of(file), source)) {
        return system_failure(Step::read_source, path, last_error());
    }
    source->path = path;
    source->file = std::move(file);
    return std::nullopt;
}

}  // namespace

Result open_source(const std::string& path, SourceFile* source)
{
    constexpr int MAX_OPENS = 100;
    for (int attempt = 0; attempt < MAX_OPENS; ++attempt) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return system_failure(Step::read_source, path, last_error());
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return reason_failure(Step::read_source, path, Reason::not_regular);
        }
        bool replaced = false;
        const Result failed = take_locked(path, open_for_reading(path), FILE_ATTRIBUTE_DIRECTORY,
                                          open_for_reading, source, &replaced);
        if (!replaced) return failed;
    }
    return reason_failure(Step::read_source, path, Reason::changed);
}

// The name inside the folder opened as itself, never through a reparse point (a symbolic link,
// a junction): one found there is no regular file.
Result open_source_in(const OpenFolder&, const std::string&, const std::string& path,
                      SourceFile* source)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    const auto open_unfollowed = [flags](const std::string& name) {
        return owned(CreateFileA(name.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                 flags, nullptr));
    };
    constexpr int MAX_OPENS = 100;
    for (int attempt = 0; attempt < MAX_OPENS; ++attempt) {
        bool replaced = false;
        const Result failed =
            take_locked(path, open_unfollowed(path),
                        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, open_unfollowed,
                        source, &replaced);
        if (!replaced) return failed;
    }
    return reason_failure(Step::read_source, path, Reason::changed);
}

Result read_source_at(const SourceFile& source, std::uintmax_t offset, std::uint8_t* bytes,
                      std::size_t length)
{
    const int error = read_at(handle_of(source.file), offset, bytes, length);
    if (error == 0) return std::nullopt;
    if (error == FILE_ENDED) return reason_failure(Step::read_source, source.path, Reason::changed);
    return system_failure(Step::read_source, source.path, error);
}

// A file that is open cannot be moved over here, and the source may be the destination: its
// lock goes with it, a moment before the new file takes its place.
void release_before_replace(SourceFile* source) { source->file = FileHandle{}; }

Result check_source_unchanged(const SourceFile& source)
{
    SourceFile now;
    if (!take_stamp(handle_of(source.file), &now)) {
        return system_failure(Step::read_source, source.path, last_error());
    }
    if (now.size != source.size || now.modified_ns != source.modified_ns ||
        now.changed_ns != source.changed_ns) {
        return reason_failure(Step::read_source, source.path, Reason::changed);
    }
    return std::nullopt;
}
