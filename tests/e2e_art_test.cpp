// -import-art as a user runs it: the tool's own -screen -raw dump cut back into names, the
// refusals with their row and column, and art rows added as DEL entries with -entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.hpp"
#include "test_image.hpp"
#include "tool_runner.hpp"

namespace {

constexpr std::size_t COLUMNS = 40;
constexpr std::size_t ROWS = 25;
constexpr std::size_t BLOCKS_OFFSET = 30;

// Names of 16 codes, each a glyph the listing shows, together every kind of code the art
// turns a cell into: controls shown reversed (0x01-0x1F, 0x80-0x9F, but RETURN, shifted
// RETURN and DEL), plain codes and 0xE0, the shifted space.
const std::vector<Bytes> SHOWN_NAMES = {
    {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0E, 0x0F, 0x10,
     0x11},
    {0x12, 0x13, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x80, 0x81,
     0x82},
    {0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8E, 0x8F, 0x90, 0x91, 0x92,
     0x93},
    {0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0x20, 0x21, 0x23,
     0x24},
    {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E,
     0x3F},
    {0x41, 0x5A, 0x5F, 0xC0, 0xC1, 0xDF, 0xA1, 0xA5, 0xBF, 0xE0, 0x25, 0x2A, 0x40, 0x5B, 0x5D,
     0x26},
};

// The fixture with a header the listing shows, and its six used entries with their block
// counts all 12, so each row's name starts in the same column.
Bytes even_disk()
{
    Bytes image = fixture();
    const int track = dir_track(D64_SIZE);
    // A disk name and ID the listing shows, where the fixture's header holds zeros.
    const std::size_t header = offset_in(D64_SIZE, track, 0);
    for (std::size_t i = 0x90; i <= 0xAA; ++i) image[header + i] = 0xA0;
    image[header + 0x90] = 'A';
    image[header + 0xA2] = '1';
    image[header + 0xA3] = '2';
    for (const int n : {1, 4}) {
        for (int slot = 0; slot < (n == 1 ? 4 : 2); ++slot) {
            const std::size_t at = offset_in(D64_SIZE, track, dir_sector(D64_SIZE, n)) +
                                   static_cast<std::size_t>(slot) * ENTRY_SIZE;
            image[at + BLOCKS_OFFSET] = 12;
            image[at + BLOCKS_OFFSET + 1] = 0;
        }
    }
    return image;
}

Bytes named(const Bytes& image)
{
    std::vector<Name> names;
    for (std::size_t i = 0; i < SHOWN_NAMES.size(); ++i) {
        names.push_back({i < 4 ? 1 : 4, static_cast<int>(i < 4 ? i : i - 4), SHOWN_NAMES[i]});
    }
    return with_names(image, names);
}

// A screen of spaces, 1,000 screen codes, with one cell set.
Bytes blank_screen(std::size_t row, std::size_t column, std::uint8_t code)
{
    Bytes screen(COLUMNS * ROWS, 0x20);
    screen[row * COLUMNS + column] = code;
    return screen;
}

const char* const ART_FILE = "art.raw";

ToolResult import_art(const TempDir& dir, const Bytes& art, std::vector<std::string> args)
{
    write_bytes(dir.file(ART_FILE), art);
    std::vector<std::string> words = {"-import-art", ART_FILE};
    words.insert(words.end(), args.begin(), args.end());
    return run_tool({words, std::nullopt, dir.path, {}});
}

const std::string COLOURS_DROPPED =
    "WARNING: Art file 'art.raw' holds colours, which names cannot keep; they are dropped.\n";

}  // namespace

TEST(ArtEndToEnd, TheScreenDumpCutAfterEachOpeningQuoteGivesTheNamesBack)
{
    TempDir dir;
    const Bytes source = even_disk();
    const Bytes shown = named(source);
    write_bytes(dir.file("shown.d64"), shown);
    write_bytes(dir.file("disk.d64"), source);
    const ToolResult screen =
        run_tool({{"-screen", "-raw", "shown.d64"}, std::nullopt, dir.path, {}});
    ASSERT_EQ(screen.status, 0);
    const Bytes dump(screen.out.begin(), screen.out.end());
    ASSERT_EQ(dump.size(), COLUMNS * ROWS * 2);
    // The first entry's row is the fourth: LIST, a blank row, the header; its quote follows
    // the block count, in the same column on every entry's row.
    const std::size_t first_row = 3;
    std::size_t quote = 0;
    while (quote < COLUMNS && dump[(first_row * COLUMNS + quote) * 2] != 0x22) ++quote;
    ASSERT_LT(quote, COLUMNS);
    for (std::size_t r = 0; r < SHOWN_NAMES.size(); ++r) {
        ASSERT_EQ(dump[((first_row + r) * COLUMNS + quote) * 2], 0x22) << r;
    }
    const std::string area = std::to_string(quote + 1) + "," + std::to_string(first_row) +
                             ",16," + std::to_string(SHOWN_NAMES.size());
    const ToolResult result =
        import_art(dir, dump, {"-art-area", area, "disk.d64", "out.d64"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lf_lines(result.err), COLOURS_DROPPED);
    EXPECT_EQ(read_bytes(dir.file("out.d64")), shown);
    EXPECT_EQ(read_bytes(dir.file("disk.d64")), source);

    // The same screen codes without their colours: no warning, the same names.
    Bytes codes;
    for (std::size_t i = 0; i < dump.size(); i += 2) codes.push_back(dump[i]);
    const ToolResult plain =
        import_art(dir, codes, {"-art-area", area, "disk.d64", "plain.d64"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(read_bytes(dir.file("plain.d64")), shown);

    // Followed by their 1,000 colours: the warning, the same names.
    Bytes both = codes;
    for (std::size_t i = 1; i < dump.size(); i += 2) both.push_back(dump[i]);
    const ToolResult coloured =
        import_art(dir, both, {"-art-area", area, "disk.d64", "both.d64"});
    EXPECT_EQ(coloured.status, 0) << coloured.err;
    EXPECT_EQ(lf_lines(coloured.err), COLOURS_DROPPED);
    EXPECT_EQ(read_bytes(dir.file("both.d64")), shown);
}

TEST(ArtEndToEnd, FewerRowsThanEntriesNameTheFirstAndLeaveTheRest)
{
    TempDir dir;
    const Bytes source = even_disk();
    write_bytes(dir.file("disk.d64"), source);
    Bytes art = blank_screen(0, 0, 0x01);  // A
    art[1] = 0x60;                         // the shifted space: 0xE0, which ends no name
    art[COLUMNS] = 0x82;                   // reversed B: the control code 0x02
    art[COLUMNS + 1] = 0xC5;               // reversed shifted E: 0x85
    const ToolResult result = import_art(dir, art, {"-art-area", "0,0,2,2", "disk.d64", "o.d64"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const Bytes expected =
        with_names(source, {{1, 0, {0x41, 0xE0}}, {1, 1, {0x02, 0x85}}});
    EXPECT_EQ(read_bytes(dir.file("o.d64")), expected);
}

TEST(ArtEndToEnd, WithEntriesTheRowsAreNewDelEntriesAtThePlaceGiven)
{
    TempDir dir;
    write_bytes(dir.file("disk.d64"), even_disk());
    Bytes art = blank_screen(5, 10, 0x01);
    art[6 * COLUMNS + 10] = 0x02;
    const ToolResult result = import_art(
        dir, art, {"-art-area", "10,5,1,2", "-entries", "-art-at", "2", "disk.d64", "o.d64"});
    EXPECT_EQ(result.status, 0) << result.err;
    const ToolResult exported =
        run_tool({{"-export", "-", "-entries", "o.d64"}, std::nullopt, dir.path, {}});
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < exported.out.size()) {
        const std::size_t end = exported.out.find('\n', at);
        lines.push_back(exported.out.substr(at, end - at));
        at = end + 1;
    }
    // The header line, two entries, the art's two rows, the other four.
    ASSERT_EQ(lines.size(), 1u + 6u + 2u);
    EXPECT_EQ(lines[3], "0 \"A\" DEL");
    EXPECT_EQ(lines[4], "0 \"B\" DEL");
    EXPECT_EQ(lines[5].find("12 "), 0u) << lines[5];
}

TEST(ArtEndToEnd, RefusesWhatNoNameShowsWithItsRowAndColumnAndWritesNothing)
{
    struct Case {
        Bytes art;
        std::vector<std::string> options;
        std::string err;
    };
    const std::string at_row_3 = "ERROR: Art file 'art.raw', row 3, column 5: ";
    const std::string reversed = at_row_3 + "a reversed cell that no name shows.";
    Bytes colourful(COLUMNS * ROWS * 2, 0x20);
    const Case cases[] = {
        {blank_screen(3, 5, 0x80), {"-art-area", "4,3,2,1"}, reversed},   // reversed @
        {blank_screen(3, 5, 0x8D), {"-art-area", "4,3,2,1"}, reversed},   // RETURN
        {blank_screen(3, 5, 0x94), {"-art-area", "4,3,2,1"}, reversed},   // DEL
        {blank_screen(3, 5, 0xCD), {"-art-area", "4,3,2,1"}, reversed},   // shifted RETURN
        {blank_screen(3, 5, 0xA0), {"-art-area", "4,3,2,1"}, reversed},   // reversed space
        {blank_screen(3, 5, 0xE0), {"-art-area", "4,3,2,1"}, reversed},   // reversed 0x60
        {blank_screen(3, 5, 0xFF), {"-art-area", "0,0,16,4"}, reversed},
        {blank_screen(3, 5, 0x22), {"-art-area", "5,3,1,1"},
         at_row_3 + "a quotation mark, which would end the name."},
        {Bytes(999, 0x20), {"-art-area", "0,0,1,1"},
         "ERROR: Art file 'art.raw' holds 999 bytes, which is no screen dump: 1,000 screen "
         "codes, those and 1,000 colours, or 40 cells of two bytes a row."},
        {colourful, {"-art-area", "0,0,1,1"},
         "ERROR: Art file 'art.raw' holds 2000 bytes, which is no screen dump: 1,000 screen "
         "codes, those and 1,000 colours, or 40 cells of two bytes a row."},
        {blank_screen(0, 0, 0x20), {"-art-area", "30,0,11,1"},
         "ERROR: Art file 'art.raw': the area -art-area names goes past the screen's 40 "
         "columns and 25 rows."},
        {blank_screen(0, 0, 0x20), {"-art-area", "0,20,1,6"},
         "ERROR: Art file 'art.raw': the area -art-area names goes past the screen's 40 "
         "columns and 25 rows."},
        // Without -entries a row beyond the used entries is one name too many.
        {blank_screen(0, 0, 0x20), {"-art-area", "0,2,1,7"},
         "ERROR: Art file 'art.raw', row 8: one name too many: the image has 6 used entries."},
        // With -entries, the first row the directory has no room for: the chain's two sectors
        // hold ten free slots, and the fixture's BAM shows no sector free.
        {blank_screen(0, 0, 0x20), {"-art-area", "0,0,1,11", "-entries"},
         "ERROR: Art file 'art.raw', row 10: no room for this entry: the directory's track has "
         "0 sectors free."},
        {blank_screen(0, 0, 0x20), {},
         "ERROR: -import-art needs -art-area <col>,<row>,<width>,<height>."},
        {blank_screen(0, 0, 0x20), {"-art-area", "0,0,17,1"},
         "ERROR: -art-area takes <col>,<row>,<width>,<height>, a width of 1-16 and a height "
         "from 1, not '0,0,17,1'."},
        {blank_screen(0, 0, 0x20), {"-art-area", "0,0,1"},
         "ERROR: -art-area takes <col>,<row>,<width>,<height>, a width of 1-16 and a height "
         "from 1, not '0,0,1'."},
        {blank_screen(0, 0, 0x20), {"-art-area", "0,0,1,1", "-art-at", "1"},
         "ERROR: -art-at needs -entries."},
        {blank_screen(0, 0, 0x20), {"-art-area", "0,0,1,1", "-import", "names.txt"},
         "ERROR: -import and -import-art cannot be used together."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        TempDir dir;
        const Bytes source = even_disk();
        write_bytes(dir.file("disk.d64"), source);
        std::vector<std::string> args = c.options;
        args.push_back("disk.d64");
        args.push_back("out.d64");
        const ToolResult result = import_art(dir, c.art, args);
        // A refused command line ends its error in the usage text, on standard output.
        const bool usage = c.err.find("ERROR: Art file") != 0;
        EXPECT_EQ(result.out.empty(), !usage);
        EXPECT_EQ(lf_lines(result.err), usage ? c.err : c.err + "\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{ART_FILE, "disk.d64"}));
        EXPECT_EQ(read_bytes(dir.file("disk.d64")), source);
    }
    TempDir dir;
    write_bytes(dir.file("disk.d64"), even_disk());
    for (const char* option : {"-art-area", "-art-at"}) {
        const ToolResult alone =
            run_tool({{option, "1", "disk.d64", "out.d64"}, std::nullopt, dir.path, {}});
        EXPECT_EQ(alone.err, std::string("ERROR: ") + option + " needs -import-art.");
        EXPECT_EQ(alone.status, 1);
    }
    write_bytes(dir.file(ART_FILE), blank_screen(0, 0, 0x20));
    const ToolResult exporting = run_tool(
        {{"-import-art", ART_FILE, "-art-area", "0,0,1,1", "-export", "names.txt", "disk.d64"},
         std::nullopt,
         dir.path,
         {}});
    EXPECT_EQ(exporting.err, "ERROR: -export and -import-art cannot be used together.");
    EXPECT_EQ(exporting.status, 1);
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{ART_FILE, "disk.d64"}));
}
