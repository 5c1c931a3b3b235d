// Where an image is streamed to on Windows: one of the C runtime's descriptors in binary mode,
// or a device opened by its name.
#include "platform/stream.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#include <utility>

#include "platform/windows/system.hpp"

// Windows has no names for a process's own descriptors.
int own_descriptor(const std::string&) { return -1; }

bool descriptor_is_pipe(int descriptor)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE;
}

// A device such as NUL can't be replaced by a move, and holds nothing a failed write could
// spoil.
Result open_stream_target(int descriptor, const std::string& path, StreamTarget* target)
{
    target->path = path;
    target->descriptor = descriptor;
    if (descriptor >= 0) {
        // Text mode would turn each line feed of the image into two bytes.
        _doserrno = 0;
        if (_setmode(descriptor, _O_BINARY) == -1) {
            return system_failure(Step::write_destination, path, runtime_error());
        }
        return std::nullopt;
    }
    FileHandle opened = owned(CreateFileA(path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!opened.is_open()) return system_failure(Step::create_destination, path, last_error());
    target->opened = std::move(opened);
    return std::nullopt;
}

Result write_stream(const StreamTarget& target, const std::uint8_t* bytes, std::size_t length)
{
    if (target.opened.is_open()) {
        const int error = write_all(handle_of(target.opened), bytes, length);
        if (error == 0) return std::nullopt;
        return system_failure(Step::write_destination, target.path, error);
    }
    while (length > 0) {
        const unsigned chunk = length > 0x40000000 ? 0x40000000u : static_cast<unsigned>(length);
        _doserrno = 0;
        const int written = _write(target.descriptor, bytes, chunk);
        if (written <= 0) {
            return system_failure(Step::write_destination, target.path, runtime_error());
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return std::nullopt;
}

Result close_stream_target(StreamTarget* target)
{
    if (!target->opened.is_open()) return std::nullopt;
    return target->opened.close(Step::write_destination, target->path);
}

Result read_standard_input(std::vector<std::uint8_t>* bytes, std::size_t limit)
{
    constexpr unsigned CHUNK = 64 * 1024;
    // Text mode would end the image at its first 0x1A and drop each CR before a line feed.
    _setmode(_fileno(stdin), _O_BINARY);
    bytes->clear();
    while (bytes->size() < limit) {
        const std::size_t done = bytes->size();
        const unsigned wanted =
            limit - done < CHUNK ? static_cast<unsigned>(limit - done) : CHUNK;
        bytes->resize(done + wanted);
        const int got = _read(_fileno(stdin), bytes->data() + done, wanted);
        if (got < 0) {
            bytes->resize(done);
            return system_failure(Step::read_source, "-", runtime_error());
        }
        bytes->resize(done + static_cast<std::size_t>(got));
        if (got == 0) break;
    }
    return std::nullopt;
}
