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
    // The names as text: written there instead of an image, or read from there into the
    // image; "-" is standard output or input.
    std::optional<std::string> export_path;
    std::optional<std::string> import_path;
    bool lower_case = false;  // that text in the lower-case set
};

// An information screen ends parsing where its option stands.
enum class Screen { none, examples, petscii, help, version };

struct ParsedCommandLine {
    RunSettings settings;
    Screen screen = Screen::none;
    std::string error;  // "ERROR: " message for the error exit; empty when parsing succeeded
};

// Reads the arguments after the program name, left to right, each option as its row in the
// option table says; stops at the first error or information screen.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

// The check the rules need of their own, whoever applies them (the tool, the web page):
// "-from" and "-to" given together or not at all. Returns the error message, if any.
std::optional<std::string> check_rules(const RewriteRules& rules);

// The checks after parsing, in their fixed order: the rules (check_rules), a source given,
// the source file present and readable, no destination with "-list" or "-export", "-export"
// with neither "-list" nor "-import", "-lower" only with one of them. Returns the error
// message, if any. In check_settings.cpp, apart from the parser: it looks at the file system.
std::optional<std::string> check_settings(const RunSettings& settings);

// The first option given that works on one image only ("-export", "-import"); empty when
// there is none.
std::string single_image_option(const RunSettings& settings);
