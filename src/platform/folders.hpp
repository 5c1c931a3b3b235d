// Names and folders as a collection's search and the checks before a save see them. One
// implementation file per system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.hpp"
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
