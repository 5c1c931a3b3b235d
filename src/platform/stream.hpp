// Where an image is streamed to when no new file can take the name's place: one of the tool's
// own descriptors, or a device or a pipe under a name. One implementation file per system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "platform/handle.hpp"

// The descriptor a name stands for when it names one of the process's own open descriptors
// ("/dev/stdout", "/dev/stderr", "/dev/fd/3"); -1 for any other name.
int own_descriptor(const std::string& path);

// Whether the descriptor is a pipe or a socket, whose reader can go away.
bool descriptor_is_pipe(int descriptor);

// One of the tool's own descriptors, or a device or a pipe opened for writing by its name.
struct StreamTarget {
    int descriptor = -1;  // the tool's own
    FileHandle opened;    // a device or a pipe opened by its name
    std::string path;     // the name given, for the Failure
};

// Readies the target: the descriptor as it is (at its offset and in its mode, append included;
// in binary mode on Windows), or path opened for writing when descriptor is -1. A pipe waits
// here for its reader.
Result open_stream_target(int descriptor, const std::string& path, StreamTarget* target);

// Writes all length bytes to the target.
Result write_stream(const StreamTarget& target, const std::uint8_t* bytes, std::size_t length);

// Closes a target opened by its name, and tells a failed close.
Result close_stream_target(StreamTarget* target);

// Reads standard input, in binary mode on Windows, to its end or until limit bytes are read,
// whichever comes first (Step::read_source, path "-", when a read fails).
Result read_standard_input(std::vector<std::uint8_t>* bytes, std::size_t limit);
