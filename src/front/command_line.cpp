#include "front/command_line.hpp"

#include <cctype>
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

// A word made of a number alone: digits, or 0x and hexadecimal digits, after an optional sign.
bool whole_number(const std::string& word)
{
    std::size_t at = word.empty() || (word[0] != '+' && word[0] != '-') ? 0 : 1;
    bool hex = false;
    if (word.size() > at + 2 && word[at] == '0' && (word[at + 1] == 'x' || word[at + 1] == 'X')) {
        hex = true;
        at += 2;
    }
    if (at >= word.size()) return false;
    for (; at < word.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(word[at]);
        if (hex ? std::isxdigit(c) == 0 : std::isdigit(c) == 0) return false;
    }
    return true;
}

// In a collection every other word is a source, so a Koala option takes only a word that is
// a number whole: "-koala 100.d64" names an image.
std::string read_collection_number(const std::vector<std::string>& arguments,
                                   std::size_t* index, OptionValue* value)
{
    if (*index + 1 >= arguments.size() || !whole_number(arguments[*index + 1])) return "";
    return read_optional_number(arguments, index, value);
}

// Reads what the row's option takes after it, moving *index past what it used.
std::string read_argument(const OptionRow& row, const std::vector<std::string>& arguments,
                          std::size_t* index, bool collection, OptionValue* value)
{
    switch (row.argument) {
    case ArgumentKind::none:
        return "";
    case ArgumentKind::optional_number:
        if (collection) return read_collection_number(arguments, index, value);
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

bool is_collection(const std::vector<std::string>& arguments, FolderTest folder_test)
{
    bool list = false;
    std::vector<const std::string*> sources;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (const OptionRow* row = find_option(argument)) {
            if (row->screen != Screen::none) break;
            if (row->starts_collection) return true;
            if (row == find_option("-list")) list = true;
            const bool takes_next = row->argument == ArgumentKind::number ||
                                    row->argument == ArgumentKind::file ||
                                    row->argument == ArgumentKind::folder;
            const bool number_next = row->argument == ArgumentKind::optional_number &&
                                     index + 1 < arguments.size() &&
                                     whole_number(arguments[index + 1]);
            if (takes_next || number_next) ++index;
        } else if (argument.empty() || argument[0] != '-') {
            sources.push_back(&argument);
        }
    }
    // Only a listing asks what a source is, and only of one source alone.
    if (!list) return false;
    return sources.size() >= 2 ||
           (sources.size() == 1 && folder_test != nullptr && folder_test(*sources[0]));
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments,
                                     FolderTest folder_test)
{
    ParsedCommandLine parsed;
    RunSettings& settings = parsed.settings;
    settings.collection = is_collection(arguments, folder_test);

    for (std::size_t index = 0; index < arguments.size() && parsed.error.empty(); ++index) {
        const std::string& argument = arguments[index];
        if (const OptionRow* row = find_option(argument)) {
            if (row->screen != Screen::none) {
                parsed.screen = row->screen;
                break;
            }
            OptionValue value;
            parsed.error = read_argument(*row, arguments, &index, settings.collection, &value);
            if (parsed.error.empty()) row->set(&settings, value);
        } else if (!argument.empty() && argument[0] == '-') {
            parsed.error = text_unknown_option(argument);
        } else if (settings.collection) {
            settings.sources.push_back(argument);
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
