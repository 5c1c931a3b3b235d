#include "front/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "front/art.hpp"
#include "front/number.hpp"
#include "front/options.hpp"
#include "front/texts.hpp"

namespace {

using Refusal = std::optional<CommandLineError>;

Refusal refusal(CommandLineProblem problem, const std::string& word = "")
{
    return CommandLineError{problem, word};
}

// A number read, or what is wrong with it: the range tests come before whether it is one.
Refusal out_of_range(const ParsedNumber& number, long most = MOST_CODE)
{
    if (number.value < 0) return refusal(CommandLineProblem::negative_number);
    if (number.value > most) return refusal(CommandLineProblem::number_too_high);
    return std::nullopt;
}

// The number after a Koala option is optional: an argument that is no number is left for
// its own turn, but the range tests come first, so "-5" and "1541.d64" are still refused.
Refusal read_optional_number(const std::vector<std::string>& arguments, std::size_t* index,
                             OptionValue* value)
{
    if (*index + 1 >= arguments.size()) return std::nullopt;
    const ParsedNumber number = parse_number(arguments[*index + 1]);
    if (Refusal refused = out_of_range(number)) return refused;
    if (number.used) {
        value->number = static_cast<int>(number.value);
        ++*index;
    }
    return std::nullopt;
}

Refusal read_required_number(const std::vector<std::string>& arguments, std::size_t* index,
                             long most, OptionValue* value)
{
    const std::string& option = arguments[*index];
    if (*index + 1 >= arguments.size()) {
        return refusal(CommandLineProblem::number_missing, option);
    }
    ++*index;
    const ParsedNumber number = parse_number(arguments[*index]);
    if (Refusal refused = out_of_range(number, most)) return refused;
    if (!number.used) return refusal(CommandLineProblem::not_a_number);
    value->number = static_cast<int>(number.value);
    return std::nullopt;
}

Refusal read_path(const std::vector<std::string>& arguments, std::size_t* index, bool folder,
                  OptionValue* value)
{
    if (*index + 1 >= arguments.size()) {
        return refusal(folder ? CommandLineProblem::folder_name_missing
                              : CommandLineProblem::file_name_missing,
                       arguments[*index]);
    }
    ++*index;
    value->path = arguments[*index];
    return std::nullopt;
}

// "<from>=<to>[,<from>=<to>...]", each number read as -from reads it, with its range tests.
Refusal read_code_map(const std::vector<std::string>& arguments, std::size_t* index,
                      OptionValue* value)
{
    if (*index + 1 >= arguments.size()) return refusal(CommandLineProblem::map_missing);
    ++*index;
    const std::string& word = arguments[*index];
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(word.find(',', start), word.size());
        const std::string pair = word.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == pair.size()) {
            return refusal(CommandLineProblem::map_malformed, word);
        }
        const ParsedNumber from = parse_number(pair.substr(0, equals));
        const ParsedNumber to = parse_number(pair.substr(equals + 1));
        for (const ParsedNumber& number : {from, to}) {
            if (Refusal refused = out_of_range(number)) return refused;
            if (!number.used) return refusal(CommandLineProblem::not_a_number);
        }
        value->pairs.push_back(
            {static_cast<std::uint8_t>(from.value), static_cast<std::uint8_t>(to.value)});
        if (end == word.size()) return std::nullopt;
        start = end + 1;
    }
}

// One of the row's choices, as its index.
Refusal read_choice(const OptionRow& row, const std::vector<std::string>& arguments,
                    std::size_t* index, OptionValue* value)
{
    const std::string& option = arguments[*index];
    if (*index + 1 >= arguments.size()) {
        return refusal(CommandLineProblem::choice_missing, option);
    }
    ++*index;
    for (std::size_t choice = 0; choice < row.choices.size(); ++choice) {
        if (row.choices[choice] != nullptr && arguments[*index] == row.choices[choice]) {
            value->number = static_cast<int>(choice);
            return std::nullopt;
        }
    }
    return CommandLineError{CommandLineProblem::unknown_choice, option, arguments[*index]};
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
bool collection_takes_number(const std::vector<std::string>& arguments, std::size_t index)
{
    return index + 1 < arguments.size() && whole_number(arguments[index + 1]);
}

// Reads what the row's option takes after it, moving *index past what it used.
Refusal read_argument(const OptionRow& row, const std::vector<std::string>& arguments,
                      std::size_t* index, bool collection, OptionValue* value)
{
    switch (row.argument) {
    case ArgumentKind::none:
        return std::nullopt;
    case ArgumentKind::optional_number:
        if (collection && !collection_takes_number(arguments, *index)) return std::nullopt;
        return read_optional_number(arguments, index, value);
    case ArgumentKind::number:
        return read_required_number(arguments, index, row.most, value);
    case ArgumentKind::file:
    case ArgumentKind::folder:
        return read_path(arguments, index, row.argument == ArgumentKind::folder, value);
    case ArgumentKind::code_map:
        return read_code_map(arguments, index, value);
    case ArgumentKind::choice:
        return read_choice(row, arguments, index, value);
    }
    return std::nullopt;
}

// "-" alone stands for standard input or output, as a path would.
bool is_word(const std::string& argument)
{
    return argument.empty() || argument[0] != '-' || argument == STANDARD_STREAM;
}

// What the mode is chosen from: the modes the options before any screen select, and the words
// that are no option, read as a collection reads them (an unknown option is no word).
struct Outline {
    std::vector<Mode> selected;
    std::vector<const std::string*> words;
    std::vector<const OptionRow*> options;
};

Outline outline(const std::vector<std::string>& arguments)
{
    Outline found;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (const OptionRow* row = find_option(argument)) {
            if (row->screen != Screen::none) break;
            found.selected.push_back(row->mode);
            found.options.push_back(row);
            if (takes_argument(*row) || (row->argument == ArgumentKind::optional_number &&
                                         collection_takes_number(arguments, index))) {
                ++index;
            }
        } else if (is_word(argument)) {
            found.words.push_back(&argument);
        }
    }
    return found;
}

// Whether the option that widens the mode of one image is given, the words are too many for it,
// or its first names a folder; the folder is asked about only where the rest leaves the answer
// open.
bool widens(const ModeRow& row, const Outline& found, FolderTest folder_test)
{
    if (row.widened_by != nullptr &&
        std::any_of(found.options.begin(), found.options.end(), [&row](const OptionRow* given) {
            return std::strcmp(given->words[0], row.widened_by) == 0;
        })) {
        return true;
    }
    if (found.words.size() > row.words) return true;
    return !found.words.empty() && folder_test != nullptr && folder_test(*found.words[0]);
}

// The first mode in the table's order that an option selects, or that a mode selected widens
// to; each mode selected is asked once whether it widens, and only when no mode before its
// wider one is selected.
Mode choose_mode(const Outline& found, FolderTest folder_test)
{
    const auto selected = [&](Mode mode) {
        return std::find(found.selected.begin(), found.selected.end(), mode) !=
               found.selected.end();
    };
    for (const ModeRow* row = mode_rows_begin(); row != mode_rows_end(); ++row) {
        if (selected(row->mode)) return row->mode;
        for (const ModeRow* narrow = mode_rows_begin(); narrow != mode_rows_end(); ++narrow) {
            if (narrow->wider == row->mode && selected(narrow->mode) &&
                widens(*narrow, found, folder_test)) {
                return row->mode;
            }
        }
    }
    return Mode::run;
}

}  // namespace

bool is_collection(Mode mode) { return mode_row(mode).collection; }

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments,
                                     FolderTest folder_test)
{
    ParsedCommandLine parsed;
    RunSettings& settings = parsed.settings;
    settings.mode = choose_mode(outline(arguments), folder_test);
    const ModeRow& grammar = mode_row(settings.mode);
    std::optional<std::string>* const single_words[] = {&settings.source_path,
                                                        &settings.dest_path};
    std::size_t words = 0;

    for (std::size_t index = 0; index < arguments.size() && !parsed.error; ++index) {
        const std::string& argument = arguments[index];
        if (const OptionRow* row = find_option(argument)) {
            if (row->screen != Screen::none) {
                parsed.screen = row->screen;
                settings.mode = Mode::screen;
                break;
            }
            OptionValue value;
            parsed.error = read_argument(*row, arguments, &index, grammar.collection, &value);
            if (!parsed.error) row->set(&settings, value);
        } else if (!is_word(argument)) {
            parsed.error = refusal(CommandLineProblem::unknown_option, argument);
        } else if (grammar.collection) {
            settings.sources.push_back(argument);
        } else if (words < grammar.words && words < std::size(single_words)) {
            *single_words[words++] = argument;
        } else {
            parsed.error = refusal(CommandLineProblem::unknown_parameter);
        }
    }
    return parsed;
}

std::optional<CommandLineError> check_rules(const RewriteRules& rules)
{
    if (!rules.code_map.empty()) {
        if (rules.replace) {
            const char* given = rules.from_code != CODE_UNSET ? "-from" : "-to";
            return CommandLineError{CommandLineProblem::options_apart, "-map", given};
        }
        bool mapped[MOST_CODE + 1] = {};
        for (const CodePair& pair : rules.code_map) {
            if (mapped[pair.from]) {
                return CommandLineError{CommandLineProblem::map_twice, std::to_string(pair.from)};
            }
            mapped[pair.from] = true;
        }
    }
    if ((rules.from_code == CODE_UNSET) != (rules.to_code == CODE_UNSET)) {
        return CommandLineError{CommandLineProblem::from_to_apart, ""};
    }
    return std::nullopt;
}

std::optional<CommandLineError> check_art(const RunSettings& settings)
{
    using Problem = CommandLineProblem;
    if (settings.art) {
        if (settings.text_import) {
            return CommandLineError{Problem::options_apart, "-import", "-import-art"};
        }
        if (!settings.art_area) return CommandLineError{Problem::art_area_missing, ""};
        if (!parse_art_area(*settings.art_area)) {
            return CommandLineError{Problem::art_area_malformed, *settings.art_area};
        }
        if (settings.art_at >= 0 && !settings.entries) {
            return CommandLineError{Problem::art_at_alone, ""};
        }
    } else if (settings.art_area) {
        return CommandLineError{Problem::art_alone, "-art-area"};
    } else if (settings.art_at >= 0) {
        return CommandLineError{Problem::art_alone, "-art-at"};
    } else if (settings.art_screen >= 0) {
        return CommandLineError{Problem::art_alone, "-art-screen"};
    }
    return std::nullopt;
}

std::string single_image_option(const RunSettings& settings)
{
    if (settings.export_path) return "-export";
    if (settings.import_path) return "-import";
    if (settings.screen) return "-screen";
    if (settings.picture_path) return "-picture";
    if (settings.entries) return "-entries";
    if (settings.partition >= 0) return "-partition";
    return "";
}
