// The program a drive sends for its directory after LOAD"$",8, and what BASIC's LIST prints
// of it as LOAD relinks it: bytes in, PETSCII out, for the screen editor to draw.
#include "front/c64_screen.hpp"

#include <cstring>

#include "front/c64_codes.hpp"
#include "image/dir_entry.hpp"
#include "image/header.hpp"

namespace {

// BASIC V2's keywords, tokens 0x80 to 0xCB in order. LIST counts its way along the list by the
// last letter of each word, bit 7 set, with no check for the list's end: token 0xCC lands on
// the zero that ends the list, and from 0xCD the words are the error messages after it.
constexpr const char* KEYWORDS[] = {
    "END",    "FOR",   "NEXT", "DATA", "INPUT#", "INPUT", "DIM",    "READ",  "LET",   "GOTO",
    "RUN",    "IF",    "RESTORE", "GOSUB", "RETURN", "REM", "STOP", "ON",   "WAIT",  "LOAD",
    "SAVE",   "VERIFY", "DEF", "POKE", "PRINT#", "PRINT", "CONT",   "LIST",  "CLR",   "CMD",
    "SYS",    "OPEN",  "CLOSE", "GET", "NEW",    "TAB(",  "TO",     "FN",    "SPC(",  "THEN",
    "NOT",    "STEP",  "+",    "-",    "*",      "/",     "^",      "AND",   "OR",    ">",
    "=",      "<",     "SGN",  "INT",  "ABS",    "USR",   "FRE",    "POS",   "SQR",   "RND",
    "LOG",    "EXP",   "COS",  "SIN",  "TAN",    "ATN",   "PEEK",   "LEN",   "STR$",  "VAL",
    "ASC",    "CHR$",  "LEFT$", "RIGHT$", "MID$", "GO",
    // The zero and the first error message, "TOO MANY FILES", count as one word: token 0xCC.
    nullptr,
    // The error messages, from token 0xCD.
    "FILE OPEN", "FILE NOT OPEN", "FILE NOT FOUND", "DEVICE NOT PRESENT",
    "NOT INPUT FILE", "NOT OUTPUT FILE", "MISSING FILE NAME", "ILLEGAL DEVICE NUMBER",
    "NEXT WITHOUT FOR", "SYNTAX", "RETURN WITHOUT GOSUB", "OUT OF DATA", "ILLEGAL QUANTITY",
    "OVERFLOW", "OUT OF MEMORY", "UNDEF'D STATEMENT", "BAD SUBSCRIPT", "REDIM'D ARRAY",
    "DIVISION BY ZERO", "ILLEGAL DIRECT", "TYPE MISMATCH", "STRING TOO LONG", "FILE DATA",
    "FORMULA TOO COMPLEX", "CAN'T CONTINUE", "UNDEF'D FUNCTION", "VERIFY", "LOAD"};
constexpr std::size_t KEYWORD_COUNT = sizeof KEYWORDS / sizeof KEYWORDS[0];
constexpr std::uint8_t FIRST_TOKEN = 0x80;
// Printing the zero of token 0xCC leaves the zero flag set, so LIST runs on into FOR, which
// finds no variable in the command's line.
constexpr const char* TOKEN_0XCC_ERROR = "\r?SYNTAX  ERROR";
// LIST indexes a line's bytes from its link with one byte: a text that reaches the 256th byte
// ends the listing.
constexpr std::size_t LIST_LINE_LIMIT = 256;

// The drive names a type by three letters from three tables, each indexed by the low four
// bits of the type byte: the first letters (DSPUR), the second (EERSE), the third (LQGRL). A
// value past the names reads on into whatever its ROM puts after each table. Each row holds
// the ROM's bytes from the first table on, as the DOS source lays them out.
struct DriveTypeTables {
    const char* family;       // the kinds whose drive this is; null: every other kind
    std::size_t names;        // the letters in each table
    std::uint8_t rom[28];     // the three tables and the bytes after them
};

constexpr DriveTypeTables DRIVE_TYPE_TABLES[] = {
    // 1581 DOS (romtbl.src): typlst, tp1lst and tp2lst name six types, 5 a partition (CBM);
    // then the error flags (er00 to er3) and the recovery offsets.
    {"D81", 6, {'D', 'S', 'P', 'U', 'R', 'C', 'E', 'E', 'R', 'S', 'E', 'B', 'L', 'Q',
                'G', 'R', 'L', 'M', 0x00, 0x3F, 0x7F, 0xBF, 0xFF, 0x01, 0xFF, 0xFF, 0x01,
                0x00}},
    // 8250 DOS (romtbl, for the 8050 and 8250 alike): the error flags, then IPBM ($41, $42)
    // and the 4040 zone boundaries (36, 31, 25, 18).
    {"D80", 5, {'D', 'S', 'P', 'U', 'R', 'E', 'E', 'R', 'S', 'E', 'L', 'Q', 'G', 'R', 'L',
                0x00, 0x3F, 0x7F, 0xBF, 0xFF, 0x41, 0x42, 36, 31, 25, 18}},
    {"D82", 5, {'D', 'S', 'P', 'U', 'R', 'E', 'E', 'R', 'S', 'E', 'L', 'Q', 'G', 'R', 'L',
                0x00, 0x3F, 0x7F, 0xBF, 0xFF, 0x41, 0x42, 36, 31, 25, 18}},
    // 1541 DOS (romtblsf.src), taken for the 1571 and the other kinds too: the LED masks
    // (led0 = 8, led1 = 0), the error flags, then the sectors of each zone (17, 18, 19, 21).
    {nullptr, 5, {'D', 'S', 'P', 'U', 'R', 'E', 'E', 'R', 'S', 'E', 'L', 'Q', 'G', 'R', 'L',
                  0x08, 0x00, 0x00, 0x3F, 0x7F, 0xBF, 0xFF, 17, 18, 19, 21}},
};
constexpr std::size_t TYPE_MASK = 0x0F;
constexpr std::uint8_t CLOSED_BIT = 0x80;
constexpr std::uint8_t LOCKED_BIT = 0x40;
// CMD's DOS names a subdirectory DIR; no ROM of its was at hand, so its other types are
// taken as the 1541's.
constexpr std::uint8_t DIRECTORY_TYPE = 6;

const DriveTypeTables& drive_type_tables(const ImageKind& kind)
{
    for (const DriveTypeTables& row : DRIVE_TYPE_TABLES) {
        if (row.family == nullptr || std::strcmp(row.family, kind.family) == 0) return row;
    }
    return DRIVE_TYPE_TABLES[sizeof DRIVE_TYPE_TABLES / sizeof DRIVE_TYPE_TABLES[0] - 1];
}

// The drive's line: a link the computer makes again, the line number, the text and its zero.
constexpr std::uint8_t DRIVE_LINK = 0x01;
constexpr std::size_t ENTRY_TEXT_LENGTH = 27;
constexpr std::size_t FREE_TEXT_LENGTH = 25;

void add_number_line(std::vector<std::uint8_t>* program, unsigned number)
{
    program->push_back(DRIVE_LINK);
    program->push_back(DRIVE_LINK);
    program->push_back(static_cast<std::uint8_t>(number & 0xFF));
    program->push_back(static_cast<std::uint8_t>(number >> 8 & 0xFF));
}

void add_text(std::vector<std::uint8_t>* out, const char* text)
{
    while (*text != '\0') out->push_back(static_cast<std::uint8_t>(*text++));
}

std::uint8_t blank_fill(std::uint8_t code) { return code == FILL_BYTE ? BLANK : code; }

// NEWDIR: the header's 23 bytes from the disk name on, shifted spaces as blanks but the last,
// which is sent as '1' (the DOS version), and the name's two after it overwritten by its
// closing quote and a blank.
void header_text(const DiskHeader& header, std::vector<std::uint8_t>* text)
{
    text->push_back(RVS_ON);
    text->push_back(QUOTE);
    for (const std::uint8_t code : header.disk_name) text->push_back(blank_fill(code));
    text->push_back(QUOTE);
    text->push_back(BLANK);
    for (const std::uint8_t code : header.disk_id) text->push_back(blank_fill(code));
    text->push_back(blank_fill(header.after_id));
    text->push_back(blank_fill(header.dos_type[0]));
    text->push_back(header.dos_type[1] == FILL_BYTE ? '1' : header.dos_type[1]);
}

void entry_text(const ImageKind& kind, std::uint8_t type, unsigned blocks,
                const std::uint8_t* name, std::vector<std::uint8_t>* text)
{
    const std::size_t start = text->size();
    text->insert(text->end(), blocks < 10 ? 3 : blocks < 100 ? 2 : 1, BLANK);
    text->push_back(QUOTE);
    bool closed = false;
    for (std::size_t i = 0; i < NAME_LENGTH; ++i) {
        const std::uint8_t code = name[i];
        if (closed) {
            text->push_back(code & 0x7F);
        } else if (code == FILL_BYTE || code == QUOTE) {
            text->push_back(QUOTE);
            closed = true;
        } else {
            text->push_back(code);
        }
    }
    text->push_back(closed ? BLANK : QUOTE);
    text->push_back((type & CLOSED_BIT) != 0 ? BLANK : '*');
    // After the closing quote, so bit 7 cleared as the name's later bytes.
    const DriveTypeTables& tables = drive_type_tables(kind);
    const std::size_t low = type & TYPE_MASK;
    if (low == DIRECTORY_TYPE && kind.subdirectory_type) {
        add_text(text, "DIR");
    } else {
        for (std::size_t table = 0; table < 3; ++table) {
            text->push_back(tables.rom[table * tables.names + low] & 0x7F);
        }
    }
    text->push_back((type & LOCKED_BIT) != 0 ? '<' : BLANK);
    while (text->size() - start < ENTRY_TEXT_LENGTH) text->push_back(BLANK);
}

// LINKPRG: each link set to the byte after the zero that ends its line, the search starting
// one byte into the text; it stops at a link whose high byte is zero. The search indexes the
// line with one byte, so past its 256th byte it goes on from the line's start; a line with no
// zero there, or one that would link to itself, would keep the C64 searching forever, and ends
// the program here. Offsets stand in for addresses, and memory past the program reads as zeros.
std::vector<std::size_t> relinked_lines(const std::vector<std::uint8_t>& program)
{
    const auto at = [&](std::size_t i) -> std::uint8_t {
        return i < program.size() ? program[i] : 0;
    };
    constexpr std::size_t INDEX_MASK = 0xFF;
    std::vector<std::size_t> starts;
    std::size_t line = 0;
    while (at(line + 1) != 0 && line < program.size()) {
        starts.push_back(line);
        std::size_t y = 5;
        std::size_t steps = 0;
        while (at(line + y) != 0) {
            y = (y + 1) & INDEX_MASK;
            if (++steps > INDEX_MASK) return starts;
        }
        const std::size_t next = line + ((y + 1) & INDEX_MASK);
        if (next == line) return starts;
        line = next;
    }
    return starts;
}

void append_number(std::vector<std::uint8_t>* out, unsigned number)
{
    add_text(out, std::to_string(number).c_str());
}

}  // namespace

std::vector<std::uint8_t> directory_program(const DiskImage& image, const Directory& directory)
{
    std::vector<std::uint8_t> program;
    const DiskHeader header = read_disk_header(image);
    add_number_line(&program, 0);
    header_text(header, &program);
    program.push_back(0);
    // The drive sends the directory it is in: the image's own, not its subdirectories'.
    for (std::size_t i = 0; i < root_entry_count(directory); ++i) {
        const DirEntry& entry = directory.entries[i];
        const std::uint8_t* name = entry_name(image, entry);
        const std::uint8_t type = name[FILE_TYPE_OFFSET - NAME_OFFSET];
        add_number_line(&program, entry.blocks);
        entry_text(*image.kind, type, entry.blocks, name, &program);
        program.push_back(0);
    }
    add_number_line(&program, header.blocks_free);
    add_text(&program, "BLOCKS FREE.");
    program.insert(program.end(), FREE_TEXT_LENGTH - 12, BLANK);
    program.push_back(0);
    program.push_back(0);
    program.push_back(0);
    return program;
}

std::vector<std::uint8_t> list_program(const std::vector<std::uint8_t>& program)
{
    std::vector<std::uint8_t> out;
    for (const std::size_t line : relinked_lines(program)) {
        out.push_back(RETURN);
        const auto at = [&](std::size_t i) -> std::uint8_t {
            return i < program.size() ? program[i] : 0;
        };
        append_number(&out, at(line + 2) | static_cast<unsigned>(at(line + 3)) << 8);
        out.push_back(BLANK);
        bool quote = false;
        for (std::size_t i = line + 4; at(i) != 0; ++i) {
            if (i - line == LIST_LINE_LIMIT) return out;
            const std::uint8_t code = at(i);
            if (code < FIRST_TOKEN || code == PI_CODE || quote) {
                out.push_back(code);
                if (code == QUOTE) quote = !quote;
                continue;
            }
            const std::size_t token = code - FIRST_TOKEN;
            if (token >= KEYWORD_COUNT) continue;  // past the messages: not modelled
            if (KEYWORDS[token] == nullptr) {
                add_text(&out, TOKEN_0XCC_ERROR);
                return out;
            }
            add_text(&out, KEYWORDS[token]);
        }
    }
    return out;
}
