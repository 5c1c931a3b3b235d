#include "front/command_line.hpp"

#include <cstddef>

#include "front/number.hpp"
#include "image/disk_image.hpp"

namespace {

constexpr long MAX_CODE = 255;

// The number after a Koala option is optional: an argument that is no number is left for
// its own turn, but the range tests come first, so "-5" and "1541.d64" are still refused.
std::string read_optional_number(const std::vector<std::string>& arguments, std::size_t* index,
                                 RewriteRules* rules)
{
    if (*index + 1 >= arguments.size()) return "";
    const ParsedNumber number = parse_number(arguments[*index + 1]);
    if (number.value < 0) return "ERROR: No negativ numbers allowed.";
    if (number.value > MAX_CODE) return "ERROR: Number too high.";
    if (number.used) {
        rules->koala_alt = static_cast<std::uint8_t>(number.value);
        ++*index;
    }
    return "";
}

std::string read_required_number(const std::vector<std::string>& arguments, std::size_t* index,
                                 const std::string& option, int* code)
{
    if (*index + 1 >= arguments.size()) return "ERROR: Integer after " + option + " missing.";
    ++*index;
    const ParsedNumber number = parse_number(arguments[*index]);
    if (number.value < 0) return "ERROR: No negativ numbers allowed.";
    if (number.value > MAX_CODE) return "ERROR: Number too high.";
    if (!number.used) return "ERROR: Not a number.";
    *code = static_cast<int>(number.value);
    return "";
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments)
{
    ParsedCommandLine parsed;
    RunSettings& settings = parsed.settings;
    RewriteRules& rules = settings.rules;

    for (std::size_t index = 0; index < arguments.size() && parsed.error.empty(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "-koala") {
            rules.to_koala = true;
            rules.from_koala = true;
            parsed.error = read_optional_number(arguments, &index, &rules);
        } else if (argument == "-tokoala") {
            rules.to_koala = true;
            parsed.error = read_optional_number(arguments, &index, &rules);
        } else if (argument == "-fromkoala") {
            rules.from_koala = true;
            parsed.error = read_optional_number(arguments, &index, &rules);
        } else if (argument == "-nice") {
            rules.nice = true;
        } else if (argument == "-from") {
            parsed.error = read_required_number(arguments, &index, argument, &rules.from_code);
            rules.replace = true;
        } else if (argument == "-to") {
            parsed.error = read_required_number(arguments, &index, argument, &rules.to_code);
            rules.replace = true;
        } else if (argument == "-onlyfirst") {
            rules.only_first = true;
        } else if (argument == "-examples") {
            parsed.screen = Screen::examples;
            break;
        } else if (argument == "-petscii") {
            parsed.screen = Screen::petscii;
            break;
        } else if (argument == "-h" || argument == "-help" || argument == "--help") {
            parsed.screen = Screen::help;
            break;
        } else if (argument == "--version" || argument == "-version") {
            parsed.screen = Screen::version;
            break;
        } else if (argument == "-list") {
            settings.list = true;
        } else if (!argument.empty() && argument[0] == '-') {
            parsed.error = "ERROR: Unknown option '" + argument + "'.";
        } else if (!settings.source_path) {
            settings.source_path = argument;
        } else if (!settings.dest_path) {
            settings.dest_path = argument;
        } else {
            parsed.error = "ERROR: Unknown parameter!";
        }
    }
    return parsed;
}

std::optional<std::string> check_settings(const RunSettings& settings)
{
    const RewriteRules& rules = settings.rules;
    if ((rules.from_code == CODE_UNSET) != (rules.to_code == CODE_UNSET)) {
        return "ERROR: -to and -from must be set together.";
    }
    if (!settings.source_path) return "ERROR: Source file not given.";
    const SourceCheck source = check_source(*settings.source_path);
    if (source.access == SourceAccess::missing) {
        return "ERROR: File '" + *settings.source_path + "' not found.";
    }
    if (source.access == SourceAccess::unreadable) {
        return "ERROR: File '" + *settings.source_path +
               "' cannot be read: " + source.reason.message() + ".";
    }
    if (settings.list && settings.dest_path) {
        return "ERROR: -list writes no file; remove the destination '" + *settings.dest_path +
               "'.";
    }
    return std::nullopt;
}
