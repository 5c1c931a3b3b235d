// Files that keep Commodore names in an entry list of their own, as a user runs the tool on
// them: PC64 files (.p00, .s00, ...), made by cbmconvert or by hand. Each is listed as LIST
// would show it, its names rewritten as a disk's would be, and written back whole but for
// the name's own bytes, in the file's own padding.
#include <gtest/gtest.h>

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

// A name every rule has something to do with: the Koala mark, graphics, letters.
const Bytes RULE_NAME = {MARK, 'P', 'I', 'C', ' ', 'A', 'B', 'B', 'A', 0xC2, 0xC3};

struct Container {
    const char* label;
    const char* file_name;
    Bytes bytes;
    std::size_t name_offset;
    std::uint8_t padding;
};

std::vector<Container> containers()
{
    return {
        {"cbmconvert PRG", "game.p00", test_data("cbmconvert-game.p00"), PC64_NAME, 0xA0},
        {"cbmconvert SEQ", "notes.s00", test_data("cbmconvert-notes.s00"), PC64_NAME, 0xA0},
        {"zero padded", "pic.p00", zero_padded_pc64(RULE_NAME, Bytes(300, 0x55)), PC64_NAME,
         0x00},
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
    Bytes name;
    std::string out;
};

// What the same options do to the same name in a D64's directory: the name they leave and
// what the run prints.
DiskRun on_a_disk(const Args& options, const Bytes& name)
{
    TempDir dir;
    Bytes image = formatted_image();
    set_entry(image, 18, 1, 0, PRG, name);
    write_bytes(dir.file("a.d64"), image);
    Args args = options;
    args.push_back("a.d64");
    args.push_back("b.d64");
    const ToolResult result = run_in(dir, args);
    EXPECT_EQ(result.status, 0);
    return {entry_name_bytes(read_bytes(dir.file("b.d64")), 18, 1, 0), result.out};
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
            const Bytes before = name_field(container.bytes, container.name_offset);
            const DiskRun disk = on_a_disk(rules, as_disk_name(before, container.padding));
            TempDir dir;
            write_bytes(dir.file(container.file_name), container.bytes);
            Args args = rules;
            args.push_back(container.file_name);
            args.push_back("out");
            const ToolResult result = run_in(dir, args);
            expect_run(result, disk.out);
            Bytes expected = container.bytes;
            const Bytes name = as_file_name(disk.name, container.padding);
            std::copy(name.begin(), name.end(),
                      expected.begin() + static_cast<std::ptrdiff_t>(container.name_offset));
            EXPECT_EQ(read_bytes(dir.file("out")), expected);
        }
    }
    // The oracle has something to show: the Koala name changes under -fromkoala.
    EXPECT_NE(on_a_disk({"-fromkoala"}, RULE_NAME).name, as_disk_name(RULE_NAME, 0xA0));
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
// a file that has none, and a file too short for its header, which is no image at all.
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
         "ERROR: Source file 'a.p00' (20 bytes) is no D64, D71, D81 or G64 image.\n", 1},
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
