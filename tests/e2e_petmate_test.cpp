// -import-art of a Petmate file as a user runs it: the workspace's JSON written here as Petmate
// saves it (format version 2: its screens, each framebuf's size, charset and rows of cells),
// a screen of it picked with -art-screen and imported into the demo disk; the refusals of a
// file or a screen that is not as that format says, with nothing written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.hpp"
#include "test_image.hpp"
#include "tool_runner.hpp"

namespace {

constexpr std::size_t COLUMNS = 40;
constexpr std::size_t ROWS = 25;

struct Cells {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> codes;  // row by row
    std::string charset = "upper";
};

Cells blank(std::size_t width, std::size_t height)
{
    return {width, height, std::vector<std::uint8_t>(width * height, 0x20), "upper"};
}

// One framebuf as Petmate writes it: its fields, then its rows of cells, each cell its screen
// code and a colour.
std::string framebuf_json(const Cells& cells)
{
    std::string json = "{\"width\":" + std::to_string(cells.width) +
                       ",\"height\":" + std::to_string(cells.height) +
                       ",\"backgroundColor\":6,\"borderColor\":14,\"charset\":\"" +
                       cells.charset + "\",\"name\":\"screen\",\"framebuf\":[";
    for (std::size_t r = 0; r < cells.height; ++r) {
        json += r == 0 ? "[" : ",[";
        for (std::size_t c = 0; c < cells.width; ++c) {
            if (c > 0) json += ",";
            json += "{\"code\":" + std::to_string(cells.codes[r * cells.width + c]) +
                    ",\"color\":" + std::to_string((r + c) % 16) + "}";
        }
        json += "]";
    }
    return json + "]}";
}

std::string workspace_json(const std::vector<Cells>& screens, int version = 2)
{
    std::string json = "{\"version\":" + std::to_string(version) + ",\"screens\":[";
    for (std::size_t i = 0; i < screens.size(); ++i) {
        json += (i > 0 ? "," : "") + std::to_string(i);
    }
    json += "],\"framebufs\":[";
    for (std::size_t i = 0; i < screens.size(); ++i) {
        json += (i > 0 ? "," : "") + framebuf_json(screens[i]);
    }
    return json + "],\"customFonts\":{}}";
}

// Directory art of a 16-wide screen: a frame of graphics, a reversed word (controls in the
// name), the shifted space and plain letters.
const std::vector<std::vector<std::uint8_t>> ART_ROWS = {
    {0x55, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43,
     0x49},
    {0x42, 0x20, 0x81, 0x92, 0x85, 0x20, 0x60, 0x10, 0x05, 0x14, 0x0D, 0x01, 0x14,
     0x05, 0x20, 0x42},
    {0x4A, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43,
     0x4B},
};

Cells art_screen(const std::string& charset)
{
    Cells cells = blank(16, 5);
    cells.charset = charset;
    for (std::size_t r = 0; r < ART_ROWS.size(); ++r) {
        for (std::size_t c = 0; c < 16; ++c) cells.codes[(r + 1) * 16 + c] = ART_ROWS[r][c];
    }
    return cells;
}

Bytes demo_disk() { return read_bytes(NAMSWAP_SOURCE_DIR "/samples/demo.d64"); }

const char* const ART_FILE = "art.petmate";

ToolResult import_art(const TempDir& dir, const std::string& json, std::vector<std::string> args)
{
    write_bytes(dir.file(ART_FILE), Bytes(json.begin(), json.end()));
    std::vector<std::string> words = {"-import-art", ART_FILE};
    words.insert(words.end(), args.begin(), args.end());
    return run_tool({words, std::nullopt, dir.path, {}});
}

const std::string COLOURS_DROPPED =
    "WARNING: Art file 'art.petmate' holds colours, which names cannot keep; they are "
    "dropped.\n";

// The screen codes of a -screen -raw dump's row after its first quotation mark, as many as
// the art's width.
std::vector<std::uint8_t> after_quote(const std::string& dump, std::size_t row)
{
    std::size_t c = 0;
    while (c < COLUMNS && static_cast<std::uint8_t>(dump[(row * COLUMNS + c) * 2]) != 0x22) ++c;
    std::vector<std::uint8_t> codes;
    for (std::size_t i = c + 1; i < c + 1 + 16 && i < COLUMNS; ++i) {
        codes.push_back(static_cast<std::uint8_t>(dump[(row * COLUMNS + i) * 2]));
    }
    return codes;
}

// A raw dump of 1,000 screen codes with the art at the same place, which -import-art reads as
// it read dumps before Petmate files.
Bytes same_art_as_dump()
{
    Bytes dump(COLUMNS * ROWS, 0x20);
    for (std::size_t r = 0; r < ART_ROWS.size(); ++r) {
        for (std::size_t c = 0; c < 16; ++c) dump[(r + 1) * COLUMNS + c] = ART_ROWS[r][c];
    }
    return dump;
}

}  // namespace

TEST(PetmateEndToEnd, TheChosenScreenImportsIntoTheDemoDiskAndTheScreenShowsItAtItsRows)
{
    TempDir dir;
    const Bytes demo = demo_disk();
    ASSERT_FALSE(demo.empty());
    write_bytes(dir.file("demo.d64"), demo);
    // Screen 0 is a full screen of other art; screen 1 the directory art, in the lower-case
    // set; the art is cut from its rows 1-3.
    Cells other = blank(COLUMNS, ROWS);
    other.codes[41] = 0x22;  // a quotation mark, which screen 0 would refuse at row 1
    const std::string json = workspace_json({other, art_screen("upper")});
    const ToolResult result = import_art(dir, json,
                                         {"-art-screen", "1", "-art-area", "0,1,16,3",
                                          "-entries", "-art-at", "2", "demo.d64", "out.d64"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lf_lines(result.err), COLOURS_DROPPED);
    EXPECT_EQ(read_bytes(dir.file("demo.d64")), demo);

    // The same art from a raw dump, the way of reading art already known, makes the same image.
    write_bytes(dir.file("art.raw"), same_art_as_dump());
    const ToolResult dumped =
        run_tool({{"-import-art", "art.raw", "-art-area", "0,1,16,3", "-entries", "-art-at",
                   "2", "demo.d64", "dumped.d64"},
                  std::nullopt,
                  dir.path,
                  {}});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(result.out, dumped.out);
    EXPECT_EQ(dumped.out.rfind("Updating: ", 0), 0u) << dumped.out;
    EXPECT_EQ(read_bytes(dir.file("out.d64")), read_bytes(dir.file("dumped.d64")));
    EXPECT_NE(read_bytes(dir.file("out.d64")), demo);

    // The screen shows the art's rows as new entries 2-4: the rows after LIST, the blank row,
    // the header and entries 0 and 1, each the art's codes after its opening quote.
    const ToolResult screen =
        run_tool({{"-screen", "-raw", "out.d64"}, std::nullopt, dir.path, {}});
    ASSERT_EQ(screen.status, 0) << screen.err;
    ASSERT_EQ(screen.out.size() % (COLUMNS * 2), 0u);
    for (std::size_t r = 0; r < ART_ROWS.size(); ++r) {
        EXPECT_EQ(after_quote(screen.out, 5 + r), ART_ROWS[r]) << r;
    }
    // And -screen with the import itself previews the same, writing nothing.
    const ToolResult preview =
        import_art(dir, json, {"-art-screen", "1", "-art-area", "0,1,16,3", "-entries",
                               "-art-at", "2", "-screen", "demo.d64"});
    const ToolResult written = run_tool({{"-screen", "out.d64"}, std::nullopt, dir.path, {}});
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(lf_lines(preview.err), COLOURS_DROPPED);
    EXPECT_EQ(preview.out, written.out);
    EXPECT_EQ(list_folder(dir.path),
              (std::vector<std::string>{ART_FILE, "art.raw", "demo.d64", "dumped.d64",
                                        "out.d64"}));
}

TEST(PetmateEndToEnd, WithoutEntriesTheRowsNameTheFirstEntries)
{
    TempDir dir;
    const Bytes demo = demo_disk();
    write_bytes(dir.file("demo.d64"), demo);
    const ToolResult result =
        import_art(dir, workspace_json({art_screen("upper")}),
                   {"-art-area", "0,1,16,3", "demo.d64", "out.d64"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lf_lines(result.err), COLOURS_DROPPED);
    write_bytes(dir.file("art.raw"), same_art_as_dump());
    const ToolResult dumped = run_tool(
        {{"-import-art", "art.raw", "-art-area", "0,1,16,3", "demo.d64", "dumped.d64"},
         std::nullopt,
         dir.path,
         {}});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(read_bytes(dir.file("out.d64")), read_bytes(dir.file("dumped.d64")));
    const ToolResult screen =
        run_tool({{"-screen", "-raw", "out.d64"}, std::nullopt, dir.path, {}});
    ASSERT_EQ(screen.status, 0) << screen.err;
    for (std::size_t r = 0; r < ART_ROWS.size(); ++r) {
        EXPECT_EQ(after_quote(screen.out, 3 + r), ART_ROWS[r]) << r;
    }
}

TEST(PetmateEndToEnd, AScreenInTheOtherSetIsShownInItWithLowerAndWarnedOfWithout)
{
    TempDir dir;
    write_bytes(dir.file("demo.d64"), demo_disk());
    const std::string json = workspace_json({art_screen("lower")});
    const ToolResult upper =
        import_art(dir, json, {"-art-area", "0,1,16,3", "demo.d64", "upper.d64"});
    EXPECT_EQ(upper.status, 0) << upper.err;
    EXPECT_EQ(lf_lines(upper.err),
              COLOURS_DROPPED +
                  "WARNING: Art file 'art.petmate', screen 0, is drawn in the lower-case set: "
                  "add -lower to show it in that set.\n");
    const ToolResult lower =
        import_art(dir, json, {"-art-area", "0,1,16,3", "-lower", "demo.d64", "lower.d64"});
    EXPECT_EQ(lower.status, 0) << lower.err;
    EXPECT_EQ(lf_lines(lower.err), COLOURS_DROPPED);
    // The set changes what is shown, never the names' codes.
    EXPECT_EQ(read_bytes(dir.file("upper.d64")), read_bytes(dir.file("lower.d64")));
    const ToolResult shown = import_art(
        dir, workspace_json({art_screen("upper")}),
        {"-art-area", "0,1,16,3", "-lower", "demo.d64", "shown.d64"});
    EXPECT_EQ(lf_lines(shown.err),
              COLOURS_DROPPED +
                  "WARNING: Art file 'art.petmate', screen 0, is drawn in the upper-case set: "
                  "leave out -lower to show it in that set.\n");
}

TEST(PetmateEndToEnd, RefusesAFileOrScreenNotAsTheFormatSaysAndWritesNothing)
{
    struct Case {
        std::string json;
        std::vector<std::string> options;
        std::string err;
    };
    const std::string file = "ERROR: Art file 'art.petmate'";
    const std::string good = workspace_json({blank(COLUMNS, ROWS), art_screen("upper")});
    Cells quoted = art_screen("upper");
    quoted.codes[2 * 16 + 7] = 0x22;
    Cells reversed = art_screen("upper");
    reversed.codes[3 * 16 + 4] = 0xA0;
    Cells custom = art_screen("custom-1");
    std::string short_row = workspace_json({art_screen("upper")});
    short_row.replace(short_row.find("{\"code\":32,\"color\":15},"),
                      std::string("{\"code\":32,\"color\":15},").size(), "");
    std::string no_code = workspace_json({art_screen("upper")});
    no_code.replace(no_code.find("{\"code\":73,"), std::string("{\"code\":73,").size(),
                    "{\"cod\":73,");
    const Case cases[] = {
        {"{\"version\":2,\n \"screens\":[0,]}", {"-art-area", "0,0,1,1"},
         file + " is no Petmate file: its JSON is malformed at line 2, column 15."},
        {"{\"version\":2,\"screens\":[0]", {"-art-area", "0,0,1,1"},
         file + " is no Petmate file: its JSON is malformed at line 1, column 27."},
        {"{\"version\":2,\"screens\":[0]}", {"-art-area", "0,0,1,1"},
         file + " is no Petmate file: its JSON holds no object with a version number and a "
                "list of framebufs."},
        {workspace_json({art_screen("upper")}, 1), {"-art-area", "0,0,1,1"},
         file + " is a Petmate file of format version 1; only version 2 is read."},
        {good, {"-art-area", "0,0,1,1", "-art-screen", "2"},
         file + " holds 2 screens (from 0), so -art-screen 2 names none."},
        {workspace_json({art_screen("upper")}), {"-art-area", "0,0,1,1", "-art-screen", "1"},
         file + " holds 1 screen (from 0), so -art-screen 1 names none."},
        {good, {"-art-area", "0,0,17,1"},
         "ERROR: -art-area takes <col>,<row>,<width>,<height>, a width of 1-16 and a height "
         "from 1, not '0,0,17,1'."},
        {good, {"-art-area", "1,0,16,1", "-art-screen", "1"},
         file + ", screen 1: the area -art-area names goes past the screen's 16 columns and 5 "
                "rows."},
        {good, {"-art-area", "0,3,16,3", "-art-screen", "1"},
         file + ", screen 1: the area -art-area names goes past the screen's 16 columns and 5 "
                "rows."},
        {workspace_json({quoted}), {"-art-area", "0,0,16,5"},
         file + ", screen 0, row 2, column 7: a quotation mark, which would end the name."},
        {workspace_json({reversed}), {"-art-area", "0,0,16,5"},
         file + ", screen 0, row 3, column 4: a reversed cell that no name shows."},
        {workspace_json({custom}), {"-art-area", "0,0,16,5"},
         file + ", screen 0: it is drawn in the charset 'custom-1', not the C64's upper-case "
                "or lower-case set, the only ones read."},
        {short_row, {"-art-area", "0,0,16,5"},
         file + ", screen 0, row 4: it holds 15 cells, not its width of 16."},
        {no_code, {"-art-area", "0,0,16,5"},
         file + ", screen 0, row 1, column 15: the cell holds no screen code from 0 to 255."},
        {"{\"version\":2,\"screens\":[3],\"framebufs\":[]}", {"-art-area", "0,0,1,1"},
         file + ", screen 0: its place in the list of screens names no framebuf."},
        {"{\"version\":2,\"framebufs\":[{\"width\":0,\"height\":1,\"framebuf\":[[]]}]}",
         {"-art-area", "0,0,1,1"},
         file + ", screen 0: its width and height are not whole numbers from 1."},
        {"{\"version\":2,\"framebufs\":[{\"width\":1,\"height\":2,\"framebuf\":[[{\"code\":1}]]}]}",
         {"-art-area", "0,0,1,1"},
         file + ", screen 0: it holds 1 row of cells, not its height of 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        TempDir dir;
        const Bytes demo = demo_disk();
        write_bytes(dir.file("demo.d64"), demo);
        std::vector<std::string> args = c.options;
        args.push_back("demo.d64");
        args.push_back("out.d64");
        const ToolResult result = import_art(dir, c.json, args);
        const bool usage = c.err.find("ERROR: Art file") != 0;
        EXPECT_EQ(result.out.empty(), !usage);
        EXPECT_EQ(lf_lines(result.err), usage ? c.err : c.err + "\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{ART_FILE, "demo.d64"}));
        EXPECT_EQ(read_bytes(dir.file("demo.d64")), demo);
    }
    // A screen is picked only of a Petmate file; a raw dump is one screen.
    TempDir dir;
    write_bytes(dir.file("demo.d64"), demo_disk());
    write_bytes(dir.file("art.raw"), same_art_as_dump());
    const ToolResult dump = run_tool({{"-import-art", "art.raw", "-art-area", "0,0,1,1",
                                       "-art-screen", "0", "demo.d64", "out.d64"},
                                      std::nullopt,
                                      dir.path,
                                      {}});
    EXPECT_EQ(lf_lines(dump.err),
              "ERROR: -art-screen picks a screen of a Petmate file; art file 'art.raw' is a raw "
              "screen dump, of one screen.\n");
    EXPECT_EQ(dump.status, 1);
    const ToolResult alone =
        run_tool({{"-art-screen", "1", "demo.d64", "out.d64"}, std::nullopt, dir.path, {}});
    EXPECT_EQ(alone.err, "ERROR: -art-screen needs -import-art.");
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"art.raw", "demo.d64"}));
}

TEST(PetmateEndToEnd, AWorkspaceOnStandardInputIsToldByItsText)
{
    TempDir dir;
    write_bytes(dir.file("demo.d64"), demo_disk());
    const std::string json = "\n " + workspace_json({art_screen("upper")});
    const ToolResult result = run_tool({{"-import-art", "-", "-art-area", "0,1,16,3",
                                         "demo.d64", "out.d64"},
                                        json,
                                        dir.path,
                                        {}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lf_lines(result.err),
              "WARNING: Standard input holds colours, which names cannot keep; they are "
              "dropped.\n");
    write_bytes(dir.file("art.raw"), same_art_as_dump());
    const ToolResult dumped = run_tool(
        {{"-import-art", "art.raw", "-art-area", "0,1,16,3", "demo.d64", "dumped.d64"},
         std::nullopt,
         dir.path,
         {}});
    EXPECT_EQ(read_bytes(dir.file("out.d64")), read_bytes(dir.file("dumped.d64")));
}
