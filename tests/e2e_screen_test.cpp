// -screen run as a user runs it: the C64's screen after LOAD"$",8 and LIST on standard output,
// as glyphs, in colour, or as screen codes and colours; nothing written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_texts.hpp"
#include "listing_rows.hpp"
#include "pty_runner.hpp"
#include "tool_runner.hpp"

namespace {

constexpr std::size_t COLUMNS = 40;
constexpr std::size_t ROWS = 25;

// A row of the plain screen: its glyphs, blanks to 40 cells.
std::string screen_row(const std::string& glyphs)
{
    return glyphs + std::string(COLUMNS - display_cells(glyphs), ' ') + "\n";
}

std::string blank_rows(std::size_t count)
{
    std::string rows;
    for (std::size_t i = 0; i < count; ++i) rows += screen_row("");
    return rows;
}

std::string times(std::size_t count, const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

TEST(ScreenEndToEnd, ShowsTheDemoDiskAsAC64ListsIt)
{
    TempDir dir;
    write_bytes(dir.file("demo.d64"), read_bytes(std::string(NAMSWAP_SAMPLES) + "/demo.d64"));
    const std::string line = times(16, "\U0001FB78");
    const std::string lines8 = times(8, "\U0001FB78");
    const std::string bar = "\U0001FB72";
    const std::string expected =
        screen_row("LIST") + screen_row("") + screen_row("0 \"NAMSWAP DEMO    \" NS 2A") +
        screen_row("0    \"" + line + "\" DEL") +
        screen_row("0    \"" + bar + " LINE ART   " + bar + "\"   DEL") +
        screen_row("12   \"\u2660PIC SUNSET\"      PRG") +
        screen_row("12   \"\u2660PIC HARBOUR\"     PRG") +
        screen_row("12   \"\u2191PIC FOREST\"      PRG") +
        screen_row("12   \"\u2191PIC DESERT\"      PRG") +
        screen_row("1    \"VIEWER\"           PRG") + screen_row("1    \"README\"           SEQ") +
        screen_row("0    \"" + bar + " END " + bar + "\"          DEL") +
        screen_row("0    \"" + lines8 + "\"         DEL") + screen_row("614 BLOCKS FREE.") +
        screen_row("READY.") + blank_rows(ROWS - 15);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-screen", "demo.d64"},
          std::vector<std::string>{"-screen", "-color", "never", "demo.d64"}}) {
        const ToolResult result = run_tool({args, std::nullopt, dir.path, {}});
        EXPECT_EQ(lf_lines(result.out), expected);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
    const ToolResult no_color =
        run_tool({{"-screen", "-color", "auto", "demo.d64"}, std::nullopt, dir.path,
                  {{"NO_COLOR", "1"}}});
    EXPECT_EQ(lf_lines(no_color.out), expected);
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"demo.d64"});
}

TEST(ScreenEndToEnd, DrawsDirectoryArtInTheC64sColours)
{
    TempDir dir;
    write_bytes(dir.file("art.d64"), colour_bars_disk());
    const ToolResult plain = run_tool({{"-screen", "art.d64"}, std::nullopt, dir.path, {}});
    EXPECT_EQ(lf_lines(plain.out), screen_row("LIST") + screen_row("") +
                                       screen_row("0 \"ART             \" NS 2A") +
                                       screen_row("0    \"\"            DEL") +
                                       screen_row("0 BLOCKS FREE.") + screen_row("READY.") +
                                       blank_rows(ROWS - 6));
    EXPECT_EQ(plain.status, 0);

    // Light blue 108;94;181 on blue 53;40;121; the bars red, green and blue with the colours
    // swapped; white from then on, READY. too.
    const std::string on_blue = "\x1b[48;2;53;40;121m";
    const std::string light_blue = "\x1b[38;2;108;94;181m" + on_blue;
    const auto bar = [&](const std::string& rgb) {
        return "\x1b[38;2;53;40;121m\x1b[48;2;" + rgb + "m   ";
    };
    const std::string white = "\x1b[38;2;255;255;255m" + on_blue;
    const ToolResult coloured =
        run_tool({{"-screen", "-color", "always", "art.d64"}, std::nullopt, dir.path, {}});
    const std::vector<std::string> rows = [&] {
        std::vector<std::string> split;
        std::string text = lf_lines(coloured.out);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            split.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return split;
    }();
    ASSERT_EQ(rows.size(), ROWS);
    EXPECT_EQ(rows[0], light_blue + "LIST" + std::string(36, ' ') + "\x1b[0m");
    EXPECT_EQ(rows[3], light_blue + "0    \"\"" + bar("104;55;43") + bar("88;141;67") +
                           bar("53;40;121") + "\x1b[38;2;53;40;121m\x1b[48;2;255;255;255m" +
                           "   DEL  " + light_blue + std::string(16, ' ') + "\x1b[0m");
    EXPECT_EQ(rows[5], white + "READY." + light_blue + std::string(34, ' ') + "\x1b[0m");
    EXPECT_EQ(coloured.status, 0);
}

// On a terminal the colours are drawn unless NO_COLOR is set; an empty NO_COLOR is not set.
TEST(ScreenEndToEnd, DrawsColourOnATerminalUnlessNoColorIsSet)
{
    if (tool_is_launched()) {
        GTEST_SKIP() << "a launched build's terminal handling is the launcher's, not the tool's";
    }
    TempDir dir;
    write_bytes(dir.file("art.d64"), colour_bars_disk());
    const std::string plain =
        lf_lines(run_tool({{"-screen", "-color", "never", "art.d64"}, std::nullopt, dir.path, {}})
                     .out);
    const std::string coloured =
        lf_lines(run_tool({{"-screen", "-color", "always", "art.d64"}, std::nullopt, dir.path, {}})
                     .out);
    ASSERT_NE(plain, coloured);
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, coloured}, {"", coloured}, {"1", plain}};
    for (const auto& [no_color, out] : cases) {
        SCOPED_TRACE(no_color ? "NO_COLOR=" + *no_color : "NO_COLOR unset");
        PtyCall call{{"-screen", "art.d64"}, dir.path, {{"NO_COLOR", no_color}}};
        call.raw_terminal = true;
        const PtyRun result = run_on_pty(call);
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.status, 0);
    }
}

TEST(ScreenEndToEnd, RawGivesScreenCodesAndColours)
{
    TempDir dir;
    Bytes image = colour_bars_disk();
    set_entry(image, 18, 1, 1, PRG, petscii("J"));  // screen code 0x0A: a line feed's byte
    write_bytes(dir.file("art.d64"), image);
    const ToolResult result =
        run_tool({{"-screen", "-raw", "art.d64"}, std::nullopt, dir.path, {}});
    ASSERT_EQ(result.out.size(), ROWS * COLUMNS * 2);
    const auto cell = [&](std::size_t row, std::size_t column) {
        return result.out.substr((row * COLUMNS + column) * 2, 2);
    };
    EXPECT_EQ(cell(0, 0), std::string("\x0c\x0e", 2));  // L, light blue
    EXPECT_EQ(cell(3, 7), std::string("\xa0\x02", 2));  // a reversed blank, red
    EXPECT_EQ(cell(3, 10), std::string("\xa0\x05", 2));
    EXPECT_EQ(cell(3, 13), std::string("\xa0\x06", 2));
    EXPECT_EQ(cell(3, 19), std::string("\x84\x01", 2));  // a reversed D, white
    EXPECT_EQ(cell(4, 6), std::string("\x0a\x01", 2));   // J, white
    EXPECT_EQ(cell(5, 0), std::string("\x30\x01", 2));   // 0 of the free blocks, white
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(ScreenEndToEnd, RefusesRawWithoutScreenAndScreenOfMany)
{
    TempDir dir;
    write_bytes(dir.file("a.d64"), colour_bars_disk());
    write_bytes(dir.file("b.d64"), colour_bars_disk());
    const ToolResult raw = run_tool({{"-raw", "a.d64"}, std::nullopt, dir.path, {}});
    EXPECT_EQ(raw.err, expected_raw_alone());
    EXPECT_EQ(lf_lines(raw.out), expected_fail_stdout());
    EXPECT_EQ(raw.status, 1);
    const ToolResult many = run_tool({{"-screen", "a.d64", "b.d64"}, std::nullopt, dir.path, {}});
    EXPECT_EQ(many.err, "ERROR: -screen works on one image; give a single source.");
    EXPECT_EQ(many.status, 1);
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"a.d64", "b.d64"}));
}

}  // namespace
