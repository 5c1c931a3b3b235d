// Handles read and written at an offset, who a file is, and the C runtime's errors as Windows
// errors, for every Windows service alike.
#include <cerrno>
#include <cstdlib>
#include <windows.h>

#include <string>

#include "platform/windows/system.hpp"

// The Windows error behind a failed C runtime call: the one the runtime kept, or else the
// nearest to its errno, so that every Failure's error is a Windows error code.
int runtime_error()
{
    if (_doserrno != 0) return static_cast<int>(_doserrno);
    switch (errno) {
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case EACCES:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_WRITE_FAULT;
    }
}

bool identity_of(HANDLE file, Identity* identity)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) == 0) return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->index_high = info.nFileIndexHigh;
    identity->index_low = info.nFileIndexLow;
    identity->attributes = info.dwFileAttributes;
    return true;
}

FileHandle open_to_look(const std::string& path)
{
    return owned(CreateFileA(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

namespace {

// Where a read or a write on a synchronous handle happens.
OVERLAPPED at_offset(std::uintmax_t position)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    return at;
}

}  // namespace

int read_at(HANDLE file, std::uintmax_t offset, std::uint8_t* bytes, std::size_t length)
{
    std::size_t got = 0;
    while (got < length) {
        const std::size_t left = length - got;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        OVERLAPPED at = at_offset(offset + got);
        DWORD read = 0;
        if (ReadFile(file, bytes + got, chunk, &read, &at) == 0) {
            const DWORD error = GetLastError();
            if (error != ERROR_HANDLE_EOF) return static_cast<int>(error);
            read = 0;
        }
        if (read == 0) return FILE_ENDED;
        got += read;
    }
    return 0;
}

int write_at(HANDLE file, std::uintmax_t offset, const std::uint8_t* bytes, std::size_t length)
{
    std::size_t put = 0;
    while (put < length) {
        const std::size_t left = length - put;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        OVERLAPPED at = at_offset(offset + put);
        DWORD written = 0;
        if (WriteFile(file, bytes + put, chunk, &written, &at) == 0) return last_error();
        if (written == 0) return ERROR_WRITE_FAULT;
        put += written;
    }
    return 0;
}

int write_all(HANDLE file, const std::uint8_t* bytes, std::size_t length)
{
    while (length > 0) {
        const DWORD chunk = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
        DWORD written = 0;
        if (WriteFile(file, bytes, chunk, &written, nullptr) == 0) return last_error();
        if (written == 0) return ERROR_WRITE_FAULT;
        bytes += written;
        length -= written;
    }
    return 0;
}
