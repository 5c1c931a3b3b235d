// The option table: one row for every option, which the parser and the help both read, so that
// an option is added by adding its row and the behaviour its setter turns on; and the mode
// table, what each mode takes of the words that are no option.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "front/command_line.hpp"

// The largest PETSCII code, what a number after an option is unless its row says otherwise.
constexpr long MOST_CODE = 255;

// What an option takes from the argument after it.
enum class ArgumentKind {
    none,
    optional_number,  // a PETSCII code, taken only when the next argument starts with one (in a
                      // collection, only when the whole argument is a number)
    number,           // a PETSCII code, or up to the row's most, required
    file,             // a path, required
    folder,           // a path, required
    code_map,         // <from>=<to> pairs of PETSCII codes, split by commas, required
    choice,           // one of the row's choices, required
};

// An option's argument as read: number is CODE_UNSET when an optional number was not given.
struct OptionValue {
    int number = CODE_UNSET;  // also the index of a choice among the row's
    std::string path;
    std::vector<CodePair> pairs;  // of a code map, in the order given
};

struct OptionRow {
    std::array<const char*, 3> words;  // the first is the one help names; null after the last
    ArgumentKind argument;
    // What the option sets; null for an information screen.
    void (*set)(RunSettings* settings, const OptionValue& value);
    Screen screen;  // shown where the option stands, and parsing ends; none for the others
    // Its line in the help after the fixed usage text, e.g. "-list" and what it does; a null
    // name for the options the fixed usage text already lists.
    const char* help_name;
    const char* help_text;
    Mode mode = Mode::run;  // the mode it selects; run for an option that selects none
    std::array<const char*, 3> choices = {};  // the words a choice takes; null after the last
    long most = MOST_CODE;  // the largest number it takes
};

// Every option, in the order the help lists the added ones.
const OptionRow* option_rows_begin();
const OptionRow* option_rows_end();

// The row one of whose words is exactly word; null for none.
const OptionRow* find_option(const std::string& word);

// Whether the option always takes the word after it, whatever that word is.
bool takes_argument(const OptionRow& row);

// What a mode takes of the words that are no option. A collection's takes every one as a
// source. One image's takes up to words of them, the source and then the destination; where it
// has a wider mode, more words than that, a first word that names a folder or the option
// widened_by choose the wider mode instead, and where it has none, a word beyond them is
// refused.
struct ModeRow {
    Mode mode;
    bool collection;
    std::size_t words;  // of a single image's mode
    Mode wider;         // of a single image's mode; itself for none
    const char* widened_by = nullptr;  // the first word of an option's row; null for none
};

// Every mode, in the order in which one selected beats another.
const ModeRow* mode_rows_begin();
const ModeRow* mode_rows_end();

const ModeRow& mode_row(Mode mode);

// The help lines of the rows that have one: the name padded with dots, then what it does.
std::vector<std::string> option_help_lines();
