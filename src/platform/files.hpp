// File services that differ between systems: naming a path to std::filesystem, what is under
// a name, and replacing a file's contents so that a failure at any step leaves the old file as
// it was. One implementation file per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// The path a name from the command line stands for: std::filesystem on Windows does not read
// narrow text in the code page that argv and fopen use.
std::filesystem::path file_path(const std::string& path);

// What is under a name, a final symbolic link not followed: nothing, something (a link
// included), or a link whose target is missing. Nothing is opened, so a pipe never blocks here.
enum class PathPresence { absent, present, dangling_link };
PathPresence path_presence(const std::string& path);

// The descriptor a name stands for when it names one of the process's own open descriptors
// ("/dev/stdout", "/dev/stderr", "/dev/fd/3"); -1 for any other name.
int own_descriptor(const std::string& path);

// Writes the length bytes at bytes to an open descriptor, at its offset and in its mode
// (append included); true when all were written.
bool write_descriptor(int descriptor, const std::uint8_t* bytes, std::size_t length);

// Makes path hold exactly the length bytes at bytes; true on success. A regular file, or a
// name with nothing under it yet, gets a new file in the same folder that is complete and
// flushed to disk before it takes the name, keeping the owner, group, permission bits and
// extended attributes of the file it replaces where the system allows. A symbolic link has the
// file it points to replaced, and only when the system lets the process open the link for
// writing; a link to nothing is refused. Anything else but a folder (a device, a pipe) is
// opened for writing and written directly. On failure an existing file is left byte for byte as
// it was, no new file is left behind, and false is returned.
bool replace_file(const std::string& path, const std::uint8_t* bytes, std::size_t length);
