// The source of a command: found readable, opened without ever blocking on a pipe or opening
// a device, locked against the tool's other runs, and watched for a change by another program.
// One implementation file per system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/failure.hpp"
#include "platform/folders.hpp"
#include "platform/handle.hpp"

// Whether the name (a link followed) can be read: Reason::missing when nothing is there, the
// system's error when its type cannot be had or a regular file does not open for reading.
// Nothing that is no regular file is opened.
Result check_source_file(const std::string& path);

// The source of a command, open for reading and locked against the tool's other runs on it.
struct SourceFile {
    FileHandle file;
    std::string path;
    std::uintmax_t size = 0;
    // What tells a change by another program while it is read: the size and the times of the
    // last change of its bytes and of its status, to the nanosecond where the system keeps them.
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
};

// Opens the file under path for reading without ever opening a pipe or a device: what it is
// is decided from a descriptor that cannot block, and anything but a regular file is
// Reason::not_regular. Then takes an advisory lock against the tool's other runs without ever
// waiting for it (Reason::locked when another run holds it), and makes sure the name still
// leads to the locked file (another run may have replaced it meanwhile), opening it again when
// it does not.
Result open_source(const std::string& path, SourceFile* source);

// open_source for a file a collection's search found in folder under name: the name is never
// followed, so a link (or anything that is no regular file by now) is Reason::not_regular,
// and nothing else is opened; a regular file is taken whoever it is, since another run's
// rename gives the name a new file. path is for the words.
Result open_source_in(const OpenFolder& folder, const std::string& name, const std::string& path,
                      SourceFile* source);

// Reads length bytes at offset of the source: Reason::changed when the file ends before.
Result read_source_at(const SourceFile& source, std::uintmax_t offset, std::uint8_t* bytes,
                      std::size_t length);

// Reason::changed when the source's size or times differ from those it was opened with.
Result check_source_unchanged(const SourceFile& source);

// Lets go of the source before the new file takes the destination's name, where the system
// cannot rename over an open file (Windows); elsewhere the source stays open and locked.
void release_before_replace(SourceFile* source);
