#include "front/collection_search.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "front/destination.hpp"
#include "image/wrapper.hpp"
#include "platform/folders.hpp"
#include "platform/path.hpp"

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
// wrapper's suffix, after a name of its own.
bool image_name(const std::string& name)
{
    const std::string image = unwrapped_name(name, wrapper_for_name(name));
    const std::string extension = image_extension(image);
    return !extension.empty() && image.size() > extension.size();
}

using Identity = std::pair<std::uint64_t, std::uint64_t>;

Identity identity_key(const FileIdentity& identity) { return {identity.device, identity.inode}; }

struct Search {
    const RunSettings* settings = nullptr;
    std::optional<Identity> into;  // the output folder, never searched
    std::set<Identity> files;      // each image once, however reached
    std::set<Identity> folders;    // each folder once, so a loop of mounts ends
    std::set<std::string> outputs;
    std::vector<Found>* found = nullptr;
};

void add_image(Search* search, const std::string& path, const std::string& below,
               const FileIdentity& identity)
{
    if (!search->files.insert(identity_key(identity)).second) return;
    Found found;
    found.path = path;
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

// A folder whose reading stopped part way fails in its own place, before the entries it gave,
// which are searched all the same.
void search_folder(Search* search, const std::string& folder, const std::string& below)
{
    std::vector<FolderEntry> entries;
    if (const Result unread = read_folder(folder, &entries)) {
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
        case EntryType::link: {
            Found found;
            found.path = path;
            found.skipped = SkipReason::symbolic_link;
            search->found->push_back(std::move(found));
            break;
        }
        case EntryType::folder:
            if (search->into == identity_key(entry.identity)) break;
            if (!search->folders.insert(identity_key(entry.identity)).second) break;
            search_folder(search, path, inner);
            break;
        case EntryType::file:
            if (image_name(entry.name)) add_image(search, path, inner, entry.identity);
            break;
        case EntryType::other:
        case EntryType::unknown:
            break;
        }
    }
}

}  // namespace

std::string folder_of(const std::string& path)
{
    std::size_t end = path.size();
    while (end > 0 && !is_separator(path[end - 1])) --end;
    while (end > 1 && is_separator(path[end - 1])) --end;
    return path.substr(0, end);
}

std::vector<Found> find_images(const RunSettings& settings)
{
    std::vector<Found> found;
    Search search;
    search.settings = &settings;
    search.found = &found;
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
            add_image(&search, source, base_name(source), identity);
        } else if (search.into == identity_key(identity)) {
            Found output;
            output.path = source;
            output.skipped = SkipReason::output_folder;
            found.push_back(std::move(output));
        } else if (search.folders.insert(identity_key(identity)).second) {
            search_folder(&search, source, "");
        }
    }
    return found;
}
