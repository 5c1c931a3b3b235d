// The option table: one row for every option, which the parser and the help both read, so that
// an option is added by adding its row and the behaviour its setter turns on.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "front/command_line.hpp"

// What an option takes from the argument after it.
enum class ArgumentKind {
    none,
    optional_number,  // a PETSCII code, taken only when the next argument starts with one (in a
                      // collection, only when the whole argument is a number)
    number,           // a PETSCII code, required
    file,             // a path, required
    folder,           // a path, required
};

// An option's argument as read: number is CODE_UNSET when an optional number was not given.
struct OptionValue {
    int number = CODE_UNSET;
    std::string path;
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
    bool starts_collection = false;  // the command line is a collection's when it is given
};

// Every option, in the order the help lists the added ones.
const OptionRow* option_rows_begin();
const OptionRow* option_rows_end();

// The row one of whose words is exactly word; null for none.
const OptionRow* find_option(const std::string& word);

// The help lines of the rows that have one: the name padded with dots, then what it does.
std::vector<std::string> option_help_lines();
