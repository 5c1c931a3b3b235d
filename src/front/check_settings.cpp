#include "front/command_line.hpp"

#include "front/texts.hpp"
#include "platform/files.hpp"

std::optional<std::string> check_settings(const RunSettings& settings)
{
    if (const std::optional<std::string> error = check_rules(settings.rules)) return error;
    if (!settings.source_path) return text_no_source();
    if (const Result failed = check_source_file(*settings.source_path)) {
        return failure_text(*failed);
    }
    if (settings.export_path) {
        if (settings.dest_path) return text_export_with_destination(*settings.dest_path);
        if (settings.list) return text_options_apart("-export", "-list");
        if (settings.import_path) return text_options_apart("-export", "-import");
    }
    if (settings.list && settings.dest_path) {
        return text_list_with_destination(*settings.dest_path);
    }
    if (settings.lower_case && !settings.export_path && !settings.import_path) {
        return text_lower_alone();
    }
    return std::nullopt;
}
