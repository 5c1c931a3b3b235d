#include "front/art.hpp"
#include "front/command_line.hpp"

#include "platform/folders.hpp"
#include "platform/source.hpp"

#include <utility>

bool names_folder(const std::string& path)
{
    PathPresence presence = PathPresence::absent;
    return !path_presence(path, &presence) && presence == PathPresence::folder;
}

namespace {

using Problem = CommandLineProblem;

// The first of a collection's ways given, in the order they are checked; null for none.
const char* first_way(const RunSettings& settings)
{
    for (const auto& [given, word] : {std::pair{settings.in_place, "-inplace"},
                                      std::pair{settings.into.has_value(), "-into"},
                                      std::pair{settings.dry_run, "-dryrun"},
                                      std::pair{settings.list, "-list"}}) {
        if (given) return word;
    }
    return nullptr;
}

// A collection's -picture (with -into, -inplace or -dryrun) names the pictures' folder: a name
// that reads as one picture's file is refused, as is standard output.
std::optional<CommandLineError> check_collection_picture(const RunSettings& settings)
{
    const std::string& path = *settings.picture_path;
    if (path == STANDARD_STREAM || picture_named_format(path) != PictureFormat::by_name) {
        return CommandLineError{Problem::picture_not_folder, path};
    }
    if (settings.picture_scale == 0) return CommandLineError{Problem::scale_zero, ""};
    return std::nullopt;
}

std::optional<CommandLineError> check_collection(const RunSettings& settings)
{
    if (settings.sources.empty()) return CommandLineError{Problem::no_source, ""};
    // -picture draws every image of a collection that writes (or would write) them.
    const bool pictures = settings.picture_path && !settings.list &&
                          (settings.in_place || settings.into || settings.dry_run);
    RunSettings others = settings;
    if (pictures) others.picture_path.reset();
    const std::string single = single_image_option(others);
    if (!single.empty()) {
        // One source made a collection by a way of writing one: the clash is with that way.
        const char* way = first_way(settings);
        if (settings.sources.size() == 1 && way != nullptr) {
            return CommandLineError{Problem::one_image_with, single, way};
        }
        return CommandLineError{Problem::one_image_only, single};
    }
    const char* way = nullptr;
    for (const auto& [given, word] : {std::pair{settings.in_place, "-inplace"},
                                      std::pair{settings.into.has_value(), "-into"},
                                      std::pair{settings.dry_run, "-dryrun"},
                                      std::pair{settings.list, "-list"}}) {
        if (!given) continue;
        if (way != nullptr) return CommandLineError{Problem::options_together, way, word};
        way = word;
    }
    for (const std::string& source : settings.sources) {
        if (source == STANDARD_STREAM) {
            return CommandLineError{Problem::stream_in_collection, way != nullptr ? way : ""};
        }
    }
    if (pictures) return check_collection_picture(settings);
    return std::nullopt;
}

std::optional<CommandLineError> check_picture(const RunSettings& settings)
{
    if (!settings.picture_path) {
        if (settings.picture_option != nullptr) {
            return CommandLineError{Problem::picture_alone, settings.picture_option};
        }
        return std::nullopt;
    }
    if (settings.list) {
        return CommandLineError{Problem::options_apart, "-picture",
                                settings.screen ? "-screen" : "-list"};
    }
    if (settings.export_path) {
        return CommandLineError{Problem::options_apart, "-picture", "-export"};
    }
    if (settings.picture_scale == 0) return CommandLineError{Problem::scale_zero, ""};
    if (picture_format(settings) == PictureFormat::by_name) {
        return CommandLineError{Problem::picture_format_unknown, *settings.picture_path};
    }
    return std::nullopt;
}

}  // namespace

PictureFormat picture_format(const RunSettings& settings)
{
    if (settings.picture_format != PictureFormat::by_name || !settings.picture_path) {
        return settings.picture_format;
    }
    return picture_named_format(*settings.picture_path);
}

PictureFormat picture_named_format(const std::string& path)
{
    const auto ends_in = [&path](const char* suffix) {
        const std::string tail(suffix);
        if (path.size() <= tail.size()) return false;
        for (std::size_t i = 0; i < tail.size(); ++i) {
            const char c = path[path.size() - tail.size() + i];
            if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != tail[i]) return false;
        }
        return true;
    };
    if (ends_in(".png")) return PictureFormat::png;
    if (ends_in(".svg")) return PictureFormat::svg;
    return PictureFormat::by_name;
}

std::optional<CommandLineError> check_settings(const RunSettings& settings)
{
    if (const std::optional<CommandLineError> error = check_rules(settings.rules)) return error;
    if (is_collection(settings.mode)) return check_collection(settings);
    if (settings.json) return CommandLineError{Problem::json_alone, ""};
    if (!settings.source_path) return CommandLineError{Problem::no_source, ""};
    const bool from_input = *settings.source_path == STANDARD_STREAM;
    if (from_input) {
        if (settings.import_path && *settings.import_path == STANDARD_STREAM) {
            return CommandLineError{Problem::input_twice, ""};
        }
    } else if (Result failed = check_source_file(*settings.source_path)) {
        return CommandLineError{Problem::source_unreadable, "", "", std::move(failed)};
    }
    if (settings.export_path) {
        if (settings.dest_path) {
            return CommandLineError{Problem::export_with_destination, *settings.dest_path};
        }
        if (settings.list) return CommandLineError{Problem::options_apart, "-export", "-list"};
        if (settings.import_path) {
            return CommandLineError{Problem::options_apart, "-export",
                                    settings.art ? "-import-art" : "-import"};
        }
    }
    if (settings.lower_case && !settings.export_path && !settings.import_path) {
        return CommandLineError{Problem::lower_alone, ""};
    }
    if (settings.raw && !settings.screen) return CommandLineError{Problem::raw_alone, ""};
    if (settings.entries && !settings.export_path && !settings.import_path) {
        return CommandLineError{Problem::entries_alone, ""};
    }
    if (const std::optional<CommandLineError> error = check_art(settings)) return error;
    return check_picture(settings);
}
