// The destination on Windows, looked at before the question: its whole path, the file found
// there once links are followed, and who that file is.
#include "platform/save.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/folders.hpp"
#include "platform/windows/system.hpp"

namespace {

std::string full_path(const std::string& path)
{
    const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::vector<char> buffer(needed + 1);
    const DWORD got = GetFullPathNameA(path.c_str(), needed + 1, buffer.data(), nullptr);
    return got == 0 || got > needed ? path : std::string(buffer.data(), got);
}

// The file an open handle reaches once links and junctions are followed.
std::string final_path(HANDLE file, const std::string& fallback)
{
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD needed = GetFinalPathNameByHandleA(file, nullptr, 0, flags);
    if (needed == 0) return fallback;
    std::vector<char> buffer(needed + 1);
    const DWORD got = GetFinalPathNameByHandleA(file, buffer.data(), needed + 1, flags);
    return got == 0 || got > needed ? fallback : std::string(buffer.data(), got);
}

}  // namespace

// The folder is not held open here: Windows names the target by its whole path, which is kept
// in name.
Result check_destination(const std::string& path, Destination* destination)
{
    destination->path = path;
    destination->name = full_path(path);
    if (const Result failed = path_presence(path, &destination->presence)) return failed;
    switch (destination->presence) {
    case PathPresence::absent:
        destination->regular = true;
        return std::nullopt;
    case PathPresence::dangling_link:
        return reason_failure(Step::check_destination, path, Reason::dangling_link);
    case PathPresence::folder:
        return reason_failure(Step::create_destination, path, Reason::is_folder);
    case PathPresence::present:
        break;
    }
    const FileHandle found = open_to_look(path);
    if (!found.is_open()) return system_failure(Step::check_destination, path, last_error());
    destination->regular = GetFileType(handle_of(found)) == FILE_TYPE_DISK;
    if (!destination->regular) return std::nullopt;
    Identity identity;
    if (!identity_of(handle_of(found), &identity)) {
        return system_failure(Step::check_destination, path, last_error());
    }
    destination->device = identity.volume;
    destination->inode = file_number(identity);
    destination->name = final_path(handle_of(found), destination->name);
    return std::nullopt;
}

// The name is looked at as itself: a reparse point under it (a symbolic link, a junction) is
// refused rather than followed.
Result check_destination_in(OpenFolder, const std::string&, const std::string& path,
                            Destination* destination)
{
    destination->path = path;
    destination->name = full_path(path);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (!is_missing(error)) {
            return system_failure(Step::check_destination, path, static_cast<int>(error));
        }
        destination->presence = PathPresence::absent;
        destination->regular = true;
        return std::nullopt;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        destination->presence = PathPresence::present;
        return reason_failure(Step::check_destination, path, Reason::link_in_destination);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        destination->presence = PathPresence::folder;
        return reason_failure(Step::create_destination, path, Reason::is_folder);
    }
    return check_destination(path, destination);
}
