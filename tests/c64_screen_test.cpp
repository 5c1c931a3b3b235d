// The C64's screen after LOAD"$",8 and LIST, for directories built in memory and for bytes
// sent to the screen editor: each case the rows it must leave, with colours and reversed cells.
// The rules and where they are documented (each test names its routines):
// - the drive's directory program: Commodore's DOS sources, the 1541's (lstdir.src, trnsfr.src,
//   romtblsf.src), the 8250's (lstdir, trnsfr, romtbl) and the 1581's (lstdir.src,
//   romtbl.src): the lines STDIR and DIR1 send, the header's (NEWDIR), an entry's (GETNAM's
//   GN10 to GN40: the quote closed at the first shifted space or quote, or after the 16th
//   byte, bit 7 cleared after it; "*" for a file not closed, "<" for a locked one; the type's
//   letters from three tables at the low four bits of its byte) and the blocks free (MSGFRE);
// - LIST: the C64 BASIC ROM's LIST ($A69C: a RETURN before each line, the number, a blank,
//   its own quote flag, tokens outside quotes written from the keyword list at $A09E, read on
//   into the error messages) and LINKPRG ($A533: each link made again from the zero that ends
//   its line, the search starting at the text's second byte, stopping at a link whose high
//   byte is zero); both as Microsoft's published 6502 BASIC source (LIST4, QPLOP, LNKPRG and
//   CHEAD in m6502.asm, its Commodore build) has them;
// - the screen editor: the commented disassembly of the KERNAL (901227-03, Commodore's labels):
//   its screen PRINT ($E716: quote mode and inserted places show controls reversed, DEL acting
//   in quote mode, $E74C; the shifted controls at $E7D4, INST tested before the inserted
//   places), its quote test ($E684), LOOP2 ($E6A8: quote mode ended while places are left),
//   RETURN ($E891: quote, reverse and insert ended), DEL's BKLN ($E701), INST's INS3 and
//   NEWLIN ($E7FE, $E965), the colour code table ($E8DA), the case switch ($EC44), the line
//   links (WLOGIC, $E6B6; WLOG30, $E6DA), the scroll ($E8EA) and CLRLN ($E9FF, the cleared
//   cells in COLOR through $E4DA); the 64 Programmer's Reference Guide's table of control
//   codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/c64_screen.hpp"
#include "listing_rows.hpp"
#include "test_image.hpp"

namespace {

constexpr std::uint8_t FILL = 0xA0;

// A screen code as one character: letters, digits and signs as themselves, the shifted
// letters as lower-case letters and `{|}~ (0x40 to 0x5F), the other graphics as '%'.
char cell_char(std::uint8_t screen_code)
{
    const std::uint8_t code = screen_code & 0x7F;
    if (code < 0x20) return static_cast<char>('@' + code);
    if (code < 0x40) return static_cast<char>(code);
    if (code < 0x60) return static_cast<char>('`' + (code - 0x40));
    return '%';
}

struct ExpectedRow {
    std::size_t row;      // counted from the first row kept, scrolled-off rows included
    std::string text;     // padded with blanks to 40
    std::string colours;  // a hex digit a cell, padded with 'e' (light blue)
    std::string reverse;  // 'r' a reversed cell, padded with blanks
};

std::string padded(std::string text, char fill)
{
    text.resize(SCREEN_COLUMNS, fill);
    return text;
}

void expect_rows(const C64Screen& screen, const std::vector<ExpectedRow>& rows)
{
    for (const ExpectedRow& expected : rows) {
        ASSERT_LT(expected.row, screen.rows.size());
        std::string text;
        std::string colours;
        std::string reverse;
        for (const ScreenCell& cell : screen.rows[expected.row]) {
            text.push_back(cell_char(cell.code));
            colours.push_back("0123456789abcdef"[cell.colour & 0x0F]);
            reverse.push_back((cell.code & 0x80) != 0 ? 'r' : ' ');
        }
        EXPECT_EQ(text, padded(expected.text, ' ')) << "row " << expected.row;
        EXPECT_EQ(colours, padded(expected.colours, 'e')) << "row " << expected.row;
        EXPECT_EQ(reverse, padded(expected.reverse, ' ')) << "row " << expected.row;
    }
}

C64Screen screen_of(const Bytes& bytes)
{
    DiskImage image = to_disk_image(bytes);
    const Directory directory = directory_of(image);
    return list_screen(directory_program(image, directory));
}

// One closed PRG of 1 block named by name, on a disk "TEST".
Bytes disk_with(const Bytes& name, std::uint8_t type = PRG)
{
    Bytes image = formatted_image();
    set_disk_header(image, petscii("TEST"));
    set_entry(image, 18, 1, 0, type, name);
    set_block_count(image, 18, 1, 0, 1);
    return image;
}

const std::string HEADER_ROW = "0 \"TEST            \" NS 2A";
const std::string HEADER_REVERSE = "  rrrrrrrrrrrrrrrrrrrrrrrr";
const std::string BLANKS_13(13, ' ');

struct ScreenCase {
    const char* what;
    Bytes name;
    std::vector<ExpectedRow> rows;
    bool lower_case = false;
};

// The entry's row is row 3: row 0 LIST, row 1 blank, row 2 the header. The drive's line is
// GN10 to GN37 (trnsfr.src); the editor's codes are PRINT's ($E716), each case naming its
// branch.
TEST(C64Screen, ShowsEachEntryAsTheDriveSendsItAndTheEditorPrintsIt)
{
    const ScreenCase cases[] = {
        // GN30: the quote closed at the first 0xA0 or 0x22 of the name.
        {"a plain name: the quote closed at the first shifted space",
         petscii("ONE"),
         {{0, "LIST", "", ""},
          {1, "", "", ""},
          {2, HEADER_ROW, "", HEADER_REVERSE},
          {3, "1    \"ONE\"              PRG", "", ""},
          {4, "0 BLOCKS FREE.", "", ""},
          {5, "READY.", "", ""},
          {6, "", "", ""}}},
        // GN20/GN35: the 0xA0 after the 16 bytes takes the quote.
        {"sixteen bytes: the quote closed after the last",
         petscii("SIXTEEN CHARS!!!"),
         {{3, "1    \"SIXTEEN CHARS!!!\" PRG", "", ""}}},
        {"a quote in the name closes it; the later bytes lose bit 7",
         Bytes{'A', 0x22, 0xC2, 'C'},
         {{3, "1    \"A\"BC" + std::string(14, ' ') + "PRG", "", ""}}},
        // NTCN1 ($E77E): quote mode shows an unshifted control reversed (NC3, $E697).
        {"a colour code inside the quotes, bit 7 clear, shows reversed (red: 0x1C)",
         Bytes{0x1C, 'X'},
         {{3, "1    \"\\X\"               PRG", "", "      r"}}},
        // UP5 ($E7EA): quote mode shows a shifted control reversed (UP6).
        {"a colour code inside the quotes, bit 7 set, shows reversed (purple: 0x9C)",
         Bytes{0x9C, 'X'},
         {{3, "1    \"|X\"               PRG", "", "      r"}}},
        // GN37: bit 7 cleared after the quote; CHKCOL ($E8CB) and COLTAB ($E8DA).
        {"after the quote 0x9C loses bit 7 and colours red, as every later row",
         Bytes{'A', 'B', FILL, 0x9C, 'X'},
         {{3, "1    \"AB\"X" + BLANKS_13 + "PRG", "eeeeeeeee2222222222222222222", ""},
          {4, "0 BLOCKS FREE.", "222222222222222222222222222", ""},
          {5, "READY.", "222222", ""}}},
        // NC3W ($E785): RVS ON; RETURN (NXT1, $E891) ends it.
        {"after the quote 0x92 is RVS ON, which lasts to the end of the line",
         Bytes{'A', FILL, 0x92, 'X'},
         {{3, "1    \"A\"X" + std::string(14, ' ') + "PRG",
           "", "        rrrrrrrrrrrrrrrrrrrr"},
          {4, "0 BLOCKS FREE.", "", ""}}},
        {"inside the quotes RVS ON and OFF show reversed",
         Bytes{0x12, 0x92},
         {{3, "1    \"Rr\"               PRG", "", "      rr"}}},
        // CNC3X ($E74C): DEL pulls the line left (BK15) and blanks its end in COLOR (BK2).
        {"after the quote 0x94 is DEL: it deletes the closing quote",
         Bytes{'A', 'B', FILL, 0x94, 'X'},
         {{3, "1    \"ABX" + std::string(13, ' ') + "PRG", "", ""}}},
        // DEL is tested before quote mode ($E74C before $E77E).
        {"inside the quotes DEL still deletes",
         Bytes{'A', 'B', 0x14, 'C'},
         {{3, "1    \"AC\"" + std::string(13, ' ') + "PRG", "", ""}}},
        // UP5 ($E7EA): quote mode is tested before INST.
        {"inside the quotes INST shows reversed",
         Bytes{'A', 0x94},
         {{3, "1    \"At\"               PRG", "", "       r"}}},
        // NXT1 ($E891): RETURN clears QTSW, RVS and INSRT.
        {"a RETURN in the name ends the row and the editor's quote mode",
         Bytes{'A', 0x0D, 'B'},
         {{3, "1    \"A", "", ""},
          {4, "B\"" + std::string(14, ' ') + "PRG", "", ""},
          {5, "0 BLOCKS FREE.", "", ""}}},
        // LIST4/QPLOP: LIST's own quote flag is not the editor's.
        {"LIST's quote flag lives on after a RETURN: 0x99 is sent as it is and colours",
         Bytes{0x0D, 0x99, 'B'},
         {{3, "1    \"", "", ""},
          {4, "B\"" + std::string(13, ' ') + " PRG", "ddddddddddddddddddddd", ""}}},
        // UHUH ($E7E3): shifted RETURN is a RETURN too.
        {"shifted RETURN after the quote (0x8D, bit 7 cleared) is a RETURN",
         Bytes{'A', FILL, 0x8D, 'B'},
         {{3, "1    \"A\"", "", ""},
          {4, "B" + std::string(13, ' ') + " PRG", "", ""}}},
        // NC1 ($E78B) HOME (NXTD, $E566) and NCX2 ($E7AD) cursor down.
        {"after the quote, HOME (0x93) and cursor down (0x91) move the cursor",
         Bytes{'A', FILL, 0x93, 0x91, 'B'},
         {{0, "LIST", "", ""},
          {1, "B" + BLANKS_13 + "PRG", "", ""},
          {2, "0 BLOCKS FREE.", "", ""},
          {3, "READY.A\"", "", ""}}},
        // LOWER ($EC44): 0x0E sets the lower-case set.
        {"after the quote, 0x8E is 0x0E: the lower-case set",
         Bytes{'A', FILL, 0x8E},
         {{3, "1    \"A\"" + std::string(14, ' ') + " PRG", "", ""}},
         true},
        // The case codes are reached only outside quote mode ($E77E, $E7EA).
        {"inside the quotes the case switch shows reversed and switches nothing",
         Bytes{0x0E, 0x8E},
         {{3, "1    \"Nn\"               PRG", "", "      rr"}}},
        // LOCK ($EC5E): 0x08 sets MODE ($0291), which only the keys read; LOWER writes the VIC.
        {"the case lock (0x08) keeps the keys from switching, not CHROUT",
         Bytes{'A', FILL, 0x08, 0x0E},
         {{3, "1    \"A\"" + BLANKS_13 + " PRG", "", ""}},
         true},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.what);
        const C64Screen screen = screen_of(disk_with(c.name));
        expect_rows(screen, c.rows);
        EXPECT_EQ(screen.lower_case, c.lower_case);
    }
}

// LINKPRG and LIST: a zero ends the line; the next two bytes become a link, the two after it
// the next line's number.
TEST(C64Screen, AZeroByteEndsTheLineAndWhatFollowsIsRelinked)
{
    const C64Screen screen = screen_of(disk_with(Bytes{'A', 0x00, 'B', 'C', FILL}));
    // The link is "BC", the line number the two bytes after it: '"' and a blank, 0x2022.
    expect_rows(screen, {{3, "1    \"A", "", ""},
                         {4, "8226" + std::string(13, ' ') + "PRG", "", ""},
                         {5, "0 BLOCKS FREE.", "", ""}});
}

TEST(C64Screen, RelinkingSearchesFromTheSecondByteOfTheText)
{
    // A line of number 10 whose text starts with a zero: LIST shows it empty, but the search
    // for its end skips that byte, so the next line starts after "A" and its zero.
    const std::vector<std::uint8_t> program = {1, 1, 10, 0, 0,   'A', 0,
                                               1, 1, 20, 0, 'B', 0,   0, 0};
    const std::string expected = "\r10 \r20 B";
    const std::vector<std::uint8_t> listed = list_program(program);
    EXPECT_EQ(std::string(listed.begin(), listed.end()), expected);
}

// LIST writes tokens outside quotes as keywords; the header's ID and DOS type are sent as
// they stand, outside the quotes.
TEST(C64Screen, KeywordsShowWhereTheHeaderCarriesBytesFrom0x80)
{
    Bytes image = disk_with(petscii("ONE"));
    const std::size_t id = offset_of(18, 0) + 0x90 + 18;
    image[id] = 0x99;      // PRINT
    image[id + 1] = 0x8F;  // REM
    image[id + 3] = 0xCD;  // past the keywords: the second error message
    image[id + 4] = 0xFF;  // pi, printed as it is
    // The header fills its row to the 40th cell, so the row below joins its line and LIST's
    // RETURN goes past both.
    expect_rows(screen_of(image),
                {{2, "0 \"TEST            \" PRINTREM FILE OPEN~",
                  "", "  rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},
                 {3, "", "", ""},
                 {4, "1    \"ONE\"              PRG", "", ""}});
}

// Token 0xCC lands LIST on the zero after its keyword list: it falls into FOR, which ends the
// listing with a syntax error; a line whose text reaches its 256th byte ends the listing too.
TEST(C64Screen, ListStopsAtToken0xCCAndAtALineOf256Bytes)
{
    const std::vector<std::uint8_t> token = {1, 1, 1, 0, 'A', 0xCC, 'B', 0, 1, 1, 2, 0, 'C', 0,
                                             0, 0};
    const std::vector<std::uint8_t> listed = list_program(token);
    EXPECT_EQ(std::string(listed.begin(), listed.end()), "\r1 A\r?SYNTAX  ERROR");

    std::vector<std::uint8_t> long_line = {1, 1, 7, 0};
    long_line.insert(long_line.end(), 300, 'X');
    long_line.insert(long_line.end(), {0, 0, 0});
    const std::vector<std::uint8_t> cut = list_program(long_line);
    EXPECT_EQ(std::string(cut.begin(), cut.end()), "\r7 " + std::string(252, 'X'));
}

TEST(C64Screen, NamesInsideQuotesKeepTheirTokens)
{
    const std::vector<std::uint8_t> program = {1, 1, 1, 0, 0x99, '"', 0x99, '"', 0x99, 0, 0, 0};
    const std::vector<std::uint8_t> listed = list_program(program);
    EXPECT_EQ(std::string(listed.begin(), listed.end()), "\r1 PRINT\"\x99\"PRINT");
}

// The drive's getnam (GN10 to GN15 in trnsfr.src of the 1541 and 8250 DOS sources) names the
// type by three letters, one from each of typlst, tp1lst and tp2lst at the low four bits of the
// type byte; a value past the names reads on into the bytes the ROM tables put after each table
// (romtblsf.src of the 1541: the LED masks, the error flags, the sectors of each zone; romtbl of
// the 8250: the error flags, IPBM, the 4040 zone boundaries; romtbl.src of the 1581, whose
// tables name six types, 5 being CBM: the error flags, the recovery offsets), and bit 7 is
// cleared as for every byte after the closing quote (GN37).
TEST(C64Screen, NamesEveryTypeValueAsItsDriveTablesDo)
{
    const struct {
        std::size_t size;
        std::uint8_t types[16][3];
    } drives[] = {
        {D64_SIZE,
         {{'D', 'E', 'L'}, {'S', 'E', 'Q'}, {'P', 'R', 'G'}, {'U', 'S', 'R'}, {'R', 'E', 'L'},
          {'E', 'L', 0x08}, {'E', 'Q', 0x00}, {'R', 'G', 0x00}, {'S', 'R', 0x3F},
          {'E', 'L', 0x7F}, {'L', 0x08, 0x3F}, {'Q', 0x00, 0x7F}, {'G', 0x00, 0x11},
          {'R', 0x3F, 0x12}, {'L', 0x7F, 0x13}, {0x08, 0x3F, 0x15}}},
        {D81_SIZE,
         {{'D', 'E', 'L'}, {'S', 'E', 'Q'}, {'P', 'R', 'G'}, {'U', 'S', 'R'}, {'R', 'E', 'L'},
          {'C', 'B', 'M'}, {'E', 'L', 0x00}, {'E', 'Q', 0x3F}, {'R', 'G', 0x7F},
          {'S', 'R', 0x3F}, {'E', 'L', 0x7F}, {'B', 'M', 0x01}, {'L', 0x00, 0x7F},
          {'Q', 0x3F, 0x7F}, {'G', 0x7F, 0x01}, {'R', 0x3F, 0x00}}},
        {D80_SIZE,
         {{'D', 'E', 'L'}, {'S', 'E', 'Q'}, {'P', 'R', 'G'}, {'U', 'S', 'R'}, {'R', 'E', 'L'},
          {'E', 'L', 0x00}, {'E', 'Q', 0x3F}, {'R', 'G', 0x7F}, {'S', 'R', 0x3F},
          {'E', 'L', 0x7F}, {'L', 0x00, 0x41}, {'Q', 0x3F, 0x42}, {'G', 0x7F, 0x24},
          {'R', 0x3F, 0x1F}, {'L', 0x7F, 0x19}, {0x00, 0x41, 0x12}}},
    };
    // The header's line (link, number, 25 bytes, zero), then the entry's link and number and
    // its text: 3 blanks, the quote, 16 bytes, blank, '*' or blank, then the type.
    constexpr std::size_t TYPE_AT = 30 + 4 + 22;
    for (const auto& drive : drives) {
        for (std::size_t t = 0; t < 16; ++t) {
            Bytes image = formatted_image(drive.size);
            set_disk_header(image, petscii("TYPES"));
            const TrackSector first = first_directory_sector(drive.size);
            set_entry(image, first.track, first.sector, 0, static_cast<std::uint8_t>(0x80 | t),
                      petscii("T"));
            DiskImage disk = to_disk_image(image);
            const std::vector<std::uint8_t> program =
                directory_program(disk, directory_of(disk));
            SCOPED_TRACE(std::to_string(drive.size) + " type " + std::to_string(t));
            ASSERT_GT(program.size(), TYPE_AT + 3);
            EXPECT_EQ(Bytes(program.begin() + TYPE_AT, program.begin() + TYPE_AT + 3),
                      Bytes(drive.types[t], drive.types[t] + 3));
        }
    }
    // On the screen: letters show, and a zero ends the line after "EQ" on a 1541.
    Bytes image = disk_with(petscii("T"), 0x88);
    expect_rows(screen_of(image), {{3, "1    \"T\"                SR?", "", ""}});
    image = disk_with(petscii("T"), 0x86);
    expect_rows(screen_of(image), {{3, "1    \"T\"                EQ", "", ""}});
}

// NEWDIR (trnsfr.src): the header line sends the byte between the ID and the DOS type as it
// stands, and the DOS type's last byte, where it is a shifted space, as '1'.
TEST(C64Screen, TheHeaderSendsTheByteAfterTheIdAndTheDosVersion)
{
    Bytes image = disk_with(petscii("ONE"));
    const std::size_t id = offset_of(18, 0) + 0x90 + 18;
    image[id + 2] = 'X';
    image[id + 4] = FILL;
    expect_rows(screen_of(image),
                {{2, "0 \"TEST            \" NSX21", "", "  rrrrrrrrrrrrrrrrrrrrrrrr"}});
}

TEST(C64Screen, MarksAFileNeverClosedAndALockedOne)
{
    expect_rows(screen_of(disk_with(petscii("OPEN"), 0x02)),
                {{3, "1    \"OPEN\"            *PRG", "", ""}});
    expect_rows(screen_of(disk_with(petscii("LOCK"), 0xC2)),
                {{3, "1    \"LOCK\"             PRG<", "", ""}});
}

// The scroll (SCROL, $E8EA) keeps the rows that go off the top, so the whole listing stays.
TEST(C64Screen, KeepsTheRowsThatScrollOff)
{
    Bytes image = formatted_image();
    set_disk_header(image, petscii("TEST"));
    set_link(image, 18, 1, 18, 4);
    set_link(image, 18, 4, 18, 7);
    set_link(image, 18, 7, 18, 10);
    set_link(image, 18, 10, 0, 0xFF);
    for (int i = 0; i < 30; ++i) {
        const int sector = 1 + 3 * (i / 8);
        set_entry(image, 18, sector, i % 8, PRG, petscii("F" + std::to_string(i)));
    }
    const C64Screen screen = screen_of(image);
    // LIST, the blank, the header, 30 entries, the free blocks, READY. and the cursor's row.
    EXPECT_EQ(screen.rows.size(), 36u);
    EXPECT_EQ(screen.scrolled_off, 11u);
    expect_rows(screen, {{0, "LIST", "", ""},
                         {2, HEADER_ROW, "", HEADER_REVERSE},
                         {3, "0    \"F0\"               PRG", "", ""},
                         {32, "0    \"F29\"              PRG", "", ""},
                         {34, "READY.", "", ""},
                         {35, "", "", ""}});
}

struct EditorCase {
    const char* what;
    std::string bytes;  // sent to CHROUT on a cleared screen
    std::vector<ExpectedRow> rows;
    std::size_t row;
    std::size_t column;
};

std::string times(std::size_t count, const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

TEST(C64Screen, TheScreenEditorPrintsAsCHROUTDoes)
{
    const std::string forty = times(4, "ABCDEFGHIJ");
    const EditorCase cases[] = {
        // WLOGIC ($E6B6): the 40th character links the next row; NXLN ($E87C) skips it.
        {"40 characters link the next row: RETURN goes past both",
         forty + "\rX",
         {{0, forty, "", ""}, {1, "", "", ""}, {2, "X", "", ""}},
         2, 1},
        // NC2 ($E792): cursor right past LNMX goes to the next line (NXLN), linking nothing.
        {"cursor-right past the end of a row wraps onto the next without linking it",
         times(38, "A") + "\x1d\x1d\x1dX\rY",
         {{0, times(38, "A"), "", ""}, {1, " X", "", ""}, {2, "Y", "", ""}},
         2, 1},
        // WLOG10 ($E6F7): past the 80th the next character starts a new line.
        {"81 characters: the 81st starts a new line",
         forty + forty + "Z\rY",
         {{0, forty, "", ""}, {1, forty, "", ""}, {2, "Z", "", ""}, {3, "Y", "", ""}},
         3, 1},
        // BAK1UP ($E759) and BK15: the rest of the logical line moves left.
        {"DEL pulls the rest of the line left",
         std::string("ABC\x9d\x9d\x14"),
         {{0, "BC", "", ""}},
         0, 0},
        // BKLN ($E701): at a line's start DEL goes to the end of the line above.
        {"DEL at the start of a row goes back to the end of the row above",
         std::string("A\r\x14"),
         {{0, "A", "", ""}},
         0, 39},
        // INS1 ($E805) opens the blank, INC INSRT; NTCN ($E745) shows the control reversed.
        {"INST opens a blank, and the next code shows as in quote mode",
         std::string("AB\x9d\x94\x1cX"),
         {{0, "A\\X", "", " r"}},
         0, 3},
        // NTCN ($E745): the inserted places are tested before DEL.
        {"in an inserted place DEL shows reversed",
         std::string("AB\x9d\x94\x14"),
         {{0, "ATB", "", " r"}},
         0, 2},
        // CHKCOL ($E8CB), NC3W ($E785) RVS ON, NXT2 ($E84C) RVS OFF.
        {"colour codes colour what follows; RVS OFF ends reverse",
         std::string("\x1c" "A\x12" "B\x92" "C\x05" "D"),
         {{0, "ABCD", "2221", " r"}},
         0, 4},
        // SCCL/CLSR ($E544): every visible row cleared, then HOME.
        {"CLR clears the visible screen and goes home",
         std::string("ABC\rDEF\x93X"),
         {{0, "X", "", ""}, {1, "", "", ""}},
         0, 1},
        // UP2 ($E832): up at row 0 does nothing; NXT6 ($E854) and BKLN at the first cell.
        {"cursor up stops at row 0, left at the screen's first cell",
         std::string("\x91\x9d" "A"),
         {{0, "A", "", ""}},
         0, 1},
        // QTSWC ($E684) toggles quote mode; NXT1 ($E891) ends it.
        {"a quote starts quote mode; RETURN ends it",
         std::string("\"\x11\r\x11X"),
         {{0, "\"Q", "", " r"}, {1, "", "", ""}, {2, "X", "", ""}},
         2, 1},
        // WLOGIC ($E6B6) and WLOG30 ($E6DA): with no key waiting (AUTODN clear, as after the
        // RETURN that ran LIST) a full row links the row below as it stands, moving none down.
        {"a row filled over one that holds text links that row, which keeps its text",
         std::string("\rABC\x13") + forty + "X",
         {{0, forty, "", ""}, {1, "XBC", "", ""}, {2, "", "", ""}},
         1, 1},
        // INST (UP5, $E7EA) is tested before the inserted places (UP9), so it acts among them.
        {"INST acts while inserted places are left",
         std::string("AB\x9d\x94\x94XY"),
         {{0, "AXYB", "", ""}},
         0, 3},
        // LOOP2 ($E6A8): quote mode ends after each code while inserted places are left, so a
        // quote among them leaves it off, and a control after them acts.
        {"a quote in an inserted place leaves quote mode off",
         std::string("AB\x9d\x94\x94\"X\x1c" "C"),
         {{0, "A\"XC", "eee2", ""}},
         0, 4},
        // INS3 ($E7FE): the cursor on a line's last cell grows the line by a row.
        {"INST on a row's last cell grows the line by a row: RETURN goes past both",
         times(39, "A") + "\x94\rY",
         {{0, times(39, "A"), "", ""}, {1, "", "", ""}, {2, "Y", "", ""}},
         2, 1},
    };
    for (const EditorCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenEditor editor = start_screen_editor();
        for (const char code : c.bytes) screen_print(&editor, static_cast<std::uint8_t>(code));
        expect_rows(editor.screen, c.rows);
        EXPECT_EQ(editor.row, c.row);
        EXPECT_EQ(editor.column, c.column);
    }
}

// NXLN ($E87C) scrolls (SCROL, $E8EA) when the cursor passes row 24; the rows kept here.
TEST(C64Screen, ScrollingAtTheBottomKeepsTheTopRow)
{
    ScreenEditor editor = start_screen_editor();
    for (int i = 0; i < 26; ++i) {
        screen_print(&editor, static_cast<std::uint8_t>('A' + i));
        screen_print(&editor, '\r');
    }
    EXPECT_EQ(editor.screen.scrolled_off, 2u);
    expect_rows(editor.screen, {{0, "A", "", ""}, {25, "Z", "", ""}, {26, "", "", ""}});
    EXPECT_EQ(editor.row, 24u);
}

// Any bytes at all keep the cursor on the screen and the screen 25 rows under what scrolled
// off; a fixed seed, so a failure repeats.
TEST(C64Screen, AnyBytesKeepTheCursorOnTheScreen)
{
    std::uint32_t state = 12345;
    const auto next_byte = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(state >> 16);
    };
    for (int run = 0; run < 50; ++run) {
        ScreenEditor editor = start_screen_editor();
        for (int i = 0; i < 2000; ++i) {
            screen_print(&editor, next_byte());
            ASSERT_LT(editor.row, SCREEN_ROWS);
            ASSERT_LT(editor.column, SCREEN_COLUMNS);
            ASSERT_EQ(editor.screen.rows.size(), SCREEN_ROWS + editor.screen.scrolled_off);
            ASSERT_FALSE(editor.continued[0]);
        }
        std::vector<std::uint8_t> program;
        for (int i = 0; i < 600; ++i) program.push_back(next_byte());
        const C64Screen screen = list_screen(program);
        ASSERT_EQ(screen.rows.size(), SCREEN_ROWS + screen.scrolled_off);
    }
}

TEST(C64Screen, RawFormIsTwoBytesACell)
{
    ScreenEditor editor = start_screen_editor();
    screen_print(&editor, 0x1C);
    screen_print(&editor, 'A');
    const std::string raw = render_screen_raw(editor.screen);
    ASSERT_EQ(raw.size(), SCREEN_ROWS * SCREEN_COLUMNS * 2);
    EXPECT_EQ(raw.substr(0, 4), std::string("\x01\x02\x20\x0e", 4));
}

TEST(C64Screen, TextInTheSetTheScreenEndsInWithColourOnlyWhenAsked)
{
    ScreenEditor editor = start_screen_editor();
    for (const char c : std::string("A\x12" "B")) screen_print(&editor, static_cast<std::uint8_t>(c));
    const std::string plain = render_screen_text(editor.screen, false);
    EXPECT_EQ(plain.substr(0, 41), "AB" + std::string(38, ' ') + "\n");
    screen_print(&editor, 0x0E);
    EXPECT_EQ(render_screen_text(editor.screen, false).substr(0, 2), "ab");
    const std::string coloured = render_screen_text(editor.screen, true);
    const std::string start =
        "\x1b[38;2;108;94;181m\x1b[48;2;53;40;121ma"
        "\x1b[38;2;53;40;121m\x1b[48;2;108;94;181mb"
        "\x1b[38;2;108;94;181m\x1b[48;2;53;40;121m ";
    EXPECT_EQ(coloured.substr(0, start.size()), start);
}

}  // namespace
