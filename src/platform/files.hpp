// File services that differ between systems: what is under a name, reading a source whole, and
// replacing a file's contents so that a failure at any step leaves the old file as it was.
// Every failure comes back as a Result naming the step and the system's error. One
// implementation file per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/failure.hpp"

// What is under a name, a final symbolic link not followed: nothing, a folder (or a link to
// one), something else (a link included), or a link whose target is missing. Nothing is
// opened, so a pipe never blocks here.
enum class PathPresence { absent, present, folder, dangling_link };
PathPresence path_presence(const std::string& path);

// The characters that end a folder's name in a path: "/", and on Windows "\" as well.
const char* path_separators();

// The descriptor a name stands for when it names one of the process's own open descriptors
// ("/dev/stdout", "/dev/stderr", "/dev/fd/3"); -1 for any other name.
int own_descriptor(const std::string& path);

// Whether the name (a link followed) can be read: Reason::missing when nothing is there, the
// system's error when its type cannot be had or a regular file does not open for reading.
// Only a regular file is opened, so a pipe or a device never blocks here; anything that is no
// regular file passes, for read_source_file to refuse.
Result check_source_file(const std::string& path);

// The size of the regular file under path (a link followed), taken without opening it;
// Reason::not_regular for anything else.
Result source_file_size(const std::string& path, std::uintmax_t* size);

// Reads the file under path whole into length bytes; Reason::changed when it holds more or
// fewer bytes than that by now.
Result read_source_file(const std::string& path, std::uint8_t* bytes, std::size_t length);

// Writes the length bytes to an open descriptor, at its offset and in its mode (append
// included); path is the name it was given as, for the Failure.
Result write_descriptor(int descriptor, const std::string& path, const std::uint8_t* bytes,
                        std::size_t length);

// Makes path hold exactly the length bytes. A regular file, or a name with nothing under it
// yet, gets a new file in the same folder that is complete and flushed to disk before it takes
// the name, keeping the owner, group, permission bits and extended attributes of the file it
// replaces where the system allows. A symbolic link has the file it points to replaced, and only
// when the system lets the process open the link for writing; a link to nothing is refused.
// Anything else but a folder (a device, a pipe) is opened for writing and written directly. On
// failure an existing file is left byte for byte as it was and no new file is left behind.
Result replace_file(const std::string& path, const std::uint8_t* bytes, std::size_t length);
