// Names and folders on Windows: what is under a name, who a file is, a folder's entries, and
// folders made. Paths are in the active code page, as the narrow command line gives them: UTF-8
// through the manifest on Windows 10 1903 and later, the ANSI code page before; the A calls
// take them so.
#include "platform/folders.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows/system.hpp"

Result path_presence(const std::string& path, PathPresence* presence)
{
    *presence = PathPresence::absent;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (is_missing(error)) return std::nullopt;
        return system_failure(Step::check_destination, path, static_cast<int>(error));
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    *presence = folder ? PathPresence::folder : PathPresence::present;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return std::nullopt;
    // A symbolic link or junction is followed when opened.
    const FileHandle file = open_to_look(path);
    if (!file.is_open() && is_missing(GetLastError())) *presence = PathPresence::dangling_link;
    return std::nullopt;
}

const char* path_separators() { return "/\\"; }

namespace {

bool identity_by_name(const std::string& path, bool follow, FileIdentity* identity, DWORD* error)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const FileHandle file =
        owned(CreateFileA(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.is_open() || GetFileInformationByHandle(handle_of(file), &info) == 0) {
        *error = GetLastError();
        return false;
    }
    identity->type = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !follow
                         ? EntryType::link
                     : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::folder
                                                                               : EntryType::file;
    identity->device = info.dwVolumeSerialNumber;
    identity->inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

}  // namespace

Result identify_file(const std::string& path, FileIdentity* identity)
{
    DWORD error = 0;
    if (identity_by_name(path, true, identity, &error)) return std::nullopt;
    if (is_missing(error)) return reason_failure(Step::check_source, path, Reason::missing);
    return system_failure(Step::check_source, path, static_cast<int>(error));
}

Result identify_entry(const std::string& path, FileIdentity* identity)
{
    DWORD error = 0;
    if (identity_by_name(path, false, identity, &error)) return std::nullopt;
    if (is_missing(error)) return reason_failure(Step::check_source, path, Reason::missing);
    return system_failure(Step::check_source, path, static_cast<int>(error));
}

Result read_folder(const std::string& path, std::vector<FolderEntry>* entries)
{
    entries->clear();
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
        return system_failure(Step::read_source, path, static_cast<int>(error));
    }
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = name;
        DWORD error = 0;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            entry.identity.type = EntryType::link;
        } else if (!identity_by_name(path + "\\" + name, false, &entry.identity, &error)) {
            if (is_missing(error)) continue;
            // What the listing says of it stands.
            entry.identity.type = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                      ? EntryType::folder
                                      : EntryType::file;
            entry.failure =
                system_failure(Step::read_source, path + "\\" + name, static_cast<int>(error));
        }
        entries->push_back(entry);
    } while (FindNextFileA(search, &found) != 0);
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        return system_failure(Step::read_source, path, static_cast<int>(error));
    }
    return std::nullopt;
}

Result make_folders(const std::string& path)
{
    if (path.empty() || GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return std::nullopt;
    }
    const std::size_t end = path.find_last_not_of("\\/");
    const std::size_t separator = end == std::string::npos ? end : path.find_last_of("\\/", end);
    if (separator != std::string::npos && separator > 0 && path[separator - 1] != ':') {
        if (const Result failed = make_folders(path.substr(0, separator))) return failed;
    }
    if (CreateDirectoryA(path.c_str(), nullptr) == 0) {
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            return system_failure(Step::create_destination, path, static_cast<int>(error));
        }
    }
    return std::nullopt;
}

// Windows names files by their whole path: a folder held open is its path, and only the final
// component of a name is looked at without following a reparse point. A folder on the way
// swapped for a junction between the look and the use is not seen (the README says so).
Result open_folder_again(const OpenFolder& folder, OpenFolder* again)
{
    again->path = folder.path;
    again->flushable = folder.flushable;
    return std::nullopt;
}

Result open_root_folder(const std::string& path, Step step, OpenFolder* folder)
{
    folder->path = path;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return system_failure(step, path, static_cast<int>(GetLastError()));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return system_failure(step, path, static_cast<int>(ERROR_DIRECTORY));
    }
    return std::nullopt;
}

Result open_folder_below(const OpenFolder& parent, const std::string& name,
                         const FileIdentity& found, OpenFolder* folder)
{
    folder->path = path_below(parent.path, name);
    FileIdentity now;
    DWORD error = 0;
    if (!identity_by_name(folder->path, false, &now, &error)) {
        return system_failure(Step::read_source, folder->path, static_cast<int>(error));
    }
    if (now.type != EntryType::folder || now.device != found.device || now.inode != found.inode) {
        return reason_failure(Step::read_source, folder->path, Reason::not_regular);
    }
    return std::nullopt;
}

Result read_open_folder(const OpenFolder& folder, std::vector<FolderEntry>* entries)
{
    return read_folder(folder.path, entries);
}

Result make_folder_below(const OpenFolder& parent, const std::string& name, OpenFolder* folder,
                         int* error)
{
    *error = 0;
    folder->path = path_below(parent.path, name);
    if (CreateDirectoryA(folder->path.c_str(), nullptr) == 0 &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        return system_failure(Step::create_destination, folder->path, last_error());
    }
    FileIdentity now;
    DWORD failed = 0;
    if (!identity_by_name(folder->path, false, &now, &failed)) {
        *error = static_cast<int>(failed);
        return std::nullopt;
    }
    if (now.type == EntryType::link) {
        return reason_failure(Step::create_destination, folder->path, Reason::link_in_destination);
    }
    if (now.type != EntryType::folder) *error = static_cast<int>(ERROR_DIRECTORY);
    return std::nullopt;
}

std::string path_below(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    const char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}
