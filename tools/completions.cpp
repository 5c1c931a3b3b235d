// Writes the shell completions of namswap from its option table, at build time:
// `namswap_completions FOLDER` makes FOLDER/namswap.bash (bash), FOLDER/_namswap (zsh) and
// FOLDER/namswap.fish (fish). After an option that takes a file they complete file names,
// after -into folder names, after a choice its words, after a number nothing; every other
// word is an option or an image file.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "front/options.hpp"

namespace {

struct Option {
    std::string word;
    ArgumentKind argument;
    std::string help;                  // empty where the table has none
    std::vector<std::string> choices;  // of a choice
};

std::vector<Option> table_options()
{
    std::vector<Option> options;
    for (const OptionRow* row = option_rows_begin(); row != option_rows_end(); ++row) {
        std::vector<std::string> choices;
        for (const char* choice : row->choices) {
            if (choice != nullptr) choices.emplace_back(choice);
        }
        for (const char* word : row->words) {
            if (word == nullptr) continue;
            options.push_back({word, row->argument, row->help_text ? row->help_text : "",
                               choices});
        }
    }
    return options;
}

std::string joined(const std::vector<std::string>& words, const char* between = " ")
{
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : between) + word;
    return text;
}

// Text inside single quotes of any of the three shells.
std::string single_quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::vector<std::string> words_of(const std::vector<Option>& options, ArgumentKind argument)
{
    std::vector<std::string> words;
    for (const Option& option : options) {
        if (option.argument == argument) words.push_back(option.word);
    }
    return words;
}

std::string bash_script(const std::vector<Option>& options)
{
    std::vector<std::string> all;
    for (const Option& option : options) all.push_back(option.word);
    std::string cases;
    const auto add_case = [&](const std::vector<std::string>& words, const std::string& then) {
        if (!words.empty()) cases += "        " + joined(words, "|") + ")\n            " + then +
                                     "\n            return ;;\n";
    };
    add_case(words_of(options, ArgumentKind::file), "COMPREPLY=($(compgen -f -- \"$cur\"))");
    add_case(words_of(options, ArgumentKind::folder), "COMPREPLY=($(compgen -d -- \"$cur\"))");
    for (const Option& option : options) {
        if (option.argument == ArgumentKind::choice) {
            add_case({option.word}, "COMPREPLY=($(compgen -W " +
                                        single_quoted(joined(option.choices)) +
                                        " -- \"$cur\"))");
        }
    }
    std::vector<std::string> numbers = words_of(options, ArgumentKind::number);
    for (const std::string& word : words_of(options, ArgumentKind::code_map)) {
        numbers.push_back(word);
    }
    add_case(numbers, "COMPREPLY=()");
    return "# bash completion for namswap, generated from its option table.\n"
           "_namswap()\n"
           "{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
           "    local prev=\n"
           "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    case $prev in\n" +
           cases +
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W " + single_quoted(joined(all)) + " -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "}\n"
           "complete -o filenames -F _namswap namswap\n";
}

// A description inside the brackets of one of _arguments' option words; none for no help.
std::string zsh_description(const std::string& help)
{
    if (help.empty()) return "";
    std::string text;
    for (const char c : help) {
        if (c == ']' || c == '[' || c == '\\' || c == ':') text += '\\';
        text += c;
    }
    return "[" + text + "]";
}

std::string zsh_script(const std::vector<Option>& options)
{
    std::string words;
    for (const Option& option : options) {
        std::string word = "*" + option.word + zsh_description(option.help);
        switch (option.argument) {
        case ArgumentKind::none:
            break;
        case ArgumentKind::optional_number:
            word += "::code: ";
            break;
        case ArgumentKind::number:
            word += ":code: ";
            break;
        case ArgumentKind::code_map:
            word += ":pairs from=to: ";
            break;
        case ArgumentKind::file:
            word += ":file:_files";
            break;
        case ArgumentKind::folder:
            word += ":folder:_files -/";
            break;
        case ArgumentKind::choice:
            word += ":when:(" + joined(option.choices) + ")";
            break;
        }
        words += "  " + single_quoted(word) + " \\\n";
    }
    return "#compdef namswap\n"
           "# zsh completion for namswap, generated from its option table.\n"
           "_arguments \\\n" +
           words + "  '*:image:_files'\n";
}

std::string fish_script(const std::vector<Option>& options)
{
    std::string lines = "# fish completion for namswap, generated from its option table.\n";
    for (const Option& option : options) {
        std::string line = "complete -c namswap";
        if (option.word.rfind("--", 0) == 0) {
            line += " -l " + option.word.substr(2);
        } else if (option.word.size() == 2) {
            line += " -s " + option.word.substr(1);
        } else {
            line += " -o " + option.word.substr(1);
        }
        switch (option.argument) {
        case ArgumentKind::none:
        case ArgumentKind::optional_number:
            break;
        case ArgumentKind::number:
        case ArgumentKind::code_map:
            line += " -x";
            break;
        case ArgumentKind::file:
            line += " -r -F";
            break;
        case ArgumentKind::folder:
            line += " -x -a '(__fish_complete_directories)'";
            break;
        case ArgumentKind::choice:
            line += " -x -a " + single_quoted(joined(option.choices));
            break;
        }
        if (!option.help.empty()) line += " -d " + single_quoted(option.help);
        lines += line + "\n";
    }
    return lines;
}

bool write_file(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.close();
    if (!file) std::fprintf(stderr, "namswap_completions: cannot write %s\n", path.c_str());
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: namswap_completions FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<Option> options = table_options();
    const bool written = write_file(folder + "/namswap.bash", bash_script(options)) &&
                         write_file(folder + "/_namswap", zsh_script(options)) &&
                         write_file(folder + "/namswap.fish", fish_script(options));
    return written ? 0 : 1;
}
