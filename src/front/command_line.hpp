// The command line: options in any order, up to two positional paths, and the checks made
// before any file is touched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rewrite/rules.hpp"

struct RunSettings {
    std::optional<std::string> source_path;
    std::optional<std::string> dest_path;
    RewriteRules rules;
    bool list = false;  // show the rewritten listing instead of writing an image
    bool yes = false;   // an existing destination is replaced without reading a key
    // A collection: many sources, each rewritten in place, into a folder, or only looked at.
    bool collection = false;
    std::vector<std::string> sources;  // in collection mode, every word that is no option
    bool in_place = false;
    std::optional<std::string> into;  // the folder the results go into
    bool dry_run = false;
    bool json = false;  // the report as JSON Lines
};

// An information screen ends parsing where its option stands.
enum class Screen { none, examples, petscii, help, version };

struct ParsedCommandLine {
    RunSettings settings;
    Screen screen = Screen::none;
    std::string error;  // "ERROR: " message for the error exit; empty when parsing succeeded
};

// Whether the command line asks for a collection: -inplace, -into or -dryrun, or -list with
// two or more sources or a folder. Decided before any word is taken, as the two grammars read
// the words differently.
bool is_collection(const std::vector<std::string>& arguments);

// Reads the arguments after the program name, left to right, each option as its row in the
// option table says; stops at the first error or information screen.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

// The checks after parsing, in their fixed order: the "-from"/"-to" pair, a source given,
// the source file present and readable; for a collection, the
// pair, a source given and one way of writing at most. Returns the error message, if any.
std::optional<std::string> check_settings(const RunSettings& settings);
