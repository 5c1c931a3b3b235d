// Files that keep Commodore names in an entry list of their own, as a user runs the tool on
// them: PC64 files (.p00, .s00, ...), made by cbmconvert or by hand, and T64 tapes made by
// hand from the format's description, quirks and all. Each is listed as LIST
// would show it, its names rewritten as a disk's would be, and written back whole but for
// the name's own bytes, in the file's own padding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixture.hpp"
#include "expected_texts.hpp"

namespace {

constexpr std::size_t PC64_NAME = 8;

Bytes test_data(const std::string& name)
{
    return read_bytes(std::string(NAMSWAP_TEST_DATA) + "/" + name);
}

// A PC64 file as PC64 itself writes one: the name padded with zeros.
Bytes zero_padded_pc64(const Bytes& name, const Bytes& data)
{
    Bytes file = {'C', '6', '4', 'F', 'i', 'l', 'e', 0};
    Bytes field(16, 0x00);
    std::copy(name.begin(), name.end(), field.begin());
    file.insert(file.end(), field.begin(), field.end());
    file.push_back(0);
    file.push_back(0);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// A T64 entry: its entry type (1 a file), C64 file type, load address, data and name as its
// 16 bytes stand in the file.
struct TapeEntry {
    std::uint8_t entry_type;
    std::uint8_t c64_type;
    unsigned start;
    Bytes data;
    Bytes name;
};

void put_word(Bytes* out, std::size_t at, unsigned value)
{
    (*out)[at] = static_cast<std::uint8_t>(value & 0xFF);
    (*out)[at + 1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
}

// A tape with slots entries, the header's counts as given, each file's end address its start
// plus its length (or end, where given), its data after the directory.
Bytes tape(const std::string& signature, unsigned most, unsigned used, const Bytes& tape_name,
           const std::vector<TapeEntry>& entries, std::size_t slots, unsigned end = 0)
{
    Bytes file(64 + 32 * slots, 0);
    std::copy(signature.begin(), signature.end(), file.begin());
    put_word(&file, 0x20, 0x0100);
    put_word(&file, 0x22, most);
    put_word(&file, 0x24, used);
    std::copy(tape_name.begin(), tape_name.end(), file.begin() + 0x28);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TapeEntry& entry = entries[i];
        const std::size_t at = 64 + 32 * i;
        file[at] = entry.entry_type;
        file[at + 1] = entry.c64_type;
        put_word(&file, at + 2, entry.start);
        put_word(&file, at + 4,
                 end != 0 ? end : entry.start + static_cast<unsigned>(entry.data.size()));
        const std::size_t offset = file.size();
        put_word(&file, at + 8, static_cast<unsigned>(offset & 0xFFFF));
        put_word(&file, at + 10, static_cast<unsigned>(offset >> 16));
        std::copy(entry.name.begin(), entry.name.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 16));
        file.insert(file.end(), entry.data.begin(), entry.data.end());
    }
    return file;
}

Bytes padded(const std::string& text, std::size_t length, std::uint8_t pad)
{
    Bytes bytes = petscii(text);
    bytes.resize(length, pad);
    return bytes;
}

const Bytes BASIC_LINE = {0x0B, 0x08, 0x0A, 0x00, 0x99, 0x22, 0x48, 0x49, 0x22, 0, 0, 0};

// A tape as the format describes it: 30 slots, two used, names padded with blanks and with
// shifted spaces.
Bytes good_tape()
{
    return tape("C64 tape image file", 30, 2, padded("MY TAPE", 24, 0x20),
                {{1, 0x82, 0x0801, BASIC_LINE, padded("GAME", 16, 0x20)},
                 {1, 0x81, 0x1000, Bytes(512, 0x33), padded("NOTES", 16, 0xA0)}},
                30);
}

// The quirks real tapes have: a used count of 0 and the C64S signature with every end
// address 0xC3C6; a most-entries count of 0; a used count above the most; an entry type 3.
Bytes c64s_tape()
{
    return tape("C64S tape file", 3, 0, padded("C64S TAPE", 24, 0xA0),
                {{1, 0x00, 0x0801, BASIC_LINE, padded("FIRST", 16, 0x20)},
                 {1, 0x44, 0x0801, Bytes(600, 1), padded("SECOND", 16, 0x20)}},
                3, 0xC3C6);
}

Bytes end_address_tape()
{
    return tape("C64 tape image file", 2, 2, padded("BROKEN ENDS", 24, 0x20),
                {{1, 0x82, 0x0801, Bytes(300, 1), padded("FIRST", 16, 0x20)},
                 {1, 0x82, 0x0801, Bytes(600, 1), padded("SECOND", 16, 0x20)}},
                2, 0xC3C6);
}

Bytes no_most_tape()
{
    return tape("C64 tape image file", 0, 1, padded("NO MOST", 24, 0x20),
                {{1, 0x82, 0x0801, BASIC_LINE, padded("ONLY", 16, 0x20)}}, 1);
}

Bytes too_many_tape()
{
    return tape("C64 tape image file", 2, 5, padded("TOO MANY", 24, 0x20),
                {{1, 0x82, 0x0801, BASIC_LINE, padded("ONE", 16, 0x20)},
                 {3, 0x82, 0x0801, BASIC_LINE, padded("ODD", 16, 0x20)}},
                2);
}

constexpr std::size_t TAPE_ENTRY_NAME = 64 + 16;

// A Lynx archive by hand: a one-line BASIC program, then the directory text given (lines
// ending in carriage returns), then a block of data.
Bytes lynx(const std::string& directory)
{
    const std::string program = {'\x01', '\x08', '\x0A', '\x08', '\x0A', '\x00', '\x99',
                                 '"',    'L',    '"',    '\x00', '\x00', '\x00', '\x0D'};
    const std::string text = program + directory + std::string(254, '\x42');
    return Bytes(text.begin(), text.end());
}

// Two entries: a name that ends at its carriage return after two codes, and a last entry
// without its last block's size, its block count with leading zeros.
const std::string SHORT_NAMES = " 1  *LYNX BY HAND*\r 2 \rAB\r 1\rP\r 15 \r"
                                "LAST\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\xA0\r 001 \rS\r";
constexpr std::size_t SHORT_NAME_AT = 14 + 23;
constexpr std::size_t LAST_NAME_AT = SHORT_NAME_AT + 13;

// A name every rule has something to do with: the Koala mark, graphics, letters.
const Bytes RULE_NAME = {MARK, 'P', 'I', 'C', ' ', 'A', 'B', 'B', 'A', 0xC2, 0xC3};

// Where a container keeps each name, and the byte it pads that name with.
struct NameField {
    std::size_t offset;
    std::uint8_t padding;
};

struct Container {
    const char* label;
    const char* file_name;
    Bytes bytes;
    std::vector<NameField> names;
};

Bytes blank_padded(Bytes name)
{
    name.resize(16, 0x20);
    return name;
}

std::vector<Container> containers()
{
    return {
        {"cbmconvert PRG", "game.p00", test_data("cbmconvert-game.p00"), {{PC64_NAME, 0xA0}}},
        {"cbmconvert SEQ", "notes.s00", test_data("cbmconvert-notes.s00"),
         {{PC64_NAME, 0xA0}}},
        {"zero padded", "pic.p00", zero_padded_pc64(RULE_NAME, Bytes(300, 0x55)),
         {{PC64_NAME, 0x00}}},
        {"tape", "good.t64", good_tape(), {{TAPE_ENTRY_NAME, 0x20}, {TAPE_ENTRY_NAME + 32, 0xA0}}},
        {"tape, rule name", "rule.t64",
         tape("C64 tape image file", 1, 1, padded("T", 24, 0x20),
              {{1, 0x82, 0x0801, BASIC_LINE, blank_padded(RULE_NAME)}}, 1),
         {{TAPE_ENTRY_NAME, 0x20}}},
        {"tape, quirks", "c64s.t64", c64s_tape(),
         {{TAPE_ENTRY_NAME, 0x20}, {TAPE_ENTRY_NAME + 32, 0x20}}},
        {"lynx", "fx.lnx", test_data("cbmconvert.lnx"), {{0x80, 0xA0}, {0x9C, 0xA0}, {0xB6, 0xA0}}},
    };
}

Bytes name_field(const Bytes& file, std::size_t offset)
{
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                 file.begin() + static_cast<std::ptrdiff_t>(offset + 16));
}

// The name as a disk's directory holds it: the file's padding at its end as shifted spaces.
Bytes as_disk_name(Bytes name, std::uint8_t padding)
{
    for (std::size_t i = name.size(); i > 0 && name[i - 1] == padding; --i) name[i - 1] = 0xA0;
    return name;
}

Bytes as_file_name(Bytes name, std::uint8_t padding)
{
    for (std::size_t i = name.size(); i > 0 && name[i - 1] == 0xA0; --i) name[i - 1] = padding;
    return name;
}

struct DiskRun {
    std::vector<Bytes> names;
    std::string out;
};

// What the same options do to the same names in a D64's directory: the names they leave and
// what the run prints.
DiskRun on_a_disk(const Args& options, const std::vector<Bytes>& names)
{
    TempDir dir;
    Bytes image = formatted_image();
    for (std::size_t i = 0; i < names.size(); ++i) {
        set_entry(image, 18, 1, static_cast<int>(i), PRG, names[i]);
    }
    write_bytes(dir.file("a.d64"), image);
    Args args = options;
    args.push_back("a.d64");
    args.push_back("b.d64");
    const ToolResult result = run_in(dir, args);
    EXPECT_EQ(result.status, 0);
    DiskRun run{{}, result.out};
    const Bytes written = read_bytes(dir.file("b.d64"));
    for (std::size_t i = 0; i < names.size(); ++i) {
        run.names.push_back(entry_name_bytes(written, 18, 1, static_cast<int>(i)));
    }
    return run;
}

const std::vector<Args> RULE_SETS = {
    {"-nice"},
    {"-tokoala"},
    {"-fromkoala"},
    {"-koala", "-nice"},
    {"-from", "0x41", "-to", "0x42"},
    {"-onlyfirst", "-from", "0x81", "-to", "0x5E"},
    {"-map", "66=65,65=66"},
};

}  // namespace

// Every rule set writes the name a disk's directory would get, in the file's own padding, and
// not one other byte of the file.
TEST(ContainersEndToEnd, EveryRuleSetRewritesOnlyTheName)
{
    for (const Container& container : containers()) {
        for (const Args& rules : RULE_SETS) {
            SCOPED_TRACE(std::string(container.label) + " " + rules[0]);
            std::vector<Bytes> before;
            for (const NameField& field : container.names) {
                before.push_back(as_disk_name(name_field(container.bytes, field.offset),
                                              field.padding));
            }
            const DiskRun disk = on_a_disk(rules, before);
            TempDir dir;
            write_bytes(dir.file(container.file_name), container.bytes);
            Args args = rules;
            args.push_back(container.file_name);
            args.push_back("out");
            const ToolResult result = run_in(dir, args);
            EXPECT_EQ(result.out, disk.out);
            EXPECT_EQ(result.status, 0);
            Bytes expected = container.bytes;
            for (std::size_t i = 0; i < container.names.size(); ++i) {
                const Bytes name = as_file_name(disk.names[i], container.names[i].padding);
                std::copy(name.begin(), name.end(),
                          expected.begin() +
                              static_cast<std::ptrdiff_t>(container.names[i].offset));
            }
            EXPECT_EQ(read_bytes(dir.file("out")), expected);
        }
    }
    // The oracle has something to show: the Koala name changes under -fromkoala.
    EXPECT_NE(on_a_disk({"-fromkoala"}, {RULE_NAME}).names[0], as_disk_name(RULE_NAME, 0xA0));
}

// A PC64 file lists as its one entry, with the type its extension gives, and nothing more.
TEST(ContainersEndToEnd, PcFileListsOneLine)
{
    const struct {
        const char* file_name;
        Bytes bytes;
        std::string out;
    } cases[] = {
        {"game.p00", test_data("cbmconvert-game.p00"),
         "  1    \"GAME\"             PRG       1    \"game\"             prg\n"},
        {"NOTES.S00", test_data("cbmconvert-notes.s00"),
         "  3    \"NOTES\"            SEQ       3    \"notes\"            seq\n"},
        {"x.u07", zero_padded_pc64({'U'}, Bytes(254, 1)),
         "  1    \"U\"                USR       1    \"u\"                usr\n"},
        {"x.r00", zero_padded_pc64({'R'}, Bytes(255, 1)),
         "  2    \"R\"                REL       2    \"r\"                rel\n"},
        // A name of 16 characters, no padding; no extension: a PRG.
        {"long", zero_padded_pc64(petscii("SIXTEENCHARSLONG"), {}),
         "  0    \"SIXTEENCHARSLONG\" PRG       0    \"sixteencharslong\" prg\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        TempDir dir;
        write_bytes(dir.file(c.file_name), c.bytes);
        expect_run(run_in(dir, {"-list", c.file_name}), c.out);
    }
}

// The destination a single run derives keeps the source's own PC64 extension.
TEST(ContainersEndToEnd, DerivedDestinationKeepsTheExtension)
{
    const struct {
        const char* source;
        const char* destination;
    } cases[] = {
        {"game.p00", "game.out.p00"},
        {"NOTES.S12", "NOTES.out.s12"},
        {"plain", "plain.out.p00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        TempDir dir;
        const Bytes source = test_data("cbmconvert-game.p00");
        write_bytes(dir.file(c.source), source);
        expect_run(run_in(dir, {"-from", "0x47", "-to", "0x48", c.source}),
                   expected_destination_set(c.destination) + expected_progress("."));
        Bytes expected = source;
        expected[PC64_NAME] = 'H';
        EXPECT_EQ(read_bytes(dir.file(c.destination)), expected);
    }
}

// The names text of a PC64 file is its one name, no header line; an imported name goes back
// in the file's own padding.
TEST(ContainersEndToEnd, NamesTextOfAPcFile)
{
    const struct {
        const char* label;
        Bytes bytes;
        std::uint8_t padding;
    } cases[] = {
        {"shifted spaces", test_data("cbmconvert-game.p00"), 0xA0},
        {"zeros", zero_padded_pc64(petscii("GAME"), Bytes(14, 7)), 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_bytes(dir.file("a.p00"), c.bytes);
        expect_run(run_in(dir, {"-export", "-", "a.p00"}), "\"GAME\"\n");
        write_bytes(dir.file("names.txt"), petscii("\"WIN\"\n"));
        const ToolResult result = run_in(dir, {"-import", "names.txt", "a.p00", "b.p00"});
        EXPECT_EQ(result.status, 0) << result.err;
        Bytes expected = c.bytes;
        const Bytes name = {'W', 'I', 'N', c.padding};
        std::copy(name.begin(), name.end(), expected.begin() + PC64_NAME);
        EXPECT_EQ(read_bytes(dir.file("b.p00")), expected);
    }
}

// The catalogue of a PC64 file: no header, no BAM, no tracks; the entry with its padding.
TEST(ContainersEndToEnd, CatalogueOfAPcFile)
{
    TempDir dir;
    write_bytes(dir.file("a.p00"), zero_padded_pc64(petscii("AB"), Bytes(10, 0)));
    const ToolResult result = run_in(dir, {"-list", "-json", "a.p00"});
    EXPECT_EQ(result.status, 0);
    const std::string first = result.out.substr(0, result.out.find('\n'));
    EXPECT_EQ(first,
              "{\"dry_run\":true,\"entries\":[{\"blocks\":1,\"changed\":false,\"closed\":true,"
              "\"index\":0,\"name\":{\"hex\":\"4142a0a0a0a0a0a0a0a0a0a0a0a0a0a0\",\"lower\":\"ab\","
              "\"upper\":\"AB\"},\"padding\":0,\"type\":\"PRG\"}],\"error\":null,\"header\":null,"
              "\"kind\":{\"error_bytes\":false,\"family\":\"P00\",\"tracks\":null},"
              "\"names_changed\":[],\"outcome\":\"unchanged\",\"path\":\"a.p00\",\"reason\":null,"
              "\"warnings\":[]}");
}

// A folder of PC64 files is a collection: each is listed, and rewritten in place, the host
// files keeping their names.
TEST(ContainersEndToEnd, FolderOfPcFiles)
{
    TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("pc")));
    const Bytes game = test_data("cbmconvert-game.p00");
    const Bytes notes = test_data("cbmconvert-notes.s00");
    write_bytes(dir.file("pc/game.p00"), game);
    write_bytes(dir.file("pc/notes.s00"), notes);
    write_bytes(dir.file("pc/readme.txt"), petscii("C64File"));
    expect_run(run_in(dir, {"-list", "pc"}),
               "pc/game.p00:\n"
               "  1    \"GAME\"             PRG       1    \"game\"             prg\n"
               "\n"
               "pc/notes.s00:\n"
               "  3    \"NOTES\"            SEQ       3    \"notes\"            seq\n"
               "\n"
               "2 images: 0 changed, 2 unchanged, 0 skipped, 0 failed, 1 other file passed over\n");
    const ToolResult result = run_in(dir, {"-map", "69=79", "-inplace", "pc"});
    EXPECT_EQ(result.status, 0) << result.err;
    Bytes game_after = game;
    game_after[PC64_NAME + 3] = 'O';
    Bytes notes_after = notes;
    notes_after[PC64_NAME + 3] = 'O';
    EXPECT_EQ(read_bytes(dir.file("pc/game.p00")), game_after);
    EXPECT_EQ(read_bytes(dir.file("pc/notes.s00")), notes_after);
    EXPECT_EQ(list_folder(dir.file("pc")),
              (std::vector<std::string>{"game.p00", "notes.s00", "readme.txt"}));
}

// What a PC64 file has no place for is refused, with nothing written: a header imported into
// a file that has none, a file too short for its header, which is no image at all, and whole
// entries.
TEST(ContainersEndToEnd, RefusalsWriteNothing)
{
    const Bytes game = test_data("cbmconvert-game.p00");
    const struct {
        const char* label;
        Bytes source;
        Args args;
        std::string err;
        int status;
    } cases[] = {
        {"header imported", game,
         {"-import", "names.txt", "a.p00", "b.p00"},
         "ERROR: Source file 'a.p00' holds one file's name and no header: the names text's "
         "header line has no place in it.\n",
         1},
        {"cut short", Bytes(game.begin(), game.begin() + 20),
         {"-nice", "a.p00", "b.p00"},
         "ERROR: Source file 'a.p00' (20 bytes) is no D64, D71, D80, D81, D82, D1M, D2M, D4M or G64 image.\n", 1},
        // Whole entries are a disk directory's: a file's own list keeps only its names.
        {"entries exported", game,
         {"-entries", "-export", "b.p00", "a.p00"},
         "ERROR: Source file 'a.p00' keeps its entries in a list of its own, not in a disk's "
         "directory; -entries changes a disk's directory only.\n",
         1},
        {"entries imported", game,
         {"-entries", "-import", "names.txt", "a.p00", "b.p00"},
         "ERROR: Source file 'a.p00' keeps its entries in a list of its own, not in a disk's "
         "directory; -entries changes a disk's directory only.\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_bytes(dir.file("a.p00"), c.source);
        write_bytes(dir.file("names.txt"), petscii("header \"DISK\" \"ID\"\n\"GAME\"\n"));
        const ToolResult result = run_in(dir, c.args);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
        EXPECT_FALSE(path_exists(dir.file("b.p00")));
        EXPECT_EQ(read_bytes(dir.file("a.p00")), c.source);
    }
}

// A tape lists as a tape directory: its name as the header, a line for each used entry with
// its C64 file type, no BLOCKS FREE line; what the header gets wrong is squared with a
// warning, and the tape is read as a tape emulator reads it.
TEST(ContainersEndToEnd, TapeListsAsATapeDirectory)
{
    const struct {
        const char* label;
        Bytes bytes;
        std::string out;
        std::string err;
    } cases[] = {
        {"well formed", good_tape(),
         "  0 \"MY TAPE                 \"      0 \"my tape                 \"\n"
         "  1    \"GAME\"             PRG       1    \"game\"             prg\n"
         "  3    \"NOTES\"            SEQ       3    \"notes\"            seq\n",
         ""},
        {"used count 0, C64S, ends at $C3C6", c64s_tape(),
         "  0 \"C64S TAPE               \"      0 \"c64s tape               \"\n"
         "  1    \"FIRST\"            PRG       1    \"first\"            prg\n"
         "  3    \"SECOND\"           PRG       3    \"second\"           prg\n",
         "WARNING: The tape's header counts 0 used entries, but 2 are used; every used entry is "
         "read.\n"},
        {"ends at $C3C6", end_address_tape(),
         "  0 \"BROKEN ENDS             \"      0 \"broken ends             \"\n"
         "  2    \"FIRST\"            PRG       2    \"first\"            prg\n"
         "  3    \"SECOND\"           PRG       3    \"second\"           prg\n",
         "WARNING: The tape's entry 1 ends at $C3C6, as broken writers say; its size is taken "
         "from the next file's offset.\n"},
        {"most 0", no_most_tape(),
         "  0 \"NO MOST                 \"      0 \"no most                 \"\n"
         "  1    \"ONLY\"             PRG       1    \"only\"             prg\n",
         "WARNING: The tape's header counts no entries at all; the 1 before the first file's "
         "data are read.\n"},
        {"used above most, an entry type 3", too_many_tape(),
         "  0 \"TOO MANY                \"      0 \"too many                \"\n"
         "  1    \"ONE\"              PRG       1    \"one\"              prg\n"
         "  1    \"ODD\"              ???       1    \"odd\"              ???\n",
         "WARNING: The tape's header counts 5 used entries, but 2 are used; every used entry is "
         "read.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_bytes(dir.file("a.t64"), c.bytes);
        expect_run(run_in(dir, {"-list", "a.t64"}), c.out, c.err);
        // Rewritten with the same warning, every byte but the name's kept.
        const ToolResult result = run_in(dir, {"-from", "0x4F", "-to", "0x30", "a.t64"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, c.err);
        Bytes expected = c.bytes;
        // Each slot's name, where the file holds the whole of it.
        for (std::size_t at = TAPE_ENTRY_NAME; at + 16 <= expected.size() && at < 64 + 32 * 30;
             at += 32) {
            for (std::size_t i = 0; i < 16; ++i) {
                if (expected[at - 16] != 0 && expected[at + i] == 'O') expected[at + i] = '0';
            }
        }
        EXPECT_EQ(read_bytes(dir.file("a.out.t64")), expected);
    }
}

// The names text of a tape: its name one field of 24 codes on the header line; imported, it
// and the names go back in each one's own padding.
TEST(ContainersEndToEnd, NamesTextOfATape)
{
    TempDir dir;
    write_bytes(dir.file("a.t64"), good_tape());
    expect_run(run_in(dir, {"-export", "-", "a.t64"}),
               "header \"MY TAPE\"\n\"GAME\"\n\"NOTES\"\n");
    write_bytes(dir.file("names.txt"),
                petscii("header \"A TAPE NAME OF 24 CODES\"\n\"WIN\"\n\"LOSE\"\n"));
    const ToolResult result = run_in(dir, {"-import", "names.txt", "a.t64", "b.t64"});
    EXPECT_EQ(result.status, 0) << result.err;
    Bytes expected = good_tape();
    const Bytes tape_name = petscii("A TAPE NAME OF 24 CODES");
    std::copy(tape_name.begin(), tape_name.end(), expected.begin() + 0x28);
    const Bytes win = padded("WIN", 16, 0x20);
    std::copy(win.begin(), win.end(), expected.begin() + TAPE_ENTRY_NAME);
    const Bytes lose = padded("LOSE", 16, 0xA0);
    std::copy(lose.begin(), lose.end(), expected.begin() + TAPE_ENTRY_NAME + 32);
    EXPECT_EQ(read_bytes(dir.file("b.t64")), expected);
    // The tape name's own padding: blanks after a shorter name.
    write_bytes(dir.file("short.txt"), petscii("header \"AB\"\n\"GAME\"\n\"NOTES\"\n"));
    EXPECT_EQ(run_in(dir, {"-import", "short.txt", "a.t64", "c.t64"}).status, 0);
    expected = good_tape();
    const Bytes short_name = padded("AB", 24, 0x20);
    std::copy(short_name.begin(), short_name.end(), expected.begin() + 0x28);
    EXPECT_EQ(read_bytes(dir.file("c.t64")), expected);
}

// The catalogue of a tape: its name as the header's one field, no BAM, no tracks.
TEST(ContainersEndToEnd, CatalogueOfATape)
{
    TempDir dir;
    write_bytes(dir.file("a.t64"), no_most_tape());
    const ToolResult result = run_in(dir, {"-list", "-json", "a.t64"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
              "{\"dry_run\":true,\"entries\":[{\"blocks\":1,\"changed\":false,\"closed\":true,"
              "\"index\":0,\"name\":{\"hex\":\"4f4e4c59a0a0a0a0a0a0a0a0a0a0a0a0\",\"lower\":"
              "\"only\",\"upper\":\"ONLY\"},\"padding\":32,\"type\":\"PRG\"}],\"error\":null,"
              "\"header\":{\"name\":{\"hex\":\"4e4f204d4f5354a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0\","
              "\"lower\":\"no most\",\"upper\":\"NO MOST\"}},\"kind\":{\"error_bytes\":false,"
              "\"family\":\"T64\",\"tracks\":null},\"names_changed\":[],\"outcome\":\"unchanged\","
              "\"path\":\"a.t64\",\"reason\":null,\"warnings\":[\"WARNING: The tape's header "
              "counts no entries at all; the 1 before the first file's data are read.\"]}");
}

// A rewritten well-formed tape reads back in cbmconvert, which knows the format, with the
// new names.
TEST(ContainersEndToEnd, RewrittenTapeReadsInCbmconvert)
{
    if (std::system("command -v cbmconvert >/dev/null 2>&1") != 0) {
        ADD_FAILURE() << "cbmconvert is needed (apt-get install cbmconvert)";
        return;
    }
    TempDir dir;
    write_bytes(dir.file("a.t64"), good_tape());
    ASSERT_EQ(run_in(dir, {"-map", "71=80,78=66", "a.t64", "b.t64"}).status, 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("out")));
    const std::string command = "cd '" + dir.file("out") + "' && cbmconvert -N -t ../b.t64 " +
                                ">/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(list_folder(dir.file("out")),
              (std::vector<std::string>{"botes.seq", "pame.prg"}));
    Bytes program = {0x01, 0x08};
    program.insert(program.end(), BASIC_LINE.begin(), BASIC_LINE.end());
    EXPECT_EQ(read_bytes(dir.file("out/pame.prg")), program);
}

// What a tape's header line has no place for is refused, with nothing written.
TEST(ContainersEndToEnd, TapeRefusalsWriteNothing)
{
    const struct {
        const char* label;
        std::string text;
        std::string err;
    } cases[] = {
        {"a disk's two fields", "header \"DISK\" \"ID\"\n\"GAME\"\n\"NOTES\"\n",
         "ERROR: Names file 'names.txt', line 1, column 1: the header line of a tape holds the "
         "tape name, in quotes.\n"},
        {"more than 24 codes", "header \"A TAPE NAME OF 25 CODES!!\"\n\"GAME\"\n\"NOTES\"\n",
         "ERROR: Names file 'names.txt', line 1, column 25: the disk name is longer than 16 "
         "codes.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_bytes(dir.file("a.t64"), good_tape());
        write_bytes(dir.file("names.txt"), petscii(c.text));
        expect_run(run_in(dir, {"-import", "names.txt", "a.t64", "b.t64"}), "", c.err, 1);
        EXPECT_FALSE(path_exists(dir.file("b.t64")));
        EXPECT_EQ(read_bytes(dir.file("a.t64")), good_tape());
    }
}

// A Lynx archive lists its entries alone, as cbmconvert wrote them and by hand: a name that
// ends at its carriage return, a last entry without its last block's size.
TEST(ContainersEndToEnd, LynxArchiveLists)
{
    const struct {
        const char* label;
        Bytes bytes;
        std::string out;
    } cases[] = {
        {"cbmconvert", test_data("cbmconvert.lnx"),
         "  1    \"GAME\"             PRG       1    \"game\"             prg\n"
         "  3    \"NOTES\"            SEQ       3    \"notes\"            seq\n"
         "  1    \"SIXTEENCHARSLONG\" PRG       1    \"sixteencharslong\" prg\n"},
        {"by hand", lynx(SHORT_NAMES),
         "  1    \"AB\"               PRG       1    \"ab\"               prg\n"
         "  1    \"LAST\"             SEQ       1    \"last\"             seq\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_bytes(dir.file("a.LNX"), c.bytes);
        expect_run(run_in(dir, {"-list", "a.LNX"}), c.out);
        const ToolResult result = run_in(dir, {"-from", "0x41", "-to", "0x5A", "a.LNX"});
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(path_exists(dir.file("a.out.lnx")));
    }
    // The short name keeps its length: only its two bytes change.
    TempDir dir;
    write_bytes(dir.file("a.lnx"), lynx(SHORT_NAMES));
    ASSERT_EQ(run_in(dir, {"-from", "0x41", "-to", "0x5A", "a.lnx", "b.lnx"}).status, 0);
    Bytes expected = lynx(SHORT_NAMES);
    expected[SHORT_NAME_AT] = 'Z';
    expected[LAST_NAME_AT + 1] = 'Z';
    EXPECT_EQ(read_bytes(dir.file("b.lnx")), expected);
}

// A rewritten archive unpacks in cbmconvert with the new names and the files' own bytes.
TEST(ContainersEndToEnd, RewrittenLynxUnpacksInCbmconvert)
{
    if (std::system("command -v cbmconvert >/dev/null 2>&1") != 0) {
        ADD_FAILURE() << "cbmconvert is needed (apt-get install cbmconvert)";
        return;
    }
    TempDir dir;
    write_bytes(dir.file("a.lnx"), test_data("cbmconvert.lnx"));
    ASSERT_EQ(run_in(dir, {"-map", "71=80,78=66", "a.lnx", "b.lnx"}).status, 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("out")));
    const std::string command = "cd '" + dir.file("out") + "' && cbmconvert -N -l ../b.lnx " +
                                ">/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(list_folder(dir.file("out")),
              (std::vector<std::string>{"botes.seq", "pame.prg", "sixteebcharslobp.prg"}));
    const Bytes program = {0x01, 0x08, 0x0B, 0x08, 0x0A, 0x00, 0x99, 0x22, 0x48, 0x49, 0x22,
                           0x00, 0x00, 0x00};
    EXPECT_EQ(read_bytes(dir.file("out/pame.prg")), program);
    EXPECT_EQ(read_bytes(dir.file("out/sixteebcharslobp.prg")), program);
}

// A malformed directory is refused with the line it fails at; a name the archive cannot hold
// is refused for that image. Nothing is written.
TEST(ContainersEndToEnd, LynxRefusalsWriteNothing)
{
    const struct {
        const char* label;
        Bytes source;
        Args args;
        std::string err;
    } cases[] = {
        {"no block count", lynx("LYNX\r 1 \rA\r 1\rP\r"), {"-nice", "a.lnx", "b.lnx"},
         "ERROR: Source file 'a.lnx': its Lynx directory is malformed at line 1.\n"},
        {"no entry count", lynx(" 1 LYNX\r x \rA\r 1\rP\r"), {"-nice", "a.lnx", "b.lnx"},
         "ERROR: Source file 'a.lnx': its Lynx directory is malformed at line 2.\n"},
        {"a name too long", lynx(" 1 LYNX\r 1 \rSEVENTEEN CHARS!!\r 1\rP\r"),
         {"-nice", "a.lnx", "b.lnx"},
         "ERROR: Source file 'a.lnx': its Lynx directory is malformed at line 3.\n"},
        {"a block count that is no number", lynx(" 1 LYNX\r 1 \rA\r 1x\rP\r"),
         {"-nice", "a.lnx", "b.lnx"},
         "ERROR: Source file 'a.lnx': its Lynx directory is malformed at line 4.\n"},
        {"no such type", lynx(" 1 LYNX\r 2 \rA\r 1\rX\r 5\rB\r 1\rP\r"),
         {"-nice", "a.lnx", "b.lnx"},
         "ERROR: Source file 'a.lnx': its Lynx directory is malformed at line 5.\n"},
        {"no last block size between entries", lynx(" 1 LYNX\r 2 \rA\r 1\rP\rB\r 1\rP\r"),
         {"-nice", "a.lnx", "b.lnx"},
         "ERROR: Source file 'a.lnx': its Lynx directory is malformed at line 6.\n"},
        {"a carriage return into a name", test_data("cbmconvert.lnx"),
         {"-from", "0x45", "-to", "0x0D", "a.lnx", "b.lnx"},
         "ERROR: Source file 'a.lnx': a carriage return (0x0D) would end the Lynx name of entry "
         "1; nothing written.\n"},
        {"a longer name than its bytes", lynx(SHORT_NAMES),
         {"-import", "names.txt", "a.lnx", "b.lnx"},
         "ERROR: Source file 'a.lnx': the Lynx name of entry 1 holds 2 codes; a longer one does "
         "not fit.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_bytes(dir.file("a.lnx"), c.source);
        write_bytes(dir.file("names.txt"), petscii("\"ABC\"\n\"LAST\"\n"));
        expect_run(run_in(dir, c.args), "", c.err, 1);
        EXPECT_FALSE(path_exists(dir.file("b.lnx")));
        EXPECT_EQ(read_bytes(dir.file("a.lnx")), c.source);
    }
}

// A shifted space a name holds before its blank padding stays one when the name is rewritten,
// and a tape name the rules do not reach is not written at all, whatever its bytes.
TEST(ContainersEndToEnd, ShiftedSpaceBeforePaddingIsKept)
{
    Bytes name = {'A', 'B', 0xA0};
    name.resize(16, 0x20);
    Bytes tape_name = {'T', 0xA0};
    tape_name.resize(24, 0x20);
    const Bytes source = tape("C64 tape image file", 1, 1, tape_name,
                              {{1, 0x82, 0x0801, BASIC_LINE, name}}, 1);
    TempDir dir;
    write_bytes(dir.file("a.t64"), source);
    ASSERT_EQ(run_in(dir, {"-from", "0x41", "-to", "0x5A", "a.t64", "b.t64"}).status, 0);
    Bytes expected = source;
    expected[TAPE_ENTRY_NAME] = 'Z';
    EXPECT_EQ(read_bytes(dir.file("b.t64")), expected);
}
