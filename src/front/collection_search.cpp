#include "front/collection_search.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "front/destination.hpp"
#include "image/wrapper.hpp"
#include "platform/folders.hpp"
#include "platform/path.hpp"
#include "platform/save.hpp"

namespace {

bool is_separator(char c)
{
    for (const char* s = path_separators(); *s != '\0'; ++s) {
        if (*s == c) return true;
    }
    return false;
}

std::string joined(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    return is_separator(folder.back()) ? folder + name : folder + "/" + name;
}

std::string base_name(const std::string& path)
{
    std::size_t end = path.size();
    while (end > 1 && is_separator(path[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !is_separator(path[start - 1])) --start;
    return path.substr(start, end - start);
}


// A name a folder's search takes: a kind's extension, in any case, optionally followed by a
// wrapper's suffix, after a name of its own; or a zip archive's suffix after a name.
bool image_name(const std::string& name)
{
    const Wrapper& wrapper = wrapper_for_name(name);
    const std::string image = unwrapped_name(name, wrapper);
    if (&wrapper == &zip_wrapper()) return !image.empty();
    const std::string extension = image_extension(image);
    return !extension.empty() && image.size() > extension.size();
}

using Identity = std::pair<std::uint64_t, std::uint64_t>;

Identity identity_key(const FileIdentity& identity) { return {identity.device, identity.inode}; }

// A name in a folder: the folder, who it is, and the name in it. Two hard links are two
// entries, and each is an image of its own.
using Entry = std::tuple<std::uint64_t, std::uint64_t, std::string>;

struct Search {
    const RunSettings* settings = nullptr;
    std::optional<Identity> into;  // the output folder, never searched
    std::set<Entry> entries;       // each entry once, however reached
    // The files reached by a path whose entry could not be told, and those reached at all:
    // such a path stands for every entry of its file.
    std::set<Identity> linked;
    std::set<Identity> files;
    std::set<Identity> folders;    // each folder once, so a loop of mounts ends
    std::map<std::string, std::map<std::string, EntryType>> listed;  // by folder given
    std::set<std::string> outputs;
    std::vector<Found>* found = nullptr;
    std::size_t passed_over = 0;  // files of a folder whose names no image takes
    std::vector<FoundFolder>* found_folders = nullptr;
};

// by_file: the path's entry is not known, and it is taken for every entry of the file.
void add_image(Search* search, const std::string& path, const std::string& below,
               const FileIdentity& identity, const Entry& entry, bool by_file,
               std::size_t folder = NO_FOLDER, const std::string& name = "")
{
    const Identity file = identity_key(identity);
    if (by_file) {
        if (!search->files.insert(file).second) return;
        search->linked.insert(file);
    } else {
        if (search->linked.count(file) != 0 || !search->entries.insert(entry).second) return;
        search->files.insert(file);
    }
    Found found;
    found.path = path;
    found.device = identity.device;
    found.inode = identity.inode;
    found.folder = folder;
    found.name = name;
    found.below = below;
    if (search->settings->into) {
        found.output = joined(*search->settings->into, below);
        if (!search->outputs.insert(found.output).second) found.output_taken = true;
    }
    search->found->push_back(std::move(found));
}

void add_failure(Search* search, const std::string& path, const Result& failure)
{
    Found found;
    found.path = path;
    found.failure = failure;
    search->found->push_back(std::move(found));
}

void add_skip(Search* search, const std::string& path, SkipReason reason)
{
    Found found;
    found.path = path;
    found.skipped = reason;
    search->found->push_back(std::move(found));
}

// A folder whose reading stopped part way fails in its own place, before the entries it gave,
// which are searched all the same. The folder is open as folders[index]; each folder below is
// opened from it, only if it is still the one its entry showed.
void search_folder(Search* search, const OpenFolder& open, std::size_t index,
                   const std::string& below)
{
    const std::string& folder = open.path;
    // Its entries are told apart by the folder's identity and their names.
    const FileIdentity folder_identity = (*search->found_folders)[index].identity;
    std::vector<FolderEntry> entries;
    if (const Result unread = read_open_folder(open, &entries)) {
        add_failure(search, unread->path, unread);
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    for (const FolderEntry& entry : entries) {
        const std::string path = joined(folder, entry.name);
        const std::string inner = below.empty() ? entry.name : below + "/" + entry.name;
        if (entry.failure) {
            // Only what the search would have taken or gone into fails: what might be an image,
            // or hold some.
            const EntryType type = entry.identity.type;
            if (image_name(entry.name) || type == EntryType::folder ||
                type == EntryType::unknown) {
                add_failure(search, path, entry.failure);
            }
            continue;
        }
        switch (entry.identity.type) {
        case EntryType::link:
            add_skip(search, path, SkipReason::symbolic_link);
            break;
        case EntryType::folder: {
            if (search->into == identity_key(entry.identity)) break;
            if (!search->folders.insert(identity_key(entry.identity)).second) break;
            OpenFolder inside;
            if (const Result failed = open_folder_below(open, entry.name, entry.identity, &inside)) {
                if (failed->reason == Reason::not_regular) {
                    add_skip(search, path, SkipReason::changed_since_found);
                } else {
                    add_failure(search, path, failed);
                }
                break;
            }
            inside.path = path;
            FoundFolder found;
            found.parent = index;
            found.name = entry.name;
            found.identity = entry.identity;
            (*search->found_folders).push_back(std::move(found));
            search_folder(search, inside, (*search->found_folders).size() - 1, inner);
            break;
        }
        case EntryType::file:
            if (image_name(entry.name)) {
                add_image(search, path, inner, entry.identity,
                          {folder_identity.device, folder_identity.inode, entry.name}, false,
                          index, entry.name);
            } else if (entry.name.rfind(TEMPORARY_NAME_PREFIX, 0) != 0) {
                // A new file another run is making here is not one of the user's files.
                ++search->passed_over;
            }
            break;
        case EntryType::other:
        case EntryType::unknown:
            break;
        }
    }
}

// The entry a path names: its folder, who that is, and the name in it. A last name that is a
// link names the entry the link leads to; false when that cannot be told.
bool entry_of(Search* search, const std::string& path, Entry* entry)
{
    std::string name = base_name(path);
    std::string folder = folder_of(path);
    if (folder.empty()) folder = ".";
    // The folder's listing says whether the name is a link; it is read once, however many of
    // its files are given.
    auto listed = search->listed.find(folder);
    if (listed == search->listed.end()) {
        std::vector<FolderEntry> entries;
        std::map<std::string, EntryType> types;
        discard(read_folder(folder, &entries));
        for (const FolderEntry& found : entries) types[found.name] = found.identity.type;
        listed = search->listed.emplace(folder, std::move(types)).first;
    }
    const auto type = listed->second.find(name);
    if (type == listed->second.end()) return false;
    if (type->second == EntryType::link) {
        Destination target;
        if (check_destination(path, &target) || !target.through_link) return false;
        folder = target.folder_path;
        name = base_name(target.name);
    } else if (type->second != EntryType::file) {
        return false;
    }
    FileIdentity folder_identity;
    if (identify_file(folder, &folder_identity)) return false;
    *entry = {folder_identity.device, folder_identity.inode, name};
    return true;
}

// A file given by name is an entry of a folder; one whose entry cannot be told stands for
// every entry of its file.
void add_given_image(Search* search, const std::string& source, const FileIdentity& identity)
{
    Entry entry;
    const bool told = entry_of(search, source, &entry);
    add_image(search, source, base_name(source), identity, entry, !told);
}

// Whether something stands under the output's name, looked at one name at a time below the
// folder, none followed: a link on the way, or one that cannot be looked at, is left for its
// image to meet.
bool output_present(const std::string& into, const std::string& below)
{
    const std::string separators = path_separators();
    std::string path = into;
    std::size_t at = 0;
    while (at < below.size()) {
        const std::size_t end = std::min(below.find_first_of(separators, at), below.size());
        if (end > at) {
            path = joined(path, below.substr(at, end - at));
            FileIdentity identity;
            if (identify_entry(path, &identity)) return false;
            const bool last = below.find_first_not_of(separators, end) == std::string::npos;
            if (last) return identity.type != EntryType::link;
            if (identity.type != EntryType::folder) return false;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace

std::string folder_of(const std::string& path)
{
    std::size_t end = path.size();
    while (end > 0 && !is_separator(path[end - 1])) --end;
    while (end > 1 && is_separator(path[end - 1])) --end;
    return path.substr(0, end);
}

std::vector<std::size_t> outputs_present(const std::string& into, const std::vector<Found>& found)
{
    std::vector<std::size_t> present;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Found& image = found[i];
        if (image.output.empty() || image.skipped || image.failure || image.output_taken) continue;
        if (output_present(into, image.below)) present.push_back(i);
    }
    return present;
}

std::vector<Found> find_images(const RunSettings& settings, std::vector<FoundFolder>* folders,
                               std::size_t* passed_over)
{
    std::vector<Found> found;
    Search search;
    search.settings = &settings;
    search.found = &found;
    search.found_folders = folders;
    FileIdentity into;
    if (settings.into && !identify_file(*settings.into, &into) && into.type == EntryType::folder) {
        search.into = identity_key(into);
    }
    for (const std::string& source : settings.sources) {
        FileIdentity identity;
        if (const Result failed = identify_file(source, &identity)) {
            Found missing;
            missing.path = source;
            missing.failure = failed;
            found.push_back(std::move(missing));
        } else if (identity.type != EntryType::folder) {
            add_given_image(&search, source, identity);
        } else if (search.into == identity_key(identity)) {
            Found output;
            output.path = source;
            output.skipped = SkipReason::output_folder;
            found.push_back(std::move(output));
        } else if (search.folders.insert(identity_key(identity)).second) {
            OpenFolder open;
            if (const Result failed = open_root_folder(source, Step::read_source, &open)) {
                add_failure(&search, source, failed);
                continue;
            }
            // Held here while the list grows below it, then in its place for the run.
            const std::size_t index = folders->size();
            folders->emplace_back();
            (*folders)[index].identity = identity;
            search_folder(&search, open, index, "");
            (*folders)[index].open = std::move(open);
        }
    }
    if (passed_over != nullptr) *passed_over = search.passed_over;
    return found;
}

Result reach_folder(const std::vector<FoundFolder>& folders, std::size_t index,
                    OpenFolder* folder)
{
    std::vector<std::size_t> way;  // from the folder up to below its root
    std::size_t root = index;
    while (!folders[root].open.handle.is_open() && folders[root].parent != NO_FOLDER) {
        way.push_back(root);
        root = folders[root].parent;
    }
    const OpenFolder* from = &folders[root].open;
    OpenFolder step;
    for (auto it = way.rbegin(); it != way.rend(); ++it) {
        OpenFolder next;
        if (const Result failed =
                open_folder_below(*from, folders[*it].name, folders[*it].identity, &next)) {
            return failed;
        }
        step = std::move(next);
        from = &step;
    }
    if (way.empty()) {
        // The root itself, which stays open for the run: a descriptor of the image's own.
        return open_folder_again(*from, folder);
    }
    *folder = std::move(step);
    return std::nullopt;
}
