// The option table against the documents that list the options: the option table of the usage
// page (doc/usage.md) and the manual page's OPTIONS section each name every word of every row,
// and no option the table lacks; the commands the README shows use only options of the table.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "front/command_line.hpp"
#include "front/options.hpp"

namespace {

std::string read_text(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::set<std::string> table_words()
{
    std::set<std::string> words;
    for (const OptionRow* row = option_rows_begin(); row != option_rows_end(); ++row) {
        for (const char* word : row->words) {
            if (word != nullptr) words.insert(word);
        }
    }
    return words;
}

bool option_char(char c) { return c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The options a text names: each run of letters after one or two minus signs that starts
// where no letter or minus stands before it.
std::set<std::string> options_named(const std::string& text)
{
    std::set<std::string> words;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-' || (i > 0 && option_char(text[i - 1]))) continue;
        std::size_t end = i;
        while (end < text.size() && option_char(text[end])) ++end;
        const std::string word = text.substr(i, end - i);
        if (word.find_first_not_of('-') != std::string::npos &&
            word.find("--", 2) == std::string::npos) {
            words.insert(word);
        }
        i = end;
    }
    return words;
}

// The first cells of the usage page's option table: "| `-koala [<num>]` | ...".
std::string usage_option_cells()
{
    std::istringstream lines(read_text(NAMSWAP_SOURCE_DIR "/doc/usage.md"));
    std::string line;
    std::string cells;
    bool in_table = false;
    while (std::getline(lines, line)) {
        if (line.rfind("| option |", 0) == 0) {
            in_table = true;
        } else if (in_table && line.rfind("| `", 0) == 0) {
            cells += line.substr(0, line.find(" | ", 2)) + "\n";
        } else if (in_table && line.rfind("|", 0) != 0) {
            break;
        }
    }
    return cells;
}

// The tags of the manual page's OPTIONS entries (the line after each .TP), "\-" read as "-".
std::string manual_option_tags()
{
    const std::string page = read_text(NAMSWAP_SOURCE_DIR "/doc/namswap.1");
    const std::size_t start = page.find("\n.SH OPTIONS");
    const std::size_t end = page.find("\n.SH ", start + 1);
    std::istringstream lines(page.substr(start, end - start));
    std::string line;
    std::string tags;
    bool tag_next = false;
    while (std::getline(lines, line)) {
        if (tag_next) {
            for (std::size_t at = line.find("\\-"); at != std::string::npos;
                 at = line.find("\\-", at)) {
                line.erase(at, 1);
            }
            tags += line + "\n";
        }
        tag_next = line == ".TP";
    }
    return tags;
}

}  // namespace

TEST(Options, UsagePageListsEveryOptionAndNoOther)
{
    const std::string cells = usage_option_cells();
    ASSERT_FALSE(cells.empty()) << "no option table in doc/usage.md";
    EXPECT_EQ(options_named(cells), table_words()) << cells;
}

// The commands of the README's code blocks that run the tool ("namswap ...").
std::string readme_commands()
{
    std::istringstream lines(read_text(NAMSWAP_SOURCE_DIR "/README.md"));
    std::string commands;
    bool in_code = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("```", 0) == 0) {
            in_code = !in_code;
        } else if (in_code && line.rfind("namswap ", 0) == 0) {
            commands += line.substr(0, line.find('#')) + "\n";
        }
    }
    return commands;
}

TEST(Options, ReadmeCommandsUseOnlyOptionsOfTheTable)
{
    const std::string commands = readme_commands();
    ASSERT_FALSE(commands.empty()) << "no namswap commands in README.md";
    std::set<std::string> unknown;
    const std::set<std::string> known = table_words();
    for (const std::string& word : options_named(commands)) {
        if (known.count(word) == 0) unknown.insert(word);
    }
    EXPECT_TRUE(unknown.empty()) << commands;
}

TEST(Options, ManualPageListsEveryOptionAndNoOther)
{
    const std::string tags = manual_option_tags();
    ASSERT_FALSE(tags.empty()) << "no OPTIONS entries in doc/namswap.1";
    EXPECT_EQ(options_named(tags), table_words()) << tags;
}

TEST(Options, EveryWordIsFoundAsItsOwnRowAndParsesAlone)
{
    for (const OptionRow* row = option_rows_begin(); row != option_rows_end(); ++row) {
        for (const char* word : row->words) {
            if (word == nullptr) continue;
            SCOPED_TRACE(word);
            EXPECT_EQ(find_option(word), row);
            // A word that takes a required argument and has none says so; the others parse.
            const ParsedCommandLine parsed = parse_command_line({word});
            const bool needs_argument = row->argument == ArgumentKind::number ||
                                        row->argument == ArgumentKind::file ||
                                        row->argument == ArgumentKind::folder ||
                                        row->argument == ArgumentKind::code_map ||
                                        row->argument == ArgumentKind::choice;
            EXPECT_EQ(parsed.error.has_value(), needs_argument);
            EXPECT_EQ(parsed.screen, row->screen);
        }
    }
    EXPECT_EQ(find_option("-Koala"), nullptr);
    EXPECT_EQ(find_option("-"), nullptr);
}
