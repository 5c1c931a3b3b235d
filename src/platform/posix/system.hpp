// What the POSIX files of the platform share: descriptors read and written at an offset, the
// signals held back while the handlers' state changes, and the table of temporary names an
// ending signal removes. Only the platform's POSIX files include this.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <termios.h>

#include "platform/handle.hpp"

inline int fd_of(const FileHandle& handle) { return static_cast<int>(handle.value); }

// A name with nothing under it: no such file, or a folder on its way that is a file (the save
// then says so, as it says a missing folder).
inline bool nothing_there(int error) { return error == ENOENT || error == ENOTDIR; }

// Whether a descriptor can be reopened, or named, by its link in /proc/self/fd.
bool proc_fd_available();

// read_at's answer when the file ends before length bytes.
constexpr int FILE_ENDED = -1;

// Reads length bytes at offset: 0, FILE_ENDED, or the system's error.
int read_at(int fd, std::uintmax_t offset, std::uint8_t* bytes, std::size_t length);

// Writes length bytes at offset: 0, or the system's error (EIO for a write that wrote nothing).
int write_at(int fd, std::uintmax_t offset, const std::uint8_t* bytes, std::size_t length);

enum class CopyFailure { none, reading, source_ended, writing };

// Copies the whole of from into to: a clone of its blocks where the file system can share
// them, else a copy inside the kernel, else through a buffer, which also tells which side a
// failure was on (the kernel's copy cannot). *error is the system's, 0 when the source ended.
CopyFailure copy_contents(int from, int to, std::uintmax_t size, int* error,
                          bool* cloned = nullptr);

// ---- The signals (signals.cpp) -------------------------------------------------------------

// Holds back the signals the tool handles in this thread; returns the mask before. Holds nest:
// one within another changes nothing, and its release leaves the signals held.
sigset_t hold_signals();

// Puts the mask back, errno left as it was (the outermost hold's release only).
void release_signals(const sigset_t& before);

// While a key is read, a signal puts the terminal back to before and a stop and continue make
// it raw again: sets raw and tells the handlers so. False when the terminal was not set.
bool enter_key_mode(const termios& before, const termios& raw);

// The key read: the terminal back to before, the handlers told.
void leave_key_mode();

// ---- The temporary names an ending signal removes (temp_files.cpp) ------------------------

// A temporary name changing hands: the handled signals held in this thread, and the name's
// slot (none when the table is full or the name unknown) marked as changing, so that a handler
// in another thread waits until the change is made.
struct TempSlot;
struct TempChange {
    sigset_t before;
    TempSlot* slot = nullptr;
};

// Before a file is made under name in folder: a free slot taken for it.
TempChange begin_new_temp(int folder, const std::string& name);

// Before the file under name in folder is renamed, linked or removed: its slot found.
TempChange begin_temp_change(int folder, const std::string& name);

// Whether the tool's file still has the name once the change is made; errno is kept.
void end_temp_change(const TempChange& change, bool still_named);

// Makes a file under a new temporary name in the folder, which the handler may remove from the
// moment it has the name; *error is the system's when none could be made.
FileHandle create_temp_file(int folder, mode_t mode, std::string* name, int* error);

// Gives an unnamed file a name in the folder: 0, or the system's error (EEXIST when the name is
// taken).
int link_unnamed(int fd, int folder, const std::string& name);

// Gives an unnamed file a new temporary name, for the handler to remove until the rename: 0, or
// the system's error.
int link_unnamed_temp(int fd, int folder, std::string* name);

// From a handler: every temporary file still named removed, and no new one made from now on.
// Only async-signal-safe calls.
void remove_temp_files_in_handler();
