// The command line: options in any order, the words that are no option (a source and a
// destination, or a collection's sources), and the checks made before any file is touched.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "rewrite/rules.hpp"

// The word that stands for standard input as the source, or as a names file to import, and
// for standard output as the destination, or as the names file to export.
constexpr const char* STANDARD_STREAM = "-";

// What a command line does. The options choose it, and the words that are no option: the
// option table says which option selects which mode and how many such words each takes.
enum class Mode {
    run,           // one image rewritten into a destination
    list,          // one image's directory shown
    export_names,  // one image's names written as text
    // A collection: many sources, each rewritten in place, into a folder, only looked at, or
    // listed.
    in_place,
    into,
    dry_run,
    list_many,
    screen,  // an information screen
};

// When a listing draws reverse video: "-color always", "never" or "auto", in the order the
// option's words stand in its row.
enum class ColorWhen { always, never, automatic };

// The format of -picture: told by the file's name, or by "-picture-format png" or "svg", in the
// order the option's words stand in its row.
enum class PictureFormat { png, svg, by_name };

struct RunSettings {
    Mode mode = Mode::run;
    std::optional<std::string> source_path;
    std::optional<std::string> dest_path;
    RewriteRules rules;
    bool list = false;  // show the rewritten listing instead of writing an image
    bool yes = false;   // an existing destination is replaced without reading a key
    std::vector<std::string> sources;  // of a collection, every word that is no option
    bool in_place = false;
    std::optional<std::string> into;  // the folder the results go into
    bool dry_run = false;
    bool json = false;  // the report as JSON Lines
    // The names as text: written there instead of an image, or read from there into the
    // image; "-" is standard output or input.
    std::optional<std::string> export_path;
    std::optional<std::string> import_path;
    bool lower_case = false;  // that text in the lower-case set
    bool entries = false;     // that text with each entry's fields, which an import changes
    // The import is directory art (-import-art), not a names text (-import), cut from the
    // area given as <col>,<row>,<width>,<height>; with -entries its rows go in before entry
    // art_at (-1 unset: the top).
    bool art = false;
    bool text_import = false;
    std::optional<std::string> art_area;
    long art_at = -1;
    long art_screen = -1;  // of a Petmate file, from 0 (-1 unset: the first)
    // A CMD FD image's one partition the run or the listing is limited to (-partition); -1:
    // every partition and the table.
    long partition = -1;
    ColorWhen color = ColorWhen::automatic;
    // How long a run waits for the images another run holds locked, in seconds.
    long lock_timeout = 30;
    bool screen = false;  // the listing as the C64's screen shows it, not in both sets
    bool raw = false;     // that screen as screen codes and colours
    // That screen as a picture written there ("-" for standard output), and no image.
    std::optional<std::string> picture_path;
    PictureFormat picture_format = PictureFormat::by_name;
    long picture_scale = 1;
    long picture_border = 0;
    bool picture_both = false;
    // The first picture option given, for the checks to name where there is no -picture.
    const char* picture_option = nullptr;
};

// An information screen ends parsing where its option stands.
enum class Screen { none, examples, petscii, help, version };

// What the parser and the checks after it refuse; texts.cpp words it (command_line_error_text).
enum class CommandLineProblem {
    negative_number,
    number_too_high,
    not_a_number,
    number_missing,       // after the option in word
    file_name_missing,    // after the option in word
    folder_name_missing,  // after the option in word
    unknown_option,       // word
    unknown_parameter,    // a word that is no option beyond those the mode takes
    // The checks after parsing.
    from_to_apart,            // -from or -to without the other
    no_source,
    source_unreadable,        // failure: why
    options_together,         // word and other: two ways of writing a collection
    one_image_only,           // word: an option of one image, in a collection
    json_alone,               // -json outside a collection
    export_with_destination,  // word: the destination given
    options_apart,            // word and other: options that exclude each other
    lower_alone,              // -lower with neither -export nor -import
    raw_alone,                // -raw without -screen
    map_missing,              // no pairs after -map
    map_malformed,            // word: a -map argument that is no list of <from>=<to> pairs
    map_twice,                // word: the code, in decimal, that -map maps twice
    choice_missing,           // after the option in word, which takes one of its words
    unknown_choice,           // word: the option; other: the word after it, none of its own
    stream_in_collection,     // word: the collection's option; "-" among its sources
    input_twice,              // the source and -import's names both from standard input
    one_image_with,           // word and other: an option of one image, and a collection's way
    picture_alone,            // word: a picture's option without -picture
    scale_zero,               // -scale 0
    picture_format_unknown,   // word: the picture's file, whose name ends in neither .png nor .svg
    entries_alone,            // -entries with neither -export nor -import
    art_area_missing,         // -import-art without -art-area
    art_area_malformed,       // word: an -art-area that is no area
    art_alone,                // word: -art-area or -art-at without -import-art
    art_at_alone,             // -art-at without -entries
    picture_not_folder,       // word: a collection's -picture, "-" or a name ending in .png/.svg
};

struct CommandLineError {
    CommandLineProblem problem;
    std::string word;  // the option concerned, where the problem names one
    std::string other = {};  // the second option, where it names two
    Result failure = {};     // source_unreadable
};

struct ParsedCommandLine {
    RunSettings settings;  // as far as parsing went
    Screen screen = Screen::none;
    std::optional<CommandLineError> error;  // the first, in the order of the words
};

// Whether a path names a folder; null where there are no files to look at (the web page).
using FolderTest = bool (*)(const std::string& path);

// Reads the arguments after the program name. The mode is chosen first, from the options
// given before any information screen and the words that are no option, counted as a
// collection reads them (asking folder_test of a listing's one word): the grammars of one
// image and of a collection read the words differently. Then the words are read left to right,
// each option as its row in the option table says, up to the first error or information screen
// (whose mode is then Mode::screen).
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments,
                                     FolderTest folder_test = nullptr);

// Whether the mode works on a collection, whose every word that is no option is a source.
bool is_collection(Mode mode);

// The folder test of the tool, which looks at the file system (in check_settings.cpp).
bool names_folder(const std::string& path);

// The check the rules need of their own, whoever applies them (the tool, the web page):
// "-map" neither beside "-from" or "-to" nor mapping a code twice, and "-from" and "-to" given
// together or not at all.
std::optional<CommandLineError> check_rules(const RewriteRules& rules);

// The art's options: -import-art not beside -import and with a well-formed -art-area, -art-at
// only with -entries, -art-area, -art-at and -art-screen only with -import-art. Part of
// check_settings, which asks it after -entries' check.
std::optional<CommandLineError> check_art(const RunSettings& settings);

// The checks after parsing, in their fixed order: the rules (check_rules), a source given,
// the source file present and readable, no destination with "-list" or "-export", "-export"
// with neither "-list" nor "-import", "-lower" only with one of them, "-json" only in a
// collection; for a collection, the rules, a source given, one way of writing at most and no
// option of one image. The first refusal, if any. In check_settings.cpp, apart from the
// parser: it looks at the file system.
std::optional<CommandLineError> check_settings(const RunSettings& settings);

// The first option given that works on one image only ("-export", "-import"); empty when
// there is none.
std::string single_image_option(const RunSettings& settings);

// The format -picture writes: the one -picture-format gives, or the one its file's name ends
// in (.png or .svg, in any case); by_name where neither tells.
PictureFormat picture_format(const RunSettings& settings);
// The format a picture's file name ends in (.png, .svg, in any case), or by_name for neither.
PictureFormat picture_named_format(const std::string& path);
