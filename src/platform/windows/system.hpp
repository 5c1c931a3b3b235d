// What the Windows files of the platform share: handles read and written at an offset, who a
// file is, the C runtime's errors as Windows errors, and the set of temporary files a console
// event removes. Only the platform's Windows files include this.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "platform/handle.hpp"

inline HANDLE handle_of(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.value); }

// The handle a CreateFileA call returned, owned (INVALID_HANDLE_VALUE is none).
inline FileHandle owned(HANDLE opened)
{
    return FileHandle{reinterpret_cast<std::intptr_t>(opened)};
}

inline int last_error() { return static_cast<int>(GetLastError()); }

inline bool is_missing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The Windows error behind a failed C runtime call: the one the runtime kept, or else the
// nearest to its errno, so that every Failure's error is a Windows error code.
int runtime_error();

// Who a file is, and its attributes, from a handle.
struct Identity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    DWORD attributes = 0;
};

// False, with the last error set, when the handle's information cannot be had.
bool identity_of(HANDLE file, Identity* identity);

inline std::uint64_t file_number(const Identity& identity)
{
    return static_cast<std::uint64_t>(identity.index_high) << 32 | identity.index_low;
}

// Opens a name only to look at it, links and junctions followed, folders too.
FileHandle open_to_look(const std::string& path);

// read_at's answer when the file ends before length bytes.
constexpr int FILE_ENDED = -1;

// Reads length bytes at offset: 0, FILE_ENDED, or the last error.
int read_at(HANDLE file, std::uintmax_t offset, std::uint8_t* bytes, std::size_t length);

// Writes length bytes at offset, or all of them where the handle stands: 0, or the last error
// (ERROR_WRITE_FAULT for a write that wrote nothing).
int write_at(HANDLE file, std::uintmax_t offset, const std::uint8_t* bytes, std::size_t length);
int write_all(HANDLE file, const std::uint8_t* bytes, std::size_t length);

// ---- The temporary files a console event removes (signals.cpp) ----------------------------

// Held while a temporary file is made and noted, so that none takes a name the handler has not
// seen; the handler holds it from when it starts.
extern std::mutex temp_lock;

// The temporary files by their whole paths; noted with temp_lock held.
std::set<std::string>& temp_files();

// The file no longer needs removing: named, or removed.
void forget_temp_file(const std::string& path);
