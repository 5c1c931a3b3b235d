#include "front/command_line.hpp"

#include "front/texts.hpp"
#include "platform/folders.hpp"
#include "platform/source.hpp"

#include <utility>

bool names_folder(const std::string& path)
{
    PathPresence presence = PathPresence::absent;
    return !path_presence(path, &presence) && presence == PathPresence::folder;
}

namespace {

std::optional<std::string> check_collection(const RunSettings& settings)
{
    if (settings.sources.empty()) return text_no_source();
    const std::string single = single_image_option(settings);
    if (!single.empty()) return text_one_image_only(single);
    const char* way = nullptr;
    for (const auto& [given, word] : {std::pair{settings.in_place, "-inplace"},
                                      std::pair{settings.into.has_value(), "-into"},
                                      std::pair{settings.dry_run, "-dryrun"},
                                      std::pair{settings.list, "-list"}}) {
        if (!given) continue;
        if (way != nullptr) return text_options_together(way, word);
        way = word;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_settings(const RunSettings& settings)
{
    if (const std::optional<std::string> error = check_rules(settings.rules)) return error;
    if (is_collection(settings.mode)) return check_collection(settings);
    if (settings.json) return text_json_alone();
    if (!settings.source_path) return text_no_source();
    if (const Result failed = check_source_file(*settings.source_path)) {
        return failure_text(*failed);
    }
    if (settings.export_path) {
        if (settings.dest_path) return text_export_with_destination(*settings.dest_path);
        if (settings.list) return text_options_apart("-export", "-list");
        if (settings.import_path) return text_options_apart("-export", "-import");
    }
    if (settings.lower_case && !settings.export_path && !settings.import_path) {
        return text_lower_alone();
    }
    return std::nullopt;
}
