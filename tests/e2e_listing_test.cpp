// The -list preview run as a user runs it: the listing on standard output, nothing written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "expected_texts.hpp"
#include "listing_rows.hpp"
#include "pty_runner.hpp"
#include "tool_runner.hpp"

namespace {

constexpr std::uint8_t KOALA = 0x81;

// A Koala picture, a name with the readable stand-in, line art, and names with A and without.
Bytes preview_disk()
{
    Bytes image = formatted_image();
    set_disk_header(image, petscii("PREVIEW"));
    set_entry(image, 18, 1, 0, PRG, Bytes{KOALA, 'P', 'I', 'C'});
    set_entry(image, 18, 1, 1, PRG, petscii("^ART"));
    set_entry(image, 18, 1, 2, PRG, Bytes{0x62, 'L', 'I', 'N', 'E', 0x63});
    set_entry(image, 18, 1, 3, PRG, petscii("ABBA"));
    set_entry(image, 18, 1, 4, PRG, petscii("ZED"));
    for (int slot = 0; slot < 5; ++slot) set_block_count(image, 18, 1, slot, 12);
    return image;
}

std::string cells_of(std::size_t count) { return std::string(count, ' '); }

// A 12-block PRG entry; name holds what shows between the quotes, one cell per glyph.
std::string entry_row(const std::string& upper, const std::string& lower, bool changed)
{
    const std::string tail = cells_of(16 - display_cells(upper) + 1);
    return listing_row("12   \"" + upper + "\"" + tail + "PRG",
                       "12   \"" + lower + "\"" + tail + "prg", changed);
}

std::string preview_listing(const std::vector<std::string>& entry_rows)
{
    std::string text = listing_row("0 \"PREVIEW         \" NS 2A", "0 \"preview         \" ns 2a");
    for (const std::string& row : entry_rows) text += row;
    return text + listing_row("0 BLOCKS FREE.", "0 blocks free.");
}

struct PreviewCase {
    std::vector<std::string> options;
    std::vector<std::string> rows;
};

TEST(ListingEndToEnd, ShowsTheNamesAsTheRulesWouldWriteThemAndWritesNothing)
{
    const std::string koala = "\u2660";
    const std::string up = "\u2191";
    const PreviewCase cases[] = {
        {{},
         {entry_row(koala + "PIC", "Apic", false), entry_row(up + "ART", up + "art", false),
          entry_row("\U0001FB72LINE\U0001FB78", "BlineC", false), entry_row("ABBA", "abba", false),
          entry_row("ZED", "zed", false)}},
        {{"-nice"},
         {entry_row(koala + "PIC", "Apic", false), entry_row(up + "ART", up + "art", false),
          entry_row("\u2502LINE\u2500", "\u2502line\u2500", true), entry_row("ABBA", "abba", false),
          entry_row("ZED", "zed", false)}},
        {{"-koala"},
         {entry_row(up + "PIC", up + "pic", true), entry_row(koala + "ART", "Aart", true),
          entry_row("\U0001FB72LINE\U0001FB78", "BlineC", false), entry_row("ABBA", "abba", false),
          entry_row("ZED", "zed", false)}},
        {{"-from", "65", "-to", "66"},
         {entry_row(koala + "PIC", "Apic", false), entry_row(up + "BRT", up + "brt", true),
          entry_row("\U0001FB72LINE\U0001FB78", "BlineC", false), entry_row("BBBB", "bbbb", true),
          entry_row("ZED", "zed", false)}},
        // No "Onlyfirst go on...!" lines either.
        {{"-onlyfirst", "-from", "65", "-to", "66"},
         {entry_row(koala + "PIC", "Apic", false), entry_row(up + "ART", up + "art", false),
          entry_row("\U0001FB72LINE\U0001FB78", "BlineC", false), entry_row("BBBA", "bbba", true),
          entry_row("ZED", "zed", false)}},
    };
    for (const PreviewCase& c : cases) {
        std::string options;
        for (const std::string& option : c.options) options += option + " ";
        SCOPED_TRACE(options);
        TempDir dir;
        const Bytes source = preview_disk();
        write_bytes(dir.file("disk.d64"), source);
        std::vector<std::string> args = c.options;
        args.push_back("-list");
        args.push_back("disk.d64");
        const ToolResult result = run_tool({args, std::nullopt, dir.path, {{"NO_COLOR", "1"}}});
        EXPECT_EQ(lf_lines(result.out), preview_listing(c.rows));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_bytes(dir.file("disk.d64")), source);
        EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"disk.d64"});
    }
}

TEST(ListingEndToEnd, NeitherDerivesADestinationNorAsks)
{
    TempDir dir;
    write_bytes(dir.file("disk.d64"), preview_disk());
    const Bytes existing = formatted_image();
    write_bytes(dir.file("disk.out.d64"), existing);
    const ToolResult result = run_tool(
        {{"-koala", "-list", "disk.d64"}, std::string("y"), dir.path, {{"NO_COLOR", "1"}}});
    EXPECT_EQ(result.out.find("Destination"), std::string::npos);
    EXPECT_EQ(result.out.find("overwrite"), std::string::npos);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_bytes(dir.file("disk.out.d64")), existing);
}

TEST(ListingEndToEnd, RefusesAMissingSourceThroughTheErrorExit)
{
    TempDir dir;
    const ToolResult result = run_tool({{"-list"}, std::nullopt, dir.path, {}});
    EXPECT_EQ(result.err, expected_no_source());
    EXPECT_EQ(lf_lines(result.out), expected_fail_stdout());
    EXPECT_EQ(result.status, 1);
}

// Two words, or a folder, make a collection: each image listed under a line naming it, a
// failure reported and the others listed all the same; the same file named twice is listed once.
TEST(ListingEndToEnd, ListsEachOfSeveralSourcesUnderALineNamingIt)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    const std::string nice_listing = preview_listing(
        {entry_row("\u2660PIC", "Apic", false), entry_row("\u2191ART", "\u2191art", false),
         entry_row("\u2502LINE\u2500", "\u2502line\u2500", true), entry_row("ABBA", "abba", false),
         entry_row("ZED", "zed", false)});
    const Case cases[] = {
        {{"-nice", "-list", "disk.d64", "out.d64"},
         expected_image_listed("disk.d64") + nice_listing + "\n" + expected_summary(1, 0, 0, 1),
         expected_image_failed("out.d64", "not found"), 1},
        {{"-nice", "disk.d64", "-list", "disk.d64"},
         expected_image_listed("disk.d64") + nice_listing + "\n" + expected_summary(1, 0, 0, 0), "",
         0},
        {{"-nice", "-list", "sub"},
         expected_image_listed("sub/a.d64") + nice_listing + "\n" + expected_summary(1, 0, 0, 0),
         "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        TempDir dir;
        const Bytes source = preview_disk();
        write_bytes(dir.file("disk.d64"), source);
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        write_bytes(dir.file("sub/a.d64"), source);
        const ToolResult result = run_tool({c.args, std::nullopt, dir.path, {{"NO_COLOR", "1"}}});
        EXPECT_EQ(lf_lines(result.out), c.out);
        EXPECT_EQ(lf_lines(result.err), c.err);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"disk.d64", "sub"}));
        EXPECT_EQ(read_bytes(dir.file("disk.d64")), source);
    }
}

TEST(ListingEndToEnd, HelpNamesTheOptionAfterTheUsageText)
{
    for (const char* option : {"-h", "-help", "--help"}) {
        SCOPED_TRACE(option);
        const ToolResult result = run_tool({{option}, std::nullopt, "", {}});
        EXPECT_EQ(lf_lines(result.out), expected_help());
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

TEST(ListingEndToEnd, RefusesASourceOfNoKindAsARunDoes)
{
    TempDir dir;
    write_bytes(dir.file("short.d64"), Bytes(D64_SIZE - 1, 0));
    const ToolResult result = run_tool({{"-list", "short.d64"}, std::nullopt, dir.path, {}});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, expected_no_image("short.d64", D64_SIZE - 1) + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"short.d64"});
}

TEST(ListingEndToEnd, ListsTheEntriesBeforeABadLinkAndWarns)
{
    TempDir dir;
    Bytes image = preview_disk();
    set_link(image, 18, 1, 18, 1);
    write_bytes(dir.file("disk.d64"), image);
    const ToolResult result =
        run_tool({{"-list", "disk.d64"}, std::nullopt, dir.path, {{"NO_COLOR", "1"}}});
    const std::string up = "\u2191";
    EXPECT_EQ(lf_lines(result.out),
              preview_listing({entry_row("\u2660PIC", "Apic", false),
                               entry_row(up + "ART", up + "art", false),
                               entry_row("\U0001FB72LINE\U0001FB78", "BlineC", false),
                               entry_row("ABBA", "abba", false), entry_row("ZED", "zed", false)}));
    EXPECT_EQ(lf_lines(result.err), expected_link_warning(18, 1, LINK_VISITED) + "\n");
    EXPECT_EQ(result.status, 0);
}

TEST(ListingEndToEnd, DrawsReverseVideoOnATerminalUnlessNoColorIsSet)
{
    if (tool_is_launched()) {
        GTEST_SKIP() << "a launched build's terminal handling is the launcher's, not the tool's";
    }
    TempDir dir;
    write_bytes(dir.file("disk.d64"), pics_disk());
    struct Case {
        std::optional<std::string> no_color;  // none: not set
        std::string out;
    };
    // An empty NO_COLOR counts as not set, as the variable's convention has it.
    const Case cases[] = {
        {std::nullopt, pics_listing(true)}, {"", pics_listing(true)}, {"1", pics_listing(false)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.no_color ? "NO_COLOR=" + *c.no_color : "NO_COLOR unset");
        PtyCall call{{"-list", "disk.d64"}, dir.path, {{"NO_COLOR", c.no_color}}};
        call.raw_terminal = true;  // passes the bytes unchanged
        const PtyRun result = run_on_pty(call);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.status, 0);
    }
}

// -color always draws it wherever the listing goes and whatever NO_COLOR says, never never
// does, and auto is what no -color does; the later -color wins.
TEST(ListingEndToEnd, ColorOptionDecidesTheReverseVideo)
{
    TempDir dir;
    write_bytes(dir.file("disk.d64"), pics_disk());
    struct Case {
        std::vector<std::string> color;
        std::optional<std::string> no_color;
        bool on_terminal;
        bool reverse;
    };
    const Case cases[] = {
        {{"-color", "always"}, std::nullopt, false, true},
        {{"-color", "always"}, "1", false, true},
        {{"-color", "always"}, "1", true, true},
        {{"-color", "never"}, std::nullopt, true, false},
        {{"-color", "never"}, std::nullopt, false, false},
        {{"-color", "auto"}, std::nullopt, true, true},
        {{"-color", "auto"}, "1", true, false},
        {{"-color", "auto"}, std::nullopt, false, false},
        {{"-color", "never", "-color", "always"}, std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.color;
        args.insert(args.end(), {"-list", "disk.d64"});
        std::string trace;
        for (const std::string& arg : args) trace += arg + " ";
        SCOPED_TRACE(trace + (c.no_color ? "NO_COLOR=" + *c.no_color : "") +
                     (c.on_terminal ? " on a terminal" : " piped"));
        if (c.on_terminal) {
            if (tool_is_launched()) continue;
            PtyCall call{args, dir.path, {{"NO_COLOR", c.no_color}}};
            call.raw_terminal = true;
            const PtyRun result = run_on_pty(call);
            EXPECT_EQ(result.out, pics_listing(c.reverse));
            EXPECT_EQ(result.status, 0);
        } else {
            std::vector<std::pair<std::string, std::string>> env;
            if (c.no_color) env.emplace_back("NO_COLOR", *c.no_color);
            const ToolResult result = run_tool({args, std::nullopt, dir.path, env});
            EXPECT_EQ(lf_lines(result.out), pics_listing(c.reverse));
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, 0);
        }
    }
}

TEST(ListingEndToEnd, ColorOptionRefusals)
{
    TempDir dir;
    write_bytes(dir.file("disk.d64"), pics_disk());
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-list", "disk.d64", "-color"}, expected_color_missing()},
        {{"-color", "sometimes", "-list", "disk.d64"}, expected_unknown_color("sometimes")},
        {{"-color", "ALWAYS", "-list", "disk.d64"}, expected_unknown_color("ALWAYS")},
        {{"-color", "disk.d64"}, expected_unknown_color("disk.d64")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolResult result = run_tool({c.args, std::nullopt, dir.path, {}});
        EXPECT_EQ(lf_lines(result.out), expected_fail_stdout());
        EXPECT_EQ(lf_lines(result.err), c.message);
        EXPECT_EQ(result.status, 1);
    }
}

}  // namespace
