// The handle owner on Windows, and the system's texts for its errors.
#include "platform/handle.hpp"

#include <windows.h>

#include <string>

namespace {

// Closes what a handle held when it is dropped: the last error is left as it was, so that the
// failure that made the caller drop it can still be told.
void drop(std::intptr_t value)
{
    if (value == -1) return;
    const DWORD saved = GetLastError();
    CloseHandle(reinterpret_cast<HANDLE>(value));
    SetLastError(saved);
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        drop(value);
        value = other.value;
        other.value = -1;
    }
    return *this;
}

FileHandle::~FileHandle() { drop(value); }

Result FileHandle::close(Step step, const std::string& path)
{
    const std::intptr_t closing = release();
    if (closing == -1 || CloseHandle(reinterpret_cast<HANDLE>(closing)) != 0) return std::nullopt;
    return system_failure(step, path, static_cast<int>(GetLastError()));
}

std::string system_error_text(int error)
{
    char* buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD length = FormatMessageA(flags, nullptr, static_cast<DWORD>(error), 0,
                                        reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length)
                                                       : "Error " + std::to_string(error);
    if (buffer != nullptr) LocalFree(buffer);
    // The system's texts end with a full stop and a line end; the tool adds its own stop.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return text;
}
