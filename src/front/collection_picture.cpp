#include "front/collection_picture.hpp"

#include <cstdint>
#include <vector>

#include "front/c64_picture.hpp"
#include "front/c64_screen.hpp"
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

const char* extension(const RunSettings& settings)
{
    return collection_picture_format(settings) == PictureFormat::svg ? ".svg" : ".png";
}

// The names of the folders on the way and the file's, the extension added to the last.
std::vector<std::string> names_below(const std::string& below, const char* ext)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= below.size()) {
        std::size_t end = start;
        while (end < below.size() && !is_separator(below[end])) ++end;
        if (end > start) names.push_back(below.substr(start, end - start));
        start = end + 1;
    }
    if (!names.empty()) names.back() += ext;
    return names;
}

Result open_picture_folder(const RunSettings& settings, PictureFolder* folder,
                           OpenFolder* again)
{
    const std::lock_guard<std::mutex> held(folder->lock);
    if (!folder->opened) {
        const std::string& path = *settings.picture_path;
        if (const Result failed = make_folders(path)) return failed;
        if (const Result failed = open_root_folder(path, Step::create_destination, &folder->open)) {
            return failed;
        }
        folder->opened = true;
    }
    return open_folder_again(folder->open, again);
}

}  // namespace

PictureFormat collection_picture_format(const RunSettings& settings)
{
    return settings.picture_format == PictureFormat::svg ? PictureFormat::svg
                                                         : PictureFormat::png;
}

std::string draw_collection_picture(const RunSettings& settings, const DiskImage& image,
                                    const RewritePlan& plan)
{
    const C64Screen screen = list_screen(directory_program(image, plan.directory));
    PictureSettings drawn;
    drawn.scale = static_cast<std::size_t>(settings.picture_scale);
    drawn.border = static_cast<std::size_t>(settings.picture_border);
    drawn.both = settings.picture_both;
    return collection_picture_format(settings) == PictureFormat::svg
               ? render_picture_svg(screen, drawn)
               : render_picture_png(screen, drawn);
}

std::string collection_picture_path(const RunSettings& settings, const std::string& below)
{
    const std::string& folder = *settings.picture_path;
    const std::string path = folder.empty() || is_separator(folder.back())
                                 ? folder + below
                                 : folder + "/" + below;
    return path + extension(settings);
}

Result write_collection_picture(const RunSettings& settings, PictureFolder* root,
                                const std::string& below, const void* owner,
                                const std::string& picture, bool* taken, bool* exists)
{
    *taken = false;
    *exists = false;
    const std::string path = collection_picture_path(settings, below);
    const std::vector<std::string> names = names_below(below, extension(settings));
    if (names.empty()) return reason_failure(Step::create_destination, path, Reason::is_folder);
    bool again = false;
    {
        const std::lock_guard<std::mutex> held(root->lock);
        const auto claim = root->owners.find(below);
        if (claim == root->owners.end() || claim->second != owner) {
            *taken = true;
            return std::nullopt;
        }
        again = root->written.count(below) != 0;
    }
    OpenFolder folder;
    if (const Result failed = open_picture_folder(settings, root, &folder)) return failed;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        OpenFolder inside;
        int error = 0;
        if (const Result failed = make_folder_below(folder, names[i], &inside, &error)) {
            return failed;
        }
        if (error != 0) return system_failure(Step::create_destination, path, error);
        folder = std::move(inside);
    }
    Destination destination;
    if (const Result failed = check_destination_in(std::move(folder), names.back(), path,
                                                   &destination)) {
        return failed;
    }
    if (destination.presence != PathPresence::absent) {
        if (!settings.yes && !again) {
            *exists = true;
            return std::nullopt;
        }
        if (!destination.regular) {
            const Reason reason = destination.presence == PathPresence::folder
                                      ? Reason::is_folder
                                      : Reason::not_regular;
            return reason_failure(Step::create_destination, path, reason);
        }
    }
    NewFile file;
    if (const Result failed = create_new_file(destination, &file)) return failed;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(picture.data());
    if (const Result failed = write_copy_at(file, destination, 0, bytes, picture.size())) {
        discard_copy(destination, &file);
        return failed;
    }
    if (const Result failed = commit_copy(&destination, &file)) return failed;
    const std::lock_guard<std::mutex> held(root->lock);
    root->written.insert(below);
    return std::nullopt;
}

void claim_collection_picture(PictureFolder* folder, const std::string& below, const void* owner)
{
    folder->owners.emplace(below, owner);
}
