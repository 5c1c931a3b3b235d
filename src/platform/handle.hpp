// The one owner of a system's open file, shared by every service: a descriptor, or a Windows
// handle. Each system's handle.cpp closes it, and gives the system's texts for its errors
// (system_error_text, declared with the failure type).
#pragma once

#include <cstdint>
#include <string>

#include "base/failure.hpp"

// An open file, or a folder, of the system's; closed when it goes out of scope (the system's
// error, errno or the last error, left as it was).
struct FileHandle {
    std::intptr_t value = -1;  // a descriptor, or a Windows handle; -1 when none

    FileHandle() = default;
    explicit FileHandle(std::intptr_t opened) : value(opened) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept : value(other.value) { other.value = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle();

    bool is_open() const { return value != -1; }

    // Hands the descriptor over without closing it; the handle holds none after.
    std::intptr_t release()
    {
        const std::intptr_t kept = value;
        value = -1;
        return kept;
    }

    // Closes it now and tells a failed close (a deferred write error, on some file systems) as
    // step on path with the system's error; the handle holds none after, either way.
    Result close(Step step, const std::string& path);
};
