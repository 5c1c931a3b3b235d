// Where an image is streamed to on POSIX systems: one of the tool's own descriptors, or a
// device or a pipe opened by its name.
#include "platform/stream.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/posix/system.hpp"

int own_descriptor(const std::string& path)
{
    const std::string fd_folder = "/dev/fd/";
    int descriptor = -1;
    if (path == "/dev/stdin") {
        descriptor = STDIN_FILENO;
    } else if (path == "/dev/stdout") {
        descriptor = STDOUT_FILENO;
    } else if (path == "/dev/stderr") {
        descriptor = STDERR_FILENO;
    } else if (path.compare(0, fd_folder.size(), fd_folder) == 0) {
        // As the kernel names them: decimal, no leading zero.
        const std::string number = path.substr(fd_folder.size());
        if (number.empty() || number.size() > 9 || (number.size() > 1 && number[0] == '0')) {
            return -1;
        }
        for (char c : number) {
            if (c < '0' || c > '9') return -1;
        }
        descriptor = std::atoi(number.c_str());
    }
    if (descriptor < 0 || fcntl(descriptor, F_GETFD) == -1) return -1;
    return descriptor;
}

bool descriptor_is_pipe(int descriptor)
{
    struct stat info {};
    return fstat(descriptor, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

namespace {

// 0 once all length bytes are written, else the system's error (EIO for a write that wrote
// nothing).
int write_all(int fd, const std::uint8_t* bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            return error;
        }
        if (n == 0) return EIO;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

// A device or a pipe can't be replaced by a rename, and holds nothing a failed write could
// spoil.
Result open_stream_target(int descriptor, const std::string& path, StreamTarget* target)
{
    target->path = path;
    target->descriptor = descriptor;
    if (descriptor >= 0) return std::nullopt;
    FileHandle opened{open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)};
    if (!opened.is_open()) return system_failure(Step::create_destination, path, errno);
    target->descriptor = fd_of(opened);
    target->opened = std::move(opened);
    return std::nullopt;
}

Result write_stream(const StreamTarget& target, const std::uint8_t* bytes, std::size_t length)
{
    const int error = write_all(target.descriptor, bytes, length);
    if (error == 0) return std::nullopt;
    return system_failure(Step::write_destination, target.path, error);
}

Result close_stream_target(StreamTarget* target)
{
    if (!target->opened.is_open()) return std::nullopt;
    target->descriptor = -1;
    return target->opened.close(Step::write_destination, target->path);
}

Result read_standard_input(std::vector<std::uint8_t>* bytes, std::size_t limit)
{
    constexpr std::size_t CHUNK = 64 * 1024;
    bytes->clear();
    while (bytes->size() < limit) {
        const std::size_t done = bytes->size();
        const std::size_t wanted = limit - done < CHUNK ? limit - done : CHUNK;
        bytes->resize(done + wanted);
        const ssize_t got = read(STDIN_FILENO, bytes->data() + done, wanted);
        if (got < 0 && errno == EINTR) {
            bytes->resize(done);
            continue;
        }
        if (got < 0) {
            const int error = errno;
            bytes->resize(done);
            return system_failure(Step::read_source, "-", error);
        }
        bytes->resize(done + static_cast<std::size_t>(got));
        if (got == 0) break;
    }
    return std::nullopt;
}
