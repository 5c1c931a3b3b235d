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

// Whether a path names a folder; null where there are no files to look at (the web page).
using FolderTest = bool (*)(const std::string& path);

// Whether the command line asks for a collection: -inplace, -into or -dryrun, or -list with
// two or more sources or a folder (asked of folder_test). Decided before any word is taken,
// as the two grammars read the words differently.
bool is_collection(const std::vector<std::string>& arguments, FolderTest folder_test = nullptr);

// Reads the arguments after the program name, left to right, each option as its row in the
// option table says; stops at the first error or information screen. In collection mode every
// word that is no option is a source.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments,
                                     FolderTest folder_test = nullptr);

// The folder test of the tool, which looks at the file system (in check_settings.cpp).
bool names_folder(const std::string& path);

// The check the rules need of their own, whoever applies them (the tool, the web page):
// "-from" and "-to" given together or not at all. Returns the error message, if any.
std::optional<std::string> check_rules(const RewriteRules& rules);

// The checks after parsing, in their fixed order: the rules (check_rules), a source given,
// the source file present and readable, no destination with "-list" or "-export", "-export"
// with neither "-list" nor "-import", "-lower" only with one of them, "-json" only in a
// collection; for a collection, the rules, a source given, one way of writing at most and no
// option of one image. Returns the error message, if any. In check_settings.cpp, apart from the
// parser: it looks at the file system.
std::optional<std::string> check_settings(const RunSettings& settings);

// The first option given that works on one image only ("-export", "-import"); empty when
// there is none.
std::string single_image_option(const RunSettings& settings);
