// File services that differ between systems, built on open files rather than names: what a
// name was found to be is decided once, from a descriptor, and held to the end. Every failure
// comes back as a Result naming the step and the system's error. One implementation file per
// platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/failure.hpp"

// An open file, or a folder, of the system's; closed when it goes out of scope.
struct FileHandle {
    std::intptr_t value = -1;  // a descriptor, or a Windows handle

    FileHandle() = default;
    explicit FileHandle(std::intptr_t opened) : value(opened) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept : value(other.value) { other.value = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle();

    bool is_open() const { return value != -1; }
};

// What is under a name, a final symbolic link not followed: nothing, a folder (or a link to
// one), something else (a link included), or a link whose target is missing. Nothing is
// opened, so a pipe never blocks here. A failure to look (other than nothing being there) is
// Step::check_destination with the system's error.
enum class PathPresence { absent, present, folder, dangling_link };
Result path_presence(const std::string& path, PathPresence* presence);

// The characters that end a folder's name in a path: "/", and on Windows "\" as well.
const char* path_separators();

// The descriptor a name stands for when it names one of the process's own open descriptors
// ("/dev/stdout", "/dev/stderr", "/dev/fd/3"); -1 for any other name.
int own_descriptor(const std::string& path);

// Whether the descriptor is a pipe or a socket, whose reader can go away.
bool descriptor_is_pipe(int descriptor);

// Whether the name (a link followed) can be read: Reason::missing when nothing is there, the
// system's error when its type cannot be had or a regular file does not open for reading.
// Nothing that is no regular file is opened.
Result check_source_file(const std::string& path);

// ---- Finding the images of a collection ---------------------------------------------------

// What a name is, as far as a collection's search cares.
enum class EntryType { file, folder, link, other };

// What is under a name and who it is (device and file number), so that a file reached twice
// is told; the same is said of a folder.
struct FileIdentity {
    EntryType type = EntryType::other;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// A final link followed: Reason::missing when nothing is there, else the system's error, as
// Step::check_source.
Result identify_file(const std::string& path, FileIdentity* identity);

struct FolderEntry {
    std::string name;
    FileIdentity identity;  // a link itself, not followed
};

// The entries of a folder but "." and "..", in no order (Step::read_source with the system's
// error when it cannot be read).
Result read_folder(const std::string& path, std::vector<FolderEntry>* entries);

// Makes the folder and every missing folder on its way (Step::create_destination).
Result make_folders(const std::string& path);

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
// Reason::not_regular. Then takes an advisory lock that the tool's other runs wait for, and
// makes sure the name still leads to the locked file (another run may have replaced it
// meanwhile), opening it again when it does not.
Result open_source(const std::string& path, SourceFile* source);

// Reads length bytes at offset of the source: Reason::changed when the file ends before.
Result read_source_at(const SourceFile& source, std::uintmax_t offset, std::uint8_t* bytes,
                      std::size_t length);

// Reason::changed when the source's size or times differ from those it was opened with.
Result check_source_unchanged(const SourceFile& source);

// Lets go of the source before the new file takes the destination's name, where the system
// cannot rename over an open file (Windows); elsewhere the source stays open and locked.
void release_before_replace(SourceFile* source);

// The destination as found before the question, and held to: its folder opened once, and what
// was under its name then.
struct Destination {
    std::string path;  // as given, for the words
    PathPresence presence = PathPresence::absent;
    bool regular = false;  // a regular file (through a link, if it is one) to be replaced
    FileHandle folder;     // the folder of the file that is replaced or made
    std::string name;      // its name in that folder
    // The file found, when regular: who it is (device and file number), through a link or not.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool through_link = false;
    bool folder_flushable = true;  // the folder could be opened for reading, as a flush needs
    int folder_error = 0;  // the folder could not be opened: the save fails with this error
};

// Looks at the destination's name: its folder is opened and what is there is recorded.
// Failures: any error but "nothing there" (Step::check_destination), a regular file that the
// kernel would not let the tool replace (its permissions; another user's file in a sticky
// folder: Reason::sticky_folder), a link to nothing (Reason::dangling_link).
Result check_destination(const std::string& path, Destination* destination);

// A new file in the destination's folder, complete before it takes the destination's name.
struct NewFile {
    FileHandle file;
    bool unnamed = false;   // no name at all yet (Linux's O_TMPFILE)
    bool in_place = false;  // written under the destination's own name (no link or rename here)
    std::string temp_name;  // in the destination's folder, while it has one
    std::uintmax_t size = 0;  // the source's, copied whole
    bool finished = false;  // finish_copy has taken over the replaced file's owner and mode
};

// Makes the new file empty, to be written with write_copy_at and committed as a copy is.
Result create_new_file(const Destination& destination, NewFile* file);

// Makes the new file as a copy of the whole source: a clone where the file system shares
// blocks, else a copy in the kernel, else a plain copy. On failure nothing is left behind.
Result create_copy(const Destination& destination, const SourceFile& source, NewFile* copy);

// Makes the new file from length bytes in memory (a gzip image made anew), as create_copy
// makes it from the source. On failure nothing is left behind.
Result create_file_from_bytes(const Destination& destination, const std::uint8_t* bytes,
                              std::size_t length, NewFile* file);

// Reads and writes the copy where it stands, at offset.
Result read_copy_at(const NewFile& copy, const Destination& destination, std::uintmax_t offset,
                    std::uint8_t* bytes, std::size_t length);
Result write_copy_at(const NewFile& copy, const Destination& destination, std::uintmax_t offset,
                     const std::uint8_t* bytes, std::size_t length);

// Flushes the copy to disk and gives it the destination's name: where nothing was found, only
// if nothing has come there meanwhile (Reason::appeared); where a file was found, only in place
// of that same file (Reason::destination_changed). The folder is flushed after (a failure there
// is Step::flush_folder, the image being in place). On failure the copy is removed.
Result commit_copy(Destination* destination, NewFile* copy);

// Removes a copy that will not be committed.
void discard_copy(const Destination& destination, NewFile* copy);

// ---- Saves made durable together --------------------------------------------------------
// Many saves, one flush: each copy is written, then all are flushed at once, then each takes
// its name (name_flushed_copy, in the saves' own order), then their folders are flushed.

// A file system the saves of a batch write to, with the descriptor its flush goes through.
struct BatchFileSystem {
    std::uint64_t device = 0;
    FileHandle flush_through;  // opened before the batch's first write there
    bool flush_each = false;   // no flush of the whole file system here: each file's own
};

// The saves of one chunk of a collection, flushed together before any of them takes its name.
// Destinations may be noted from several threads at once.
struct SaveBatch {
    std::mutex lock;
    std::vector<BatchFileSystem> file_systems;
};

// Called after check_destination and before the destination's copy is written: the batch keeps
// one descriptor per file system, opened before any write to it, so that one flush through it
// reports every write error of the batch (a file system's flush reports only the errors seen
// since its descriptor was opened).
Result batch_note_destination(SaveBatch* batch, const Destination& destination);

// After the copy's last write and before batch_flush: a copy that replaces a file takes over
// its owner, mode and attributes (the file still being the one checked), so the flush covers
// them too. name_flushed_copy does it itself for a copy that did not come here. On failure the
// copy is removed.
Result finish_copy(const Destination& destination, NewFile* copy);

// Makes every copy durable: one flush per file system noted; each file's own flush where the
// file system has no flush of its own (FUSE, systems without one, Windows), and for a copy on a
// file system never noted. A copy no longer open (discarded) is passed over. Any failure is
// returned (Step::flush_destination, no path): no save can be told apart, so it fails the
// whole batch, whose copies are then discarded.
Result batch_flush(SaveBatch* batch, const std::vector<const NewFile*>& copies);

// commit_copy without its flushes: the flushed copy takes the destination's name with all of
// commit_copy's checks (no replacing where nothing was found, Reason::appeared; only the file
// found, Reason::destination_changed; the copy removed on failure). The folder is not flushed.
Result name_flushed_copy(Destination* destination, NewFile* copy);

// Flushes each distinct folder of the named saves once (Step::flush_folder, naming the first
// destination of a folder that failed); the images are in place all the same.
Result flush_folders(const std::vector<const Destination*>& destinations);

// Raises the soft limit of open files toward the hard one; returns how many descriptors the
// process may have open, so a collection sizes its chunks below it: each save holds its
// source's, its folder's and its copy's until it is named.
std::size_t raise_open_file_limit();

// Where an image is streamed to when no new file can take the name's place: one of the tool's
// own descriptors, or a device or a pipe under a name, opened for writing.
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
