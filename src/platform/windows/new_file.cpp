// The new file of a save on Windows: made under a temporary name beside the destination, opened
// with delete sharing so that a console event's removal takes effect, and filled from the
// source.
#include "platform/save.hpp"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/save_steps.hpp"
#include "platform/windows/system.hpp"

namespace {

constexpr int MAX_NAME_TRIES = 100;

std::size_t last_separator(const std::string& path) { return path.find_last_of("\\/"); }

// Makes the temporary file in the target's folder; its name is the handler's to remove. *error
// is the system's when none could be made.
FileHandle create_temp_file(const std::string& target, std::string* temp, int* error)
{
    // In the same folder, so that the move stays on one volume and is a rename. The name is
    // short whatever the destination's, so a long destination name still leaves room for it.
    const std::size_t separator = last_separator(target);
    if (separator == std::string::npos) {
        *error = ERROR_INVALID_NAME;
        return FileHandle{};
    }
    // Numbered through the process, as a collection has many copies in one folder at once.
    static std::atomic<unsigned long> counter{0};
    const std::string stem = target.substr(0, separator + 1) + TEMPORARY_NAME_PREFIX +
                             std::to_string(GetCurrentProcessId()) + "-";
    *error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        *temp = stem + std::to_string(counter++);
        if (temp->size() >= MAX_PATH * 4) {
            *error = ERROR_FILENAME_EXCED_RANGE;
            return FileHandle{};
        }
        const std::lock_guard<std::mutex> held(temp_lock);
        FileHandle file = owned(CreateFileA(temp->c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.is_open()) {
            temp_files().insert(*temp);
            return file;
        }
        *error = last_error();
        if (*error != ERROR_FILE_EXISTS) return file;
    }
    return FileHandle{};
}

}  // namespace

Result create_new_file(const Destination& destination, NewFile* copy)
{
    int error = 0;
    FileHandle file = create_temp_file(destination.name, &copy->temp_name, &error);
    if (!file.is_open()) return system_failure(Step::create_destination, destination.path, error);
    copy->file = std::move(file);
    return std::nullopt;
}

Result copy_source(const Destination& destination, const SourceFile& source, NewFile* copy)
{
    constexpr std::size_t CHUNK = 64 * 1024;
    std::vector<std::uint8_t> buffer(CHUNK);
    for (std::uintmax_t done = 0; done < source.size;) {
        const std::size_t length =
            source.size - done < CHUNK ? static_cast<std::size_t>(source.size - done) : CHUNK;
        const int read_error = read_at(handle_of(source.file), done, buffer.data(), length);
        if (read_error != 0) {
            return system_failure(Step::read_source, source.path,
                                  read_error == FILE_ENDED ? ERROR_HANDLE_EOF : read_error);
        }
        const int write_error = write_at(handle_of(copy->file), done, buffer.data(), length);
        if (write_error != 0) {
            return system_failure(Step::write_destination, destination.path, write_error);
        }
        done += length;
    }
    return std::nullopt;
}

Result read_copy_at(const NewFile& copy, const Destination& destination, std::uintmax_t offset,
                    std::uint8_t* bytes, std::size_t length)
{
    const int error = read_at(handle_of(copy.file), offset, bytes, length);
    if (error == 0) return std::nullopt;
    return system_failure(Step::write_destination, destination.path,
                          error == FILE_ENDED ? ERROR_HANDLE_EOF : error);
}

Result write_copy_at(const NewFile& copy, const Destination& destination, std::uintmax_t offset,
                     const std::uint8_t* bytes, std::size_t length)
{
    const int error = write_at(handle_of(copy.file), offset, bytes, length);
    if (error == 0) return std::nullopt;
    return system_failure(Step::write_destination, destination.path, error);
}

// Only a failed save comes here: a move over the destination leaves no other file behind, and
// no copy is written in place.
Result remove_temp_name(const Destination&, NewFile* copy)
{
    copy->file = FileHandle{};
    if (!copy->temp_name.empty()) {
        DeleteFileA(copy->temp_name.c_str());
        forget_temp_file(copy->temp_name);
    }
    copy->temp_name.clear();
    return std::nullopt;
}

void discard_copy(const Destination& destination, NewFile* copy)
{
    discard(remove_temp_name(destination, copy));
}

namespace {

// The errors of a volume out of room: full, or its quota for the user spent
// (ERROR_DISK_QUOTA_EXCEEDED, 1295, which not every SDK's headers name).
constexpr DWORD ROOM_ERRORS[] = {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, 1295};

}  // namespace

bool lacks_room(const Failure& failure)
{
    if (failure.reason != Reason::system) return false;
    for (const DWORD error : ROOM_ERRORS) {
        if (static_cast<DWORD>(failure.error) == error) return true;
    }
    return false;
}

void keep_source_times(const NewFile& copy, const SourceFile& source)
{
    FILETIME accessed{};
    FILETIME written{};
    if (GetFileTime(handle_of(source.file), nullptr, &accessed, &written) == 0) return;
    SetFileTime(handle_of(copy.file), nullptr, &accessed, &written);
}
