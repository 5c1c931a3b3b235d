// A save: the destination looked at once before the question and held to, a new file made
// complete in its folder, then given the destination's name only in place of what was found
// there. save.cpp orders the steps; each system's save files do them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/failure.hpp"
#include "platform/folders.hpp"
#include "platform/handle.hpp"
#include "platform/path.hpp"
#include "platform/source.hpp"

// How the name of a new file begins while it is made beside its destination (the rest is the
// system's own); another run's such files are no one's images.
constexpr const char* TEMPORARY_NAME_PREFIX = ".namswap-";

// The destination as found before the question, and held to: its folder opened once, and what
// was under its name then.
struct Destination {
    std::string path;  // as given, for the words
    PathPresence presence = PathPresence::absent;
    bool regular = false;  // a regular file (through a link, if it is one) to be replaced
    FileHandle folder;     // the folder of the file that is replaced or made
    std::string name;      // its name in that folder
    // That folder's path, for the words: as given ("." where the path names none), or the
    // folder a link leads to, resolved.
    std::string folder_path;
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

// check_destination for a name inside a folder held open (an image's own folder found by the
// search, or one below -into's), which the destination takes over: the name is never
// followed, and a symbolic link under it is Reason::link_in_destination.
Result check_destination_in(OpenFolder folder, const std::string& name, const std::string& path,
                            Destination* destination);

// A new file in the destination's folder, complete before it takes the destination's name.
struct NewFile {
    FileHandle file;
    bool unnamed = false;   // no name at all yet (Linux's O_TMPFILE)
    bool in_place = false;  // written under the destination's own name (no link or rename here)
    std::string temp_name;  // in the destination's folder, while it has one
    std::uintmax_t size = 0;  // the source's, copied whole
    bool finished = false;  // finish_copy has taken over the replaced file's owner and mode
    // A clone shares the source's blocks, and a write of part of one makes the file system
    // read it back: write_copy_at fills each write out to whole blocks of block bytes from the
    // source's descriptor fill_from (its pages read already), where one is set.
    int fill_from = -1;
    std::size_t block = 0;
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
// is Step::flush_folder, the image being in place), also when a file stays behind under a
// temporary name, which is the failure then. On failure the copy is removed.
Result commit_copy(Destination* destination, NewFile* copy);

// Removes a copy that will not be committed.
void discard_copy(const Destination& destination, NewFile* copy);

// Gives the copy, once written, the source's times of last access and last change, as cp -p
// does; where that cannot be done the copy keeps the time it was made at.
void keep_source_times(const NewFile& copy, const SourceFile& source);

// Whether a save that failed so has given the new file the destination's name all the same:
// its folder could not be flushed, or a file stays under a temporary name beside it
// (Reason::old_image_left, Reason::temp_file_left).
bool named_all_the_same(const Failure& failure);

// Whether a save failed for want of room where it was written (a full file system, a spent
// quota), which the same save made with fewer others beside it may not meet.
bool lacks_room(const Failure& failure);
