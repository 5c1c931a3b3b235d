// File services that differ between systems: naming a path to std::filesystem, and replacing
// a file's contents so that a failure at any step leaves the old file as it was. One
// implementation file per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// The path a name from the command line stands for: std::filesystem on Windows does not read
// narrow text in the code page that argv and fopen use.
std::filesystem::path file_path(const std::string& path);

// Makes path hold exactly the length bytes at bytes; true on success. A regular file, or a
// path that names nothing yet, gets a new file in the same folder that is flushed to disk and
// then moved over it, keeping the permission bits of the file it replaces. A symbolic link
// has the file it points to replaced, not the link. A path that is neither a regular file nor
// a folder (a device, a pipe) is written directly. On failure the new file is removed, an
// existing file is left byte for byte as it was, and false is returned; a file the user may
// not write (read-only) is refused rather than replaced.
bool replace_file(const std::string& path, const std::uint8_t* bytes, std::size_t length);
