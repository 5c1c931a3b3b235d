// The rules as a user runs them on the fixture disk: each option and each mix of them, what
// the run prints, and the order of what it prints on its two streams.
#include <gtest/gtest.h>

#include "e2e_fixture.hpp"
#include "expected_texts.hpp"

TEST(RulesEndToEnd, EachRuleOnTheFixture)
{
    const std::string ONLY = expected_only_first_line();
    const struct {
        Args options;
        std::string progress;
        std::vector<Name> changed;
    } cases[] = {
        {{}, "", {}},
        {{"-koala"}, "..",
         {{1, 0, {MARK, 'P', 'I', 'C'}}, {1, 1, {CARET, 'K', 'O', 'A', 'L', 'A'}}}},
        {{"-tokoala"}, ".", {{1, 0, {MARK, 'P', 'I', 'C'}}}},
        {{"-fromkoala", "92"}, ".", {{1, 1, {92, 'K', 'O', 'A', 'L', 'A'}}}},
        {{"-tokoala", "0x41"}, "..", {{1, 3, {MARK, 'B', 'B', 'A'}}, {4, 0, {MARK, 'X', 'E'}}}},
        {{"-nice"}, "....", {{1, 2, {0xDD, 0xC0, 'B', 'C'}}, {4, 1, {0xDD, 0xC0, MARK}}}},
        {{"-from", "65", "-to", "66"}, ".....",
         {{1, 1, {MARK, 'K', 'O', 'B', 'L', 'B'}},
          {1, 3, petscii("BBBB")},
          {4, 0, petscii("BXE")}}},
        {{"-from", "0x41", "-to", "0x42", "-onlyfirst"},
         ONLY + ONLY + ONLY + "." + ONLY + "." + ONLY + ONLY,
         {{1, 3, petscii("BBBA")}, {4, 0, petscii("BXE")}}},
        {{"-nice", "-from", "221", "-to", "32"}, "......",
         {{1, 2, {0x20, 0xC0, 'B', 'C'}}, {4, 1, {0x20, 0xC0, MARK}}}},
        {{"-koala", "-nice", "-onlyfirst"},
         "." + ONLY + "." + ONLY + "." + ONLY + ONLY + ONLY + "." + ONLY,
         {{1, 0, {MARK, 'P', 'I', 'C'}},
          {1, 1, {CARET, 'K', 'O', 'A', 'L', 'A'}},
          {1, 2, {0xDD, 0x63, 'B', 'C'}},
          {4, 1, {0xDD, 0xC3, MARK}}}},
        // Every pair at once: a code written by one pair is not looked up again.
        {{"-map", "65=66,66=65"}, "........",
         {{1, 1, {MARK, 'K', 'O', 'B', 'L', 'B'}},
          {1, 2, {0x62, 0x63, 'A', 'C'}},
          {1, 3, petscii("BAAB")},
          {4, 0, petscii("BXE")}}},
        {{"-map", "0x41=66", "-map", "0102=0x41"}, "........",
         {{1, 1, {MARK, 'K', 'O', 'B', 'L', 'B'}},
          {1, 2, {0x62, 0x63, 'A', 'C'}},
          {1, 3, petscii("BAAB")},
          {4, 0, petscii("BXE")}}},
        // After the Koala step and -nice, as -from/-to stand.
        {{"-nice", "-map", "221=32,129=75", "-tokoala"}, "..........",
         {{1, 0, {'K', 'P', 'I', 'C'}},
          {1, 1, {'K', 'K', 'O', 'A', 'L', 'A'}},
          {1, 2, {0x20, 0xC0, 'B', 'C'}},
          {4, 1, {0x20, 0xC0, 'K'}}}},
        {{"-map", "65=66,66=65", "-onlyfirst"},
         ONLY + ONLY + ONLY + "." + ONLY + "." + ONLY + ONLY,
         {{1, 3, petscii("BBBA")}, {4, 0, petscii("BXE")}}},
    };
    for (const auto& c : cases) {
        std::string trace = "options:";
        for (const std::string& o : c.options) trace += " " + o;
        SCOPED_TRACE(trace);
        TempDir dir;
        write_bytes(dir.file("in.d64"), fixture());
        Args args = c.options;
        args.push_back("in.d64");
        args.push_back("out.d64");
        expect_run(run_in(dir, args), expected_progress(c.progress));
        EXPECT_EQ(read_bytes(dir.file("out.d64")), fixture_with(c.changed));
        EXPECT_EQ(read_bytes(dir.file("in.d64")), fixture());
    }
}

TEST(RulesEndToEnd, StandardOutputComesBeforeStandardError)
{
    TempDir dir;
    Bytes image = fixture();
    set_link(image, 18, 4, 18, 1);  // back to the first directory sector
    write_bytes(dir.file("loop.d64"), image);
    const std::string warning = expected_link_warning(18, 1, LINK_VISITED) + "\n";
    const std::string updated = expected_progress("..");

    expect_run(run_in(dir, {"-koala", "loop.d64", "out.d64"}), updated, warning, 0);
    Bytes expected = image;
    set_entry(expected, 18, 1, 0, PRG, {MARK, 'P', 'I', 'C'});
    set_entry(expected, 18, 1, 1, PRG, {CARET, 'K', 'O', 'A', 'L', 'A'});
    EXPECT_EQ(read_bytes(dir.file("out.d64")), expected);

    expect_run(run_in(dir, {"-koala", "loop.d64", "out2.d64"}, std::nullopt, true),
               updated + warning);
    const std::string unwritable = "none/out.d64";
    const ToolResult merged = run_in(dir, {"-koala", "loop.d64", unwritable}, std::nullopt, true);
    const std::string reason =
        system_reason(merged.out, write_error_start(unwritable), NO_SUCH_FILE);
    expect_run(merged, updated + warning + expected_write_error(unwritable, reason) + "\n", "",
               1);
    expect_run(run_in(dir, {"-to", "1"}, std::nullopt, true),
               expected_from_to_apart() + expected_fail_stdout(), "", 1);
}

// A map that is no list of pairs, maps a code twice or stands beside -from/-to is refused
// before anything is opened, and nothing is written.
TEST(RulesEndToEnd, MapRefusals)
{
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{"in.d64", "-map"}, expected_map_missing()},
        {{"-map", "65=66,65=67", "in.d64"}, expected_map_twice(65)},
        {{"-map", "0x41=66", "-map", "65=65", "in.d64"}, expected_map_twice(65)},
        {{"-map", "65=66", "-from", "1", "-to", "2", "in.d64"},
         expected_options_apart("-map", "-from")},
        {{"-to", "2", "-map", "65=66", "in.d64"}, expected_options_apart("-map", "-to")},
        {{"-map", "65", "in.d64"}, expected_map_malformed("65")},
        {{"-map", "65=66,", "in.d64"}, expected_map_malformed("65=66,")},
        {{"-map", "=66", "in.d64"}, expected_map_malformed("=66")},
        {{"-map", "65=", "in.d64"}, expected_map_malformed("65=")},
        {{"-map", "in.d64"}, expected_map_malformed("in.d64")},
        {{"-map", "65=256", "in.d64"}, expected_number_too_high()},
        {{"-map", "-1=2", "in.d64"}, expected_negative_number()},
        {{"-map", "x=2", "in.d64"}, expected_not_a_number()},
        {{"-map", "1=0x", "in.d64"}, expected_not_a_number()},
        {{"-map", "66=65", "-inplace", "-map", "66=66", "in.d64"}, expected_map_twice(66)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        write_bytes(dir.file("in.d64"), fixture());
        expect_run(run_in(dir, c.args), expected_fail_stdout(), c.message, 1);
        EXPECT_EQ(read_bytes(dir.file("in.d64")), fixture());
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64"}));
    }
}
