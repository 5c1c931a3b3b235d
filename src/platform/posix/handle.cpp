// The descriptor owner on POSIX systems, and the system's texts for its errors.
#include "platform/handle.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Closes what a handle held when it is dropped: errno is left as it was, so that the failure
// that made the caller drop it can still be told.
void drop(std::intptr_t value)
{
    if (value == -1) return;
    const int saved = errno;
    ::close(static_cast<int>(value));
    errno = saved;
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
    if (closing == -1 || ::close(static_cast<int>(closing)) == 0) return std::nullopt;
    return system_failure(step, path, errno);
}

std::string system_error_text(int error) { return std::strerror(error); }
