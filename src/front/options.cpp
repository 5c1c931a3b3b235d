#include "front/options.hpp"

#include <iterator>

#include "front/c64_picture.hpp"

namespace {

// The column where the fixed usage text starts what an option does.
constexpr std::size_t HELP_COLUMN = 14;

constexpr void set_koala_alt(RewriteRules* rules, const OptionValue& value)
{
    if (value.number != CODE_UNSET) rules->koala_alt = static_cast<std::uint8_t>(value.number);
}

constexpr void set_koala(RunSettings* s, const OptionValue& v)
{
    s->rules.to_koala = true;
    s->rules.from_koala = true;
    set_koala_alt(&s->rules, v);
}

constexpr void set_to_koala(RunSettings* s, const OptionValue& v)
{
    s->rules.to_koala = true;
    set_koala_alt(&s->rules, v);
}

constexpr void set_from_koala(RunSettings* s, const OptionValue& v)
{
    s->rules.from_koala = true;
    set_koala_alt(&s->rules, v);
}

constexpr void set_nice(RunSettings* s, const OptionValue&) { s->rules.nice = true; }

constexpr void set_from(RunSettings* s, const OptionValue& v)
{
    s->rules.from_code = v.number;
    s->rules.replace = true;
}

constexpr void set_to(RunSettings* s, const OptionValue& v)
{
    s->rules.to_code = v.number;
    s->rules.replace = true;
}

void set_map(RunSettings* s, const OptionValue& v)
{
    s->rules.code_map.insert(s->rules.code_map.end(), v.pairs.begin(), v.pairs.end());
}

void set_color(RunSettings* s, const OptionValue& v)
{
    s->color = static_cast<ColorWhen>(v.number);
}

constexpr void set_only_first(RunSettings* s, const OptionValue&) { s->rules.only_first = true; }
constexpr void set_list(RunSettings* s, const OptionValue&) { s->list = true; }
constexpr void set_yes(RunSettings* s, const OptionValue&) { s->yes = true; }
void set_in_place(RunSettings* s, const OptionValue&) { s->in_place = true; }
void set_into(RunSettings* s, const OptionValue& v) { s->into = v.path; }
void set_dry_run(RunSettings* s, const OptionValue&) { s->dry_run = true; }
void set_json(RunSettings* s, const OptionValue&) { s->json = true; }
void set_export(RunSettings* s, const OptionValue& v) { s->export_path = v.path; }
void set_import(RunSettings* s, const OptionValue& v)
{
    s->import_path = v.path;
    s->text_import = true;
}

void set_import_art(RunSettings* s, const OptionValue& v)
{
    s->import_path = v.path;
    s->art = true;
}

void set_art_area(RunSettings* s, const OptionValue& v) { s->art_area = v.path; }
void set_art_at(RunSettings* s, const OptionValue& v) { s->art_at = v.number; }
void set_art_screen(RunSettings* s, const OptionValue& v) { s->art_screen = v.number; }

// More entries than any directory holds: the 1581's 296 and then some.
constexpr long MOST_ART_AT = 9999;
// More screens than any Petmate file of the largest names text holds.
constexpr long MOST_ART_SCREEN = 9999;
// The table's last entry: a CMD FD disk has 31 partitions.
constexpr long MOST_PARTITION = 31;
void set_partition(RunSettings* s, const OptionValue& v) { s->partition = v.number; }
constexpr void set_lower(RunSettings* s, const OptionValue&) { s->lower_case = true; }
void set_lock_timeout(RunSettings* s, const OptionValue& v) { s->lock_timeout = v.number; }

// A day: longer than any run is worth waiting for another.
constexpr long MOST_LOCK_SECONDS = 86400;

void set_screen(RunSettings* s, const OptionValue&)
{
    s->list = true;
    s->screen = true;
}

constexpr void set_raw(RunSettings* s, const OptionValue&) { s->raw = true; }
constexpr void set_entries(RunSettings* s, const OptionValue&) { s->entries = true; }

void set_picture(RunSettings* s, const OptionValue& v) { s->picture_path = v.path; }

void note_picture_option(RunSettings* s, const char* option)
{
    if (s->picture_option == nullptr) s->picture_option = option;
}

void set_picture_format(RunSettings* s, const OptionValue& v)
{
    s->picture_format = static_cast<PictureFormat>(v.number);
    note_picture_option(s, "-picture-format");
}

void set_scale(RunSettings* s, const OptionValue& v)
{
    s->picture_scale = v.number;
    note_picture_option(s, "-scale");
}

void set_border(RunSettings* s, const OptionValue& v)
{
    s->picture_border = v.number;
    note_picture_option(s, "-border");
}

void set_both(RunSettings* s, const OptionValue&)
{
    s->picture_both = true;
    note_picture_option(s, "-both");
}

using Kind = ArgumentKind;

// The options of the fixed usage text first, in its order; then the added ones, whose help
// lines follow it.
constexpr OptionRow OPTION_ROWS[] = {
    {{"-koala"}, Kind::optional_number, set_koala, Screen::none, nullptr, nullptr},
    {{"-tokoala"}, Kind::optional_number, set_to_koala, Screen::none, nullptr, nullptr},
    {{"-fromkoala"}, Kind::optional_number, set_from_koala, Screen::none, nullptr, nullptr},
    {{"-nice"}, Kind::none, set_nice, Screen::none, nullptr, nullptr},
    {{"-from"}, Kind::number, set_from, Screen::none, nullptr, nullptr},
    {{"-to"}, Kind::number, set_to, Screen::none, nullptr, nullptr},
    {{"-onlyfirst"}, Kind::none, set_only_first, Screen::none, nullptr, nullptr},
    {{"-examples"}, Kind::none, nullptr, Screen::examples, nullptr, nullptr},
    {{"-petscii"}, Kind::none, nullptr, Screen::petscii, nullptr, nullptr},
    {{"-list"}, Kind::none, set_list, Screen::none, "-list",
     "Show the directory as a C64 lists it, after the changes, and write nothing", Mode::list},
    {{"-yes"}, Kind::none, set_yes, Screen::none, "-yes",
     "Answer y to the question whether to replace an existing destination"},
    {{"-inplace"}, Kind::none, set_in_place, Screen::none, "-inplace",
     "Rewrite every image given, and every one in the folders given, in place",
     Mode::in_place},
    {{"-into"}, Kind::folder, set_into, Screen::none, "-into <dir>",
     "Write every image given or found, rewritten, into the folder", Mode::into},
    {{"-dryrun"}, Kind::none, set_dry_run, Screen::none, "-dryrun",
     "Tell what every image given or found would change, and write nothing", Mode::dry_run},
    {{"-json"}, Kind::none, set_json, Screen::none, "-json",
     "Report as JSON Lines, one object an image; with -list, a catalogue"},
    {{"-export"}, Kind::file, set_export, Screen::none, "-export <f>",
     "Write the names as text to file <f> (- for standard output), and no image",
     Mode::export_names},
    {{"-import"}, Kind::file, set_import, Screen::none, "-import <f>",
     "Take the names from such a text file <f> (- for standard input)"},
    {{"-lower"}, Kind::none, set_lower, Screen::none, "-lower",
     "Write and read that text in the lower-case set, not the upper-case/graphics set"},
    {{"-lock-timeout"}, Kind::number, set_lock_timeout, Screen::none, "-lock-timeout <s>",
     "Wait up to <s> seconds (0-86400, default 30) for an image another run holds",
     Mode::run, {}, MOST_LOCK_SECONDS},
    {{"-help", "-h", "--help"}, Kind::none, nullptr, Screen::help, "-help",
     "Show this help (also -h and --help)"},
    {{"--version", "-version"}, Kind::none, nullptr, Screen::version, "--version",
     "Show the name and version of this build (also -version)"},
    {{"-map"}, Kind::code_map, set_map, Screen::none, "-map <a>=<b>",
     "Replace code a by b, for several pairs at once (65=66,66=65 swaps A and B)"},
    // The choices in the order of ColorWhen.
    {{"-color"}, Kind::choice, set_color, Screen::none, "-color <when>",
     "Reverse video in a listing: always, never, or auto (on a terminal, without NO_COLOR)",
     Mode::run, {"always", "never", "auto"}},
    {{"-screen"}, Kind::none, set_screen, Screen::none, "-screen",
     "Show the C64's screen after LOAD\"$\",8 and LIST, in its colours, and write nothing",
     Mode::list},
    {{"-raw"}, Kind::none, set_raw, Screen::none, "-raw",
     "With -screen: print screen codes and colours, 2 bytes a cell, 40 cells a row"},
    {{"-picture"}, Kind::file, set_picture, Screen::none, "-picture <f>",
     "Draw that screen as a PNG or SVG picture in file <f> (- for standard output)",
     Mode::list},
    // The choices in the order of PictureFormat.
    {{"-picture-format"}, Kind::choice, set_picture_format, Screen::none,
     "-picture-format <f>", "The picture's format, png or svg, where its name does not tell",
     Mode::run, {"png", "svg"}},
    {{"-scale"}, Kind::number, set_scale, Screen::none, "-scale <n>",
     "Draw each C64 pixel of the picture as n by n pixels (1-16, default 1)", Mode::run, {},
     MOST_PICTURE_SCALE},
    {{"-border"}, Kind::number, set_border, Screen::none, "-border <px>",
     "Frame the picture's screen in <px> pixels of light blue (0-256, default 0)", Mode::run,
     {}, MOST_PICTURE_BORDER},
    {{"-both"}, Kind::none, set_both, Screen::none, "-both",
     "Draw the picture in both character sets, side by side"},
    {{"-entries"}, Kind::none, set_entries, Screen::none, "-entries",
     "With -export, write each entry's blocks and type; with -import, change the directory"},
    {{"-import-art"}, Kind::file, set_import_art, Screen::none, "-import-art <f>",
     "Take the names from directory art <f>, a Petmate file or a raw screen dump (- for "
     "standard input)"},
    {{"-art-area"}, Kind::file, set_art_area, Screen::none, "-art-area <c,r,w,h>",
     "The art's block: column, row (from 0), width (1-16), height; a name a row"},
    {{"-art-at"}, Kind::number, set_art_at, Screen::none, "-art-at <n>",
     "With -entries: add the art's rows as DEL entries before entry n (default 0, the top)",
     Mode::run, {}, MOST_ART_AT},
    {{"-art-screen"}, Kind::number, set_art_screen, Screen::none, "-art-screen <n>",
     "The screen of a Petmate file the art is on (from 0, default 0)", Mode::run, {},
     MOST_ART_SCREEN},
    {{"-partition"}, Kind::number, set_partition, Screen::none, "-partition <n>",
     "In a D1M, D2M or D4M image: work on partition n (1-31) alone, or list it alone",
     Mode::run, {}, MOST_PARTITION},
};

constexpr std::size_t SOURCE_AND_DESTINATION = 2;

// A collection's ways beat the rest, as its sources cannot be read as one image's; a listing of
// many (two words, or a folder) is a collection's too, and so is one as JSON, whose report is
// the collection's; -export writes no image, so it beats a listing of one, which the checks then
// refuse beside it. No option selects the screen: its option ends the parse.
constexpr ModeRow MODE_ROWS[] = {
    {Mode::in_place, true, 0, Mode::in_place},
    {Mode::into, true, 0, Mode::into},
    {Mode::dry_run, true, 0, Mode::dry_run},
    {Mode::list_many, true, 0, Mode::list_many},
    // The destination is taken, for the checks to refuse in words of their own.
    {Mode::export_names, false, SOURCE_AND_DESTINATION, Mode::export_names},
    {Mode::list, false, 1, Mode::list_many, "-json"},
    {Mode::run, false, SOURCE_AND_DESTINATION, Mode::run},
    {Mode::screen, false, 0, Mode::screen},
};

}  // namespace

const OptionRow* option_rows_begin() { return std::begin(OPTION_ROWS); }
const OptionRow* option_rows_end() { return std::end(OPTION_ROWS); }

const OptionRow* find_option(const std::string& word)
{
    for (const OptionRow& row : OPTION_ROWS) {
        for (const char* name : row.words) {
            if (name != nullptr && word == name) return &row;
        }
    }
    return nullptr;
}

bool takes_argument(const OptionRow& row)
{
    return row.argument == Kind::number || row.argument == Kind::file ||
           row.argument == Kind::folder || row.argument == Kind::code_map ||
           row.argument == Kind::choice;
}

const ModeRow* mode_rows_begin() { return std::begin(MODE_ROWS); }
const ModeRow* mode_rows_end() { return std::end(MODE_ROWS); }

const ModeRow& mode_row(Mode mode)
{
    for (const ModeRow& row : MODE_ROWS) {
        if (row.mode == mode) return row;
    }
    return MODE_ROWS[std::size(MODE_ROWS) - 1];
}

std::vector<std::string> option_help_lines()
{
    std::vector<std::string> lines;
    for (const OptionRow& row : OPTION_ROWS) {
        if (row.help_name == nullptr) continue;
        std::string line = row.help_name;
        line.append(line.size() < HELP_COLUMN ? HELP_COLUMN - line.size() : 1, '.');
        lines.push_back(line + " " + row.help_text + " ");
    }
    return lines;
}
