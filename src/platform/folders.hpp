// Names and folders as a collection's search and the checks before a save see them. One
// implementation file per system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "platform/handle.hpp"
#include "platform/path.hpp"

// What is under a name (see PathPresence). Nothing is opened, so a pipe never blocks here. A
// failure to look (other than nothing being there) is Step::check_destination with the
// system's error.
Result path_presence(const std::string& path, PathPresence* presence);

// What a name is, as far as a collection's search cares; unknown when neither the folder's
// listing nor a look at the name says.
enum class EntryType { file, folder, link, other, unknown };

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

// identify_file with a final link not followed: a link is EntryType::link.
Result identify_entry(const std::string& path, FileIdentity* identity);

struct FolderEntry {
    std::string name;
    FileIdentity identity;  // a link itself, not followed
    // It could not be looked at (Step::read_source with the system's error): identity holds
    // only the type the folder's listing gives, or unknown.
    Result failure;
};

// The entries of a folder but "." and "..", in no order. Step::read_source with the system's
// error when it cannot be opened, or when its reading stops part way: the entries read before
// are given all the same. One entry that cannot be looked at fails alone (its failure).
Result read_folder(const std::string& path, std::vector<FolderEntry>* entries);

// Makes the folder and every missing folder on its way (Step::create_destination).
Result make_folders(const std::string& path);

// A folder held open, so that what is below it is reached from it without following a link:
// its descriptor (Windows names files by their whole path, and holds none) and its path, for
// the words and for the system that names by path.
struct OpenFolder {
    FileHandle handle;
    std::string path;
    bool flushable = true;  // opened for reading, as a flush needs
};

// Opens the folder under path, links followed on the way (a search's root, -into's folder as
// given): the system's error as step when it cannot be opened.
Result open_root_folder(const std::string& path, Step step, OpenFolder* folder);

// Opens the folder name inside parent without following a link, and only if it is the folder
// found (identity: device and file number): Reason::not_regular when the name now leads to a
// link, to no folder or to another folder; else the system's error (Step::read_source).
Result open_folder_below(const OpenFolder& parent, const std::string& name,
                         const FileIdentity& found, OpenFolder* folder);

// The folder held open, opened again with a descriptor of its own (the system's error,
// Step::read_source).
Result open_folder_again(const OpenFolder& folder, OpenFolder* again);

// read_folder over a folder held open, which stays open.
Result read_open_folder(const OpenFolder& folder, std::vector<FolderEntry>* entries);

// The folder name inside parent made where it is missing (Step::create_destination), then
// opened without following a link: Reason::link_in_destination, naming it, when it is a
// symbolic link. Where the name is no folder the save fails later with the system's error, as
// make_folders leaves it: folder->handle is not open then and *error holds it.
Result make_folder_below(const OpenFolder& parent, const std::string& name, OpenFolder* folder,
                         int* error);

// The path of name inside a folder, for the words.
std::string path_below(const std::string& folder, const std::string& name);
