#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "expected_texts.hpp"
#include "front/command_line.hpp"
#include "front/texts.hpp"
#include "tool_runner.hpp"

namespace {

using Args = std::vector<std::string>;
using Change = std::function<void(RunSettings&)>;

std::string describe(const Args& args)
{
    std::string text = "arguments:";
    for (const std::string& arg : args) text += " [" + arg + "]";
    return text;
}

// The parser's error in the words the tool says, or "" when parsing succeeded.
std::string said(const ParsedCommandLine& parsed)
{
    return parsed.error ? command_line_error_text(*parsed.error) : "";
}

// The checks' refusal in the words the tool says, if any.
std::optional<std::string> checked(const RunSettings& settings)
{
    const std::optional<CommandLineError> error = check_settings(settings);
    if (!error) return std::nullopt;
    return command_line_error_text(*error);
}

void expect_same(const RunSettings& got, const RunSettings& want)
{
    EXPECT_EQ(got.source_path, want.source_path);
    EXPECT_EQ(got.dest_path, want.dest_path);
    const RewriteRules& g = got.rules;
    const RewriteRules& w = want.rules;
    EXPECT_EQ(g.to_koala, w.to_koala);
    EXPECT_EQ(g.from_koala, w.from_koala);
    EXPECT_EQ(int{g.koala_alt}, int{w.koala_alt});
    EXPECT_EQ(g.nice, w.nice);
    EXPECT_EQ(g.from_code, w.from_code);
    EXPECT_EQ(g.to_code, w.to_code);
    EXPECT_EQ(g.replace, w.replace);
    EXPECT_EQ(g.only_first, w.only_first);
    EXPECT_EQ(got.lock_timeout, want.lock_timeout);
}

Change source(const char* path)
{
    return [path](RunSettings& s) { s.source_path = path; };
}

Change paths(const char* src, const char* dest)
{
    return [src, dest](RunSettings& s) {
        s.source_path = src;
        s.dest_path = dest;
    };
}

Change koala(bool to, bool from, int alt, Change more = {})
{
    return [=](RunSettings& s) {
        s.rules.to_koala = to;
        s.rules.from_koala = from;
        s.rules.koala_alt = static_cast<std::uint8_t>(alt);
        if (more) more(s);
    };
}

Change codes(int from, int to, Change more = {})
{
    return [=](RunSettings& s) {
        s.rules.from_code = from;
        s.rules.to_code = to;
        s.rules.replace = true;
        if (more) more(s);
    };
}

struct ParseCase {
    Args args;
    std::string error;  // empty: parsing succeeds and gives the defaults changed by `change`
    Change change;
};

}  // namespace

TEST(CommandLine, ParseTable)
{
    const int ALT = DEFAULT_KOALA_ALT;
    const ParseCase cases[] = {
        {{}, "", {}},
        {{"a.d64"}, "", source("a.d64")},
        {{"a.d64", "b.d64"}, "", paths("a.d64", "b.d64")},
        {{"a.d64", "-nice", "b.d64"}, "", [](RunSettings& s) {
             paths("a.d64", "b.d64")(s);
             s.rules.nice = true;
         }},
        {{"-onlyfirst", "a"}, "", [](RunSettings& s) {
             source("a")(s);
             s.rules.only_first = true;
         }},

        // Koala options and their optional number.
        {{"-koala"}, "", koala(true, true, ALT)},
        {{"-tokoala", "a"}, "", koala(true, false, ALT, source("a"))},
        {{"-fromkoala", "a"}, "", koala(false, true, ALT, source("a"))},
        {{"-tokoala", "-fromkoala", "a"}, "", koala(true, true, ALT, source("a"))},
        {{"-koala", "92", "a.d64"}, "", koala(true, true, 92, source("a.d64"))},
        {{"-koala", "a.d64"}, "", koala(true, true, ALT, source("a.d64"))},
        {{"-koala", "12.d64"}, "", koala(true, true, 12)},
        {{"-koala", "1541.d64"}, expected_number_too_high(), {}},
        {{"-koala", "256", "a"}, expected_number_too_high(), {}},
        {{"-koala", "255", "a"}, "", koala(true, true, 255, source("a"))},
        {{"-koala", "0x81", "a"}, "", koala(true, true, 129, source("a"))},
        {{"-koala", "-0", "a"}, "", koala(true, true, 0, source("a"))},
        {{"-tokoala", "-5"}, expected_negative_number(), {}},
        {{"-fromkoala", "-99999999999999999999"}, expected_negative_number(), {}},
        {{"-koala", "99999999999999999999"}, expected_number_too_high(), {}},
        {{"-koala", "-nice", "a"}, "", koala(true, true, ALT, [](RunSettings& s) {
             s.source_path = "a";
             s.rules.nice = true;
         })},
        {{"-koala", "0x", "a"}, "", koala(true, true, ALT, paths("0x", "a"))},
        // "-" alone is standard input or output, a word as a path is.
        {{"-koala", "-", "a"}, "", koala(true, true, ALT, paths("-", "a"))},
        {{"-tokoala", "7", "-fromkoala", "9", "a"}, "", koala(true, true, 9, source("a"))},
        {{"-koala", "7", "-koala", "a"}, "", koala(true, true, 7, source("a"))},

        // Required numbers.
        {{"-from", "65", "-to", "66", "a"}, "", codes(65, 66, source("a"))},
        {{"-from", "0x41", "-to", "0x42", "a"}, "", codes(65, 66, source("a"))},
        {{"-from", "010", "-to", "65abc", "a"}, "", codes(8, 65, source("a"))},
        {{"-from", "0", "-to", "255", "a"}, "", codes(0, 255, source("a"))},
        {{"a", "-to", "1", "-from", "2"}, "", codes(2, 1, source("a"))},
        {{"-from", "1", "-from", "2", "-to", "3", "a"}, "", codes(2, 3, source("a"))},
        {{"-from", "65", "a"}, "", [](RunSettings& s) {
             source("a")(s);
             s.rules.from_code = 65;
             s.rules.replace = true;
         }},
        {{"-from", "abc"}, expected_not_a_number(), {}},
        {{"-from", "0x", "-to", "1"}, expected_not_a_number(), {}},
        {{"-to", "-nice"}, expected_not_a_number(), {}},
        {{"-from", ""}, expected_not_a_number(), {}},
        {{"-from", "-1"}, expected_negative_number(), {}},
        {{"-from", "-abc"}, expected_not_a_number(), {}},
        {{"-to", "256"}, expected_number_too_high(), {}},
        {{"-from", "99999999999999999999"}, expected_number_too_high(), {}},
        {{"-from", "4294967361"}, expected_number_too_high(), {}},  // 65 if narrowed first
        {{"-from"}, expected_number_missing("-from"), {}},
        {{"a", "-to"}, expected_number_missing("-to"), {}},
        {{"-from", "1", "-to"}, expected_number_missing("-to"), {}},

        // Seconds to wait for a lock: up to a day, not a PETSCII code.
        {{"-lock-timeout", "86400", "a"}, "", [](RunSettings& s) {
             source("a")(s);
             s.lock_timeout = 86400;
         }},
        {{"-lock-timeout", "0", "a"}, "", [](RunSettings& s) {
             source("a")(s);
             s.lock_timeout = 0;
         }},
        {{"-lock-timeout", "0x100", "a"}, "", [](RunSettings& s) {
             source("a")(s);
             s.lock_timeout = 256;
         }},
        {{"-lock-timeout", "86401", "a"}, expected_number_too_high(), {}},
        {{"-lock-timeout", "-1", "a"}, expected_negative_number(), {}},
        {{"-lock-timeout", "soon", "a"}, expected_not_a_number(), {}},
        {{"-lock-timeout"}, expected_number_missing("-lock-timeout"), {}},

        // Unknown words and too many paths; the first error in argument order wins.
        {{"-x"}, expected_unknown_option("-x"), {}},
        {{"-"}, "", source("-")},
        {{"-", "-"}, "", paths("-", "-")},
        {{"--"}, expected_unknown_option("--"), {}},
        {{"-Nice", "a"}, expected_unknown_option("-Nice"), {}},
        {{"--nice"}, expected_unknown_option("--nice"), {}},
        {{"a", "b", "c"}, expected_unknown_parameter(), {}},
        {{"a", "b", "c", "-x"}, expected_unknown_parameter(), {}},
        {{"-x", "a", "b", "c"}, expected_unknown_option("-x"), {}},
        {{"-from", "300", "-x"}, expected_number_too_high(), {}},
        {{"-koala", "12.d64", "a", "b", "c"}, expected_unknown_parameter(), {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(describe(c.args));
        const ParsedCommandLine parsed = parse_command_line(c.args);
        EXPECT_EQ(said(parsed), c.error);
        if (!c.error.empty()) continue;
        EXPECT_EQ(parsed.screen, Screen::none);
        RunSettings want;
        if (c.change) c.change(want);
        expect_same(parsed.settings, want);
    }
}

TEST(CommandLine, ScreenOptionEndsParsing)
{
    const struct {
        Args args;
        Screen screen;
    } cases[] = {
        {{"-examples"}, Screen::examples},
        {{"-petscii"}, Screen::petscii},
        {{"-h"}, Screen::help},
        {{"-help"}, Screen::help},
        {{"--help"}, Screen::help},
        {{"--version"}, Screen::version},
        {{"-version"}, Screen::version},
        {{"-version", "-help"}, Screen::version},
        {{"-help", "--version"}, Screen::help},
        {{"-petscii", "--version"}, Screen::petscii},
        {{"--version", "-examples"}, Screen::version},
        // Arguments after the screen option are not examined.
        {{"--version", "-bogus", "-from", "300", "a", "b", "c"}, Screen::version},
        {{"-nice", "a.d64", "-version"}, Screen::version},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        const ParsedCommandLine parsed = parse_command_line(c.args);
        EXPECT_EQ(said(parsed), "");
        EXPECT_EQ(parsed.screen, c.screen);
        EXPECT_EQ(parsed.settings.mode, Mode::screen);
    }

    // Whole and case-sensitive; an error before the option wins.
    const struct {
        Args args;
        std::string error;
    } errors[] = {
        {{"-Version"}, expected_unknown_option("-Version")},
        {{"---version"}, expected_unknown_option("---version")},
        {{"-versions"}, expected_unknown_option("-versions")},
        {{"-from", "300", "--version"}, expected_number_too_high()},
        {{"a", "b", "c", "-version"}, expected_unknown_parameter()},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(describe(c.args));
        EXPECT_EQ(said(parse_command_line(c.args)), c.error);
    }
}

TEST(CommandLine, ChecksComeInTheirOrder)
{
    TempDir dir;
    const std::string present = dir.file("present.d64");
    write_bytes(present, Bytes(10, 0));
    const std::string missing = dir.file("missing.d64");
    const std::string loop = dir.file("loop.d64");
    std::filesystem::create_symlink("loop.d64", loop);

    const struct {
        Args args;
        std::optional<std::string> error;
    } cases[] = {
        {{present}, std::nullopt},
        {{present, missing}, std::nullopt},
        {{"-from", "1", "-to", "2", present}, std::nullopt},
        {{}, expected_no_source()},
        {{"-nice"}, expected_no_source()},
        {{"-koala", "12.d64"}, expected_no_source()},
        {{"-from", "65", present}, expected_from_to_apart()},
        {{"-to", "66"}, expected_from_to_apart()},
        {{"-from", "65", missing}, expected_from_to_apart()},
        {{missing}, expected_not_found(missing)},
        {{missing, present}, expected_not_found(missing)},
        {{dir.file("")}, std::nullopt},  // a folder exists; loading refuses it
        // There, but no file can be had through it, whoever runs the test.
        {{loop}, expected_unreadable(loop, LINK_LOOP)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        const ParsedCommandLine parsed = parse_command_line(c.args);
        ASSERT_EQ(said(parsed), "");
        EXPECT_EQ(checked(parsed.settings), c.error);
    }
}

// The collection grammar: chosen from the whole command line, every word that is no option a
// source, a Koala number only as a whole word, one way of writing at most; without its options
// the grammar is the single run's.
TEST(CommandLine, CollectionTable)
{
    TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("folder")));
    struct Case {
        Args args;
        bool collection;
        Args sources;  // of a collection
        int koala_alt;
        std::string error;  // of parsing and the checks
    };
    const int ALT = DEFAULT_KOALA_ALT;
    const std::string folder = dir.file("folder");
    const Case cases[] = {
        {{"-inplace", "a.d64", "b.d64", "c.d64"}, true, {"a.d64", "b.d64", "c.d64"}, ALT, ""},
        {{"a.d64", "-into", "out", "b.d64"}, true, {"a.d64", "b.d64"}, ALT, ""},
        {{"-dryrun", "a.d64"}, true, {"a.d64"}, ALT, ""},
        {{"-list", "a.d64", "b.d64"}, true, {"a.d64", "b.d64"}, ALT, ""},
        {{"-list", folder}, true, {folder}, ALT, ""},
        {{"-inplace", "-export", "names.txt", "a.d64"}, true, {"a.d64"}, ALT,
         "ERROR: -export works on one image; it cannot be given with -inplace."},
        {{"-import", "names.txt", "-into", "out", "a.d64"}, true, {"a.d64"}, ALT,
         "ERROR: -import works on one image; it cannot be given with -into."},
        {{"-dryrun", "-export", "names.txt", "a.d64"}, true, {"a.d64"}, ALT,
         "ERROR: -export works on one image; it cannot be given with -dryrun."},
        {{"-inplace", "-export", "names.txt", "a.d64", "b.d64"}, true, {"a.d64", "b.d64"}, ALT,
         "ERROR: -export works on one image; give a single source."},
        {{"-list", "a.d64"}, false, {}, ALT, expected_not_found("a.d64")},
        // As JSON, a listing of one is a collection's: its report is the catalogue.
        {{"-json", "-list", "a.d64"}, true, {"a.d64"}, ALT, ""},
        {{"-list", "-koala", "12.d64", "-json"}, true, {"12.d64"}, ALT, ""},
        {{"-json", "a.d64"}, false, {}, ALT, expected_json_alone()},
        {{"a.d64", "b.d64", "c.d64"}, false, {}, ALT, expected_unknown_parameter()},
        // The number is taken only as a whole word, so an image named by digits is a source.
        {{"-inplace", "-koala", "100.d64", "b.d64"}, true, {"100.d64", "b.d64"}, ALT, ""},
        {{"-inplace", "-koala", "92", "b.d64"}, true, {"b.d64"}, 92, ""},
        {{"-inplace", "-koala", "0x5c", "b.d64"}, true, {"b.d64"}, 0x5C, ""},
        {{"-inplace", "-koala", "300", "b.d64"}, true, {}, ALT, expected_number_too_high()},
        // Read the single run's way, the digits are the number and b.d64 the source alone.
        {{"-list", "-koala", "12.d64", "b.d64"}, true, {"12.d64", "b.d64"}, ALT, ""},
        {{"-list", "-koala", "12.d64"}, false, {}, 12, expected_no_source()},
        // A word a required number takes is no option.
        {{"-from", "-inplace", "a.d64"}, false, {}, ALT, expected_not_a_number()},
        {{"-inplace"}, true, {}, ALT, expected_no_source()},
        {{"-into"}, true, {}, ALT, "ERROR: Folder name after -into missing."},
        {{"-inplace", "-dryrun", "a.d64"}, true, {"a.d64"}, ALT,
         expected_options_together("-inplace", "-dryrun")},
        {{"-list", "-into", "out", "a.d64"}, true, {"a.d64"}, ALT,
         expected_options_together("-into", "-list")},
        {{"-inplace", "-from", "1", "a.d64"}, true, {"a.d64"}, ALT, expected_from_to_apart()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.args));
        const ParsedCommandLine parsed = parse_command_line(c.args, names_folder);
        EXPECT_EQ(is_collection(parsed.settings.mode), c.collection);
        std::string error = said(parsed);
        if (error.empty()) error = checked(parsed.settings).value_or("");
        EXPECT_EQ(error, c.error);
        if (parsed.error) continue;
        EXPECT_EQ(parsed.settings.sources, c.sources);
        EXPECT_EQ(int{parsed.settings.rules.koala_alt}, c.koala_alt);
    }
}

namespace {

// The words the parser asked the folder test about, in turn.
std::vector<std::string> asked;

bool noting_folder_test(const std::string& path)
{
    asked.push_back(path);
    return names_folder(path);
}

}  // namespace

// The mode each command line gets: from the options given before any screen and the words that
// are no option, counted as a collection reads them; a listing's one word is asked whether it is
// a folder, and only where no collection's way is given. The error is the parser's.
TEST(CommandLine, ModeTable)
{
    TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("folder")));
    const std::string folder = dir.file("folder");
    const struct {
        Args args;
        Mode mode;
        Args asked;
        std::string error;
    } cases[] = {
        {{}, Mode::run, {}, ""},
        {{"a.d64"}, Mode::run, {}, ""},
        {{"a.d64", "b.d64"}, Mode::run, {}, ""},
        {{folder}, Mode::run, {}, ""},
        {{"a.d64", "b.d64", "c.d64"}, Mode::run, {}, expected_unknown_parameter()},
        {{"-import", "n.txt", "a.d64"}, Mode::run, {}, ""},

        // A listing of one word, unless that word is a folder; of two or more, a collection's.
        {{"-list"}, Mode::list, {}, ""},
        {{"-list", "a.d64"}, Mode::list, {"a.d64"}, ""},
        {{"-list", "-list", "a.d64"}, Mode::list, {"a.d64"}, ""},
        {{"-import", "n.txt", "-list", "a.d64"}, Mode::list, {"a.d64"}, ""},
        {{"-list", folder}, Mode::list_many, {folder}, ""},
        {{"-list", "a.d64", "b.d64"}, Mode::list_many, {}, ""},
        {{"-list", "", "a.d64"}, Mode::list_many, {}, ""},
        {{"-list", "-x", "a.d64"}, Mode::list, {"a.d64"}, expected_unknown_option("-x")},
        // As JSON, a listing is a collection's whatever its words; the folder is not asked.
        {{"-list", "-json", "a.d64"}, Mode::list_many, {}, ""},
        {{"-json", "-list"}, Mode::list_many, {}, ""},
        {{"-json", "a.d64"}, Mode::run, {}, ""},
        {{"-json", "-export", "n.txt", "a.d64"}, Mode::export_names, {}, ""},
        {{"-list", "a.d64", "-help", "-json"}, Mode::screen, {"a.d64"}, ""},
        // Counted as a collection reads a Koala number: only a whole word is one.
        {{"-list", "-koala", "12.d64", "b.d64"}, Mode::list_many, {}, ""},
        {{"-list", "-koala", "12.d64"}, Mode::list, {"12.d64"}, ""},
        {{"-list", "-koala", "12", "b.d64"}, Mode::list, {"b.d64"}, ""},
        {{"-list", "-koala", "+12", "b.d64"}, Mode::list, {"b.d64"}, ""},
        {{"-list", "-koala", "0x0c", folder}, Mode::list_many, {folder}, ""},
        {{"-list", "-koala", "300", "b.d64"}, Mode::list, {"b.d64"}, expected_number_too_high()},
        // A word that an option always takes is no word of the mode's.
        {{"-list", "-from", "1", "-to", "2", "a.d64"}, Mode::list, {"a.d64"}, ""},
        {{"-list", "-export", "a.d64", "b.d64"}, Mode::export_names, {"b.d64"}, ""},

        // -export beats a listing of one, which the checks then refuse beside it.
        {{"-export", "n.txt", "a.d64"}, Mode::export_names, {}, ""},
        {{"-export", "n.txt", "a.d64", "b.d64"}, Mode::export_names, {}, ""},
        {{"-export", "n.txt", "-list", "a.d64"}, Mode::export_names, {"a.d64"}, ""},
        {{"-export", "n.txt", "-list", "a.d64", "b.d64"}, Mode::list_many, {}, ""},
        {{"-export", "-inplace", "a.d64"}, Mode::export_names, {}, ""},

        // A collection's ways, chosen wherever they stand and without a question.
        {{"-inplace", "a.d64"}, Mode::in_place, {}, ""},
        {{"a.d64", "-into", "out"}, Mode::into, {}, ""},
        {{"-dryrun", "a.d64"}, Mode::dry_run, {}, ""},
        {{"-list", "-inplace", folder}, Mode::in_place, {}, ""},
        {{"-list", "a.d64", "-dryrun"}, Mode::dry_run, {}, ""},
        {{"-dryrun", "-inplace", "a.d64"}, Mode::in_place, {}, ""},
        {{"-into"}, Mode::into, {}, "ERROR: Folder name after -into missing."},
        {{"-x", "-inplace", "a.d64"}, Mode::in_place, {}, expected_unknown_option("-x")},
        {{"-from", "-inplace", "a.d64"}, Mode::run, {}, expected_not_a_number()},
        {{"-koala", "12.d64", "-inplace"}, Mode::in_place, {}, ""},

        // A screen ends the words the mode is chosen from; those before it are read in the
        // grammar they chose, and an error among them wins.
        {{"-help", "-inplace"}, Mode::screen, {}, ""},
        {{"-list", folder, "-version"}, Mode::screen, {folder}, ""},
        {{"-list", "a.d64", "b.d64", "c.d64", "-help"}, Mode::screen, {}, ""},
        {{"a.d64", "b.d64", "c.d64", "-help"}, Mode::run, {}, expected_unknown_parameter()},
        {{"-list", "-help", "a.d64", "b.d64"}, Mode::screen, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        asked.clear();
        const ParsedCommandLine parsed = parse_command_line(c.args, noting_folder_test);
        EXPECT_EQ(parsed.settings.mode, c.mode);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(said(parsed), c.error);
    }

    // The web page has no folders to ask about: the one word is an image.
    EXPECT_EQ(parse_command_line({"-list", folder}).settings.mode, Mode::list);
}
