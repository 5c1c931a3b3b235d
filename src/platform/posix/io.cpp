// Descriptors read and written at an offset, and one file copied into another, for the source
// and the copy alike.
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <vector>

#include "platform/posix/system.hpp"

bool proc_fd_available() { return access("/proc/self/fd", X_OK) == 0; }

int read_at(int fd, std::uintmax_t offset, std::uint8_t* bytes, std::size_t length)
{
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = pread(fd, bytes + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            return error;
        }
        if (n == 0) return FILE_ENDED;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int write_at(int fd, std::uintmax_t offset, const std::uint8_t* bytes, std::size_t length)
{
    std::size_t put = 0;
    while (put < length) {
        const ssize_t n = pwrite(fd, bytes + put, length - put, static_cast<off_t>(offset + put));
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            return error;
        }
        if (n == 0) return EIO;
        put += static_cast<std::size_t>(n);
    }
    return 0;
}

CopyFailure copy_contents(int from, int to, std::uintmax_t size, int* error, bool* cloned)
{
    *error = 0;
#ifdef FICLONE
    if (ioctl(to, FICLONE, from) == 0) {
        if (cloned != nullptr) *cloned = true;
        return CopyFailure::none;
    }
#endif
    std::uintmax_t done = 0;
#ifdef __linux__
    while (done < size) {
        off64_t in = static_cast<off64_t>(done);
        off64_t out = static_cast<off64_t>(done);
        const ssize_t n = copy_file_range(from, &in, to, &out, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a file system or kernel that cannot: the buffer below goes on
        done += static_cast<std::uintmax_t>(n);
    }
#endif
    std::vector<std::uint8_t> buffer;
    constexpr std::size_t CHUNK = 64 * 1024;
    while (done < size) {
        if (buffer.empty()) buffer.resize(CHUNK);
        const std::size_t length =
            size - done < CHUNK ? static_cast<std::size_t>(size - done) : CHUNK;
        const int read_error = read_at(from, done, buffer.data(), length);
        if (read_error == FILE_ENDED) return CopyFailure::source_ended;
        if (read_error != 0) {
            *error = read_error;
            return CopyFailure::reading;
        }
        *error = write_at(to, done, buffer.data(), length);
        if (*error != 0) return CopyFailure::writing;
        done += length;
    }
    return CopyFailure::none;
}
