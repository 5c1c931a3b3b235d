// A save's copy named on Windows: flushed through its handle, closed, given the replaced file's
// attributes, and moved over the destination with MOVEFILE_WRITE_THROUGH, which puts the new
// name on the disk by itself.
#include <windows.h>

#include <string>
#include <utility>

#include "platform/save_steps.hpp"
#include "platform/windows/system.hpp"

namespace {

// Attributes a replacing file takes over; read-only files are refused, never replaced.
constexpr DWORD KEPT_ATTRIBUTES =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

// The attributes are taken over at the move.
Result take_over_replaced(const Destination&, NewFile* copy)
{
    copy->finished = true;
    return std::nullopt;
}

Result flush_new_file(const Destination& destination, const NewFile& copy)
{
    if (FlushFileBuffers(handle_of(copy.file)) != 0) return std::nullopt;
    return system_failure(Step::flush_destination, destination.path, last_error());
}

// The copy is closed before the move, as an open file cannot be moved here. On failure it is
// removed while the handle is still open (it was opened with delete sharing), the caller's
// discard_copy finding nothing more to do.
Result give_name(const Destination& destination, NewFile* copy)
{
    const std::string& path = destination.path;
    Result failed;
    DWORD old_attributes = 0;
    const bool replacing = destination.presence == PathPresence::present;
    if (replacing) {
        // The file asked about, and no other, is replaced: looked at just before the move.
        const FileHandle old = open_to_look(destination.name);
        Identity identity;
        if (!old.is_open() || !identity_of(handle_of(old), &identity) ||
            identity.volume != destination.device || file_number(identity) != destination.inode) {
            failed = reason_failure(Step::rename_destination, path, Reason::destination_changed);
        } else if ((identity.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            failed = system_failure(Step::create_destination, path, ERROR_ACCESS_DENIED);
        } else {
            old_attributes = identity.attributes & KEPT_ATTRIBUTES;
        }
    }
    FileHandle closing = std::move(copy->file);
    if (!failed) failed = closing.close(Step::write_destination, path);
    if (!failed && old_attributes != 0 &&
        SetFileAttributesA(copy->temp_name.c_str(), old_attributes) == 0) {
        failed = system_failure(Step::create_destination, path, last_error());
    }
    if (!failed) {
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replacing ? MOVEFILE_REPLACE_EXISTING : 0);
        if (MoveFileExA(copy->temp_name.c_str(), destination.name.c_str(), flags) == 0) {
            const DWORD error = GetLastError();
            failed = !replacing && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                         ? reason_failure(Step::rename_destination, path, Reason::appeared)
                         : system_failure(Step::rename_destination, path, static_cast<int>(error));
        }
    }
    if (failed) {
        discard_copy(destination, copy);
        return failed;
    }
    forget_temp_file(copy->temp_name);
    copy->temp_name.clear();
    return std::nullopt;
}

// A move with MOVEFILE_WRITE_THROUGH has its new name on the disk when it returns.
Result flush_folder(const Destination&) { return std::nullopt; }
