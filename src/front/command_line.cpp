#include "front/command_line.hpp"

#include <cstddef>

#include "front/number.hpp"
#include "front/options.hpp"
#include "front/texts.hpp"

namespace {

constexpr long MAX_CODE = 255;

// The number after a Koala option is optional: an argument that is no number is left for
// its own turn, but the range tests come first, so "-5" and "1541.d64" are still refused.
std::string read_optional_number(const std::vector<std::string>& arguments, std::size_t* index,
                                 OptionValue* value)
{
    if (*index + 1 >= arguments.size()) return "";
    const ParsedNumber number = parse_number(arguments[*index + 1]);
    if (number.value < 0) return text_negative_number();
    if (number.value > MAX_CODE) return text_number_too_high();
    if (number.used) {
        value->number = static_cast<int>(number.value);
        ++*index;
    }
    return "";
}

std::string read_required_number(const std::vector<std::string>& arguments, std::size_t* index,
                                 OptionValue* value)
{
    const std::string& option = arguments[*index];
    if (*index + 1 >= arguments.size()) return text_number_missing(option);
    ++*index;
    const ParsedNumber number = parse_number(arguments[*index]);
    if (number.value < 0) return text_negative_number();
    if (number.value > MAX_CODE) return text_number_too_high();
    if (!number.used) return text_not_a_number();
    value->number = static_cast<int>(number.value);
    return "";
}

std::string read_path(const std::vector<std::string>& arguments, std::size_t* index,
                      bool folder, OptionValue* value)
{
    if (*index + 1 >= arguments.size()) return text_path_missing(arguments[*index], folder);
    ++*index;
    value->path = arguments[*index];
    return "";
}

// Reads what the row's option takes after it, moving *index past what it used.
std::string read_argument(const OptionRow& row, const std::vector<std::string>& arguments,
                          std::size_t* index, OptionValue* value)
{
    switch (row.argument) {
    case ArgumentKind::none:
        return "";
    case ArgumentKind::optional_number:
        return read_optional_number(arguments, index, value);
    case ArgumentKind::number:
        return read_required_number(arguments, index, value);
    case ArgumentKind::file:
    case ArgumentKind::folder:
        return read_path(arguments, index, row.argument == ArgumentKind::folder, value);
    }
    return "";
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments)
{
    ParsedCommandLine parsed;
    RunSettings& settings = parsed.settings;

    for (std::size_t index = 0; index < arguments.size() && parsed.error.empty(); ++index) {
        const std::string& argument = arguments[index];
        if (const OptionRow* row = find_option(argument)) {
            if (row->screen != Screen::none) {
                parsed.screen = row->screen;
                break;
            }
            OptionValue value;
            parsed.error = read_argument(*row, arguments, &index, &value);
            if (parsed.error.empty()) row->set(&settings, value);
        } else if (!argument.empty() && argument[0] == '-') {
            parsed.error = text_unknown_option(argument);
        } else if (!settings.source_path) {
            settings.source_path = argument;
        } else if (!settings.dest_path) {
            settings.dest_path = argument;
        } else {
            parsed.error = text_unknown_parameter();
        }
    }
    return parsed;
}

std::optional<std::string> check_rules(const RewriteRules& rules)
{
    if ((rules.from_code == CODE_UNSET) != (rules.to_code == CODE_UNSET)) {
        return text_from_to_apart();
    }
    return std::nullopt;
}

std::string single_image_option(const RunSettings& settings)
{
    if (settings.export_path) return "-export";
    if (settings.import_path) return "-import";
    return "";
}
