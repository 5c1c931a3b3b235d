// DNP files (CMD native partitions) with subdirectories and D81s with a 1581 partition, run
// through the built tool: listed section by section, rewritten whole but for the names (the
// subdirectories' headers too), exported and imported with their dir and partition lines, in
// the JSON catalogue with each entry's path, gzipped, found in a folder. The images are
// tests/test_image.cpp's, laid out after Peter Schepers' D2M-DNP.TXT and D81.TXT and the
// 1581 manual's partition chapter.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e_fixture.hpp"
#include "expected_texts.hpp"
#include "gzip_data.hpp"
#include "image/dir_entry.hpp"
#include "listing_rows.hpp"

namespace {

const std::vector<std::pair<std::string, std::string>> NO_COLOR = {{"NO_COLOR", "1"}};

// The sectioned DNP with the given names written over entries and header blocks:
// {track, sector, offset of the 16 bytes}.
struct Placed {
    int track;
    int sector;
    std::size_t offset;
    std::string name;
};

Bytes with_placed(Bytes image, const std::vector<Placed>& placed)
{
    for (const Placed& p : placed) {
        const std::size_t at = offset_in(image.size(), p.track, p.sector) + p.offset;
        for (std::size_t i = 0; i < NAME_LENGTH; ++i) {
            image[at + i] = i < p.name.size() ? static_cast<std::uint8_t>(p.name[i]) : FILL_BYTE;
        }
    }
    return image;
}

// A slot's name field, and a header block's.
std::size_t slot_name(int slot) { return static_cast<std::size_t>(slot) * ENTRY_SIZE + NAME_OFFSET; }
constexpr std::size_t HEADER_NAME = 0x04;

// The DNP with every A made Z: GAMES and ACTION in their entries and their headers (and
// BACK, of the loop).
Bytes dnp_a_to_z(bool loop = false)
{
    std::vector<Placed> placed = {{1, 34, slot_name(0), "REZDME"},
                                  {1, 34, slot_name(1), "GZMES"},
                                  {2, 0, HEADER_NAME, "GZMES"},
                                  {2, 1, slot_name(0), "ZCTION"},
                                  {2, 2, HEADER_NAME, "ZCTION"}};
    if (loop) placed.push_back({2, 3, slot_name(1), "BZCK"});
    return with_placed(sectioned_dnp(loop), placed);
}

std::string row(const std::string& upper, bool changed = false)
{
    std::string lower = upper;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return listing_row(upper, lower, changed);
}

std::string dnp_listing(bool a_to_z, bool loop)
{
    const std::string games = a_to_z ? "GZMES" : "GAMES";
    const std::string action = a_to_z ? "ZCTION" : "ACTION";
    const std::string pad_games(16 - games.size(), ' ');
    const std::string pad_action(16 - action.size(), ' ');
    const std::string free = row("983 BLOCKS FREE.");
    std::string text = row("0 \"CMD DISK        \" CD 1H") +
                       row(std::string("0    \"") + (a_to_z ? "REZDME" : "README") +
                               "\"           PRG",
                           a_to_z) +
                       row("2    \"" + games + "\"            DIR", a_to_z) +
                       row("2    \"TOOLS\"            DIR") + free;
    text += row("//" + games + "/") + row("0 \"" + games + pad_games + "\" CD 1H", a_to_z) +
            row("2    \"" + action + "\"           DIR", a_to_z) +
            row("0    \"PUZZLE\"           PRG") + free;
    text += row("//" + games + "/" + action + "/") +
            row("0 \"" + action + pad_action + "\" CD 1H", a_to_z) +
            row("0    \"SHOOT\"            PRG");
    if (loop) text += row(std::string("0    \"") + (a_to_z ? "BZCK" : "BACK") +
                          "\"             DIR", a_to_z);
    text += free;
    text += row("//TOOLS/") + row("0 \"TOOLS           \" CD 1H") +
            row("0    \"COPY\"             PRG") + free;
    return text;
}

const std::string LOOP_WARNING = expected_link_warning(2, 0, LINK_VISITED) + "\n";

}  // namespace

// Each subdirectory is its own section under its path; the rules rewrite the DIR entries'
// names and their headers' alike, and nothing else of the file.
TEST(SectionsEndToEnd, ANativePartitionListsAndRewritesEachSubdirectory)
{
    TempDir dir;
    write_bytes(dir.file("cmd.dnp"), sectioned_dnp());
    const ToolResult listed =
        run_tool({{"-list", "-from", "65", "-to", "90", "cmd.dnp"}, std::nullopt, dir.path,
                  NO_COLOR});
    expect_run(listed, dnp_listing(true, false));
    expect_run(run_in(dir, {"-from", "65", "-to", "90", "cmd.dnp"}),
               expected_destination_set("cmd.out.dnp") + expected_progress("....."));
    EXPECT_EQ(read_bytes(dir.file("cmd.out.dnp")), dnp_a_to_z());
    EXPECT_EQ(read_bytes(dir.file("cmd.dnp")), sectioned_dnp());
    // The C64's screen after LOAD"$" shows the directory the drive is in: the partition's own.
    const ToolResult screen = run_in(dir, {"-screen", "cmd.dnp"});
    EXPECT_EQ(screen.status, 0);
    EXPECT_NE(screen.out.find("\"GAMES\"            DIR"), std::string::npos) << screen.out;
    EXPECT_EQ(screen.out.find("SHOOT"), std::string::npos);
}

// A DIR entry back to a directory walked already: warned about, not walked again; what was
// walked is listed and rewritten.
TEST(SectionsEndToEnd, APlantedLoopIsWarnedAboutAndWalkedOnce)
{
    TempDir dir;
    write_bytes(dir.file("loop.dnp"), sectioned_dnp(true));
    expect_run(run_tool({{"-list", "loop.dnp"}, std::nullopt, dir.path, NO_COLOR}),
               dnp_listing(false, true), LOOP_WARNING);
    expect_run(run_in(dir, {"-from", "65", "-to", "90", "loop.dnp", "out.dnp"}),
               expected_progress("......"), LOOP_WARNING);
    EXPECT_EQ(read_bytes(dir.file("out.dnp")), dnp_a_to_z(true));
}

// A CBM entry holding a 1581 partition's file system is a section with its own free blocks.
TEST(SectionsEndToEnd, A1581PartitionListsAndRewritesAsItsOwnDirectory)
{
    TempDir dir;
    write_bytes(dir.file("part.d81"), partitioned_d81());
    expect_run(run_tool({{"-list", "-from", "65", "-to", "90", "part.d81"}, std::nullopt,
                         dir.path, NO_COLOR}),
               row("0 \"PARTED          \" 81 3D") +
                   row("0    \"ZLPHZ\"            PRG", true) +
                   row("120  \"SZVES\"            CBM", true) + row("3040 BLOCKS FREE.") +
                   row("//SZVES/") + row("0 \"SZVES           \" 81 3D", true) +
                   row("0    \"SZVE Z\"           PRG", true) +
                   row("0    \"SZVE B\"           PRG", true) + row("80 BLOCKS FREE."));
    expect_run(run_in(dir, {"-from", "65", "-to", "90", "part.d81", "out.d81"}),
               expected_progress("......."));
    EXPECT_EQ(read_bytes(dir.file("out.d81")),
              with_placed(partitioned_d81(), {{40, 3, slot_name(0), "ZLPHZ"},
                                              {40, 3, slot_name(1), "SZVES"},
                                              {41, 0, HEADER_NAME, "SZVES"},
                                              {41, 3, slot_name(0), "SZVE Z"},
                                              {41, 3, slot_name(1), "SZVE B"}}));
}

const std::string DNP_TEXT = "header \"CMD DISK\" \"CD{$a0}1H\"\n"
                             "\"README\"\n\"GAMES\"\n\"TOOLS\"\n"
                             "dir \"GAMES\"\n\"ACTION\"\n\"PUZZLE\"\n"
                             "dir \"GAMES\" \"ACTION\"\n\"SHOOT\"\n"
                             "dir \"TOOLS\"\n\"COPY\"\n";

// -export writes a dir line before each subdirectory's names, a partition line before a
// partition's; -import reads them, and a text whose lines are not the image's is refused.
TEST(SectionsEndToEnd, ExportAndImportWithDirAndPartitionLines)
{
    TempDir dir;
    write_bytes(dir.file("cmd.dnp"), sectioned_dnp());
    write_bytes(dir.file("part.d81"), partitioned_d81());
    expect_run(run_in(dir, {"-export", "-", "cmd.dnp"}), DNP_TEXT);
    expect_run(run_in(dir, {"-export", "-", "-entries", "part.d81"}),
               "header \"PARTED\" \"81{$a0}3D\"\n0 \"ALPHA\" PRG\n120 \"SAVES\" CBM\n"
               "partition \"SAVES\"\n0 \"SAVE A\" PRG\n0 \"SAVE B\" PRG\n");

    std::string edited = DNP_TEXT;
    edited.replace(edited.find("\"GAMES\"\n"), 8, "\"ARCADE\"\n");
    edited.replace(edited.find("\"PUZZLE\""), 8, "\"BLOCKS\"");
    write_bytes(dir.file("names.txt"), Bytes(edited.begin(), edited.end()));
    expect_run(run_in(dir, {"-import", "names.txt", "cmd.dnp", "out.dnp"}),
               expected_progress(std::string(6 + 6 + 6, '.')));
    EXPECT_EQ(read_bytes(dir.file("out.dnp")),
              with_placed(sectioned_dnp(), {{1, 34, slot_name(1), "ARCADE"},
                                            {2, 0, HEADER_NAME, "ARCADE"},
                                            {2, 1, slot_name(1), "BLOCKS"}}));
    expect_run(run_in(dir, {"-export", "-", "out.dnp"}),
               "header \"CMD DISK\" \"CD{$a0}1H\"\n\"README\"\n\"ARCADE\"\n\"TOOLS\"\n"
               "dir \"ARCADE\"\n\"ACTION\"\n\"BLOCKS\"\ndir \"ARCADE\" \"ACTION\"\n\"SHOOT\"\n"
               "dir \"TOOLS\"\n\"COPY\"\n");

    const struct {
        const char* name;
        std::string text;
        int line;
        int column;
        std::string problem;
    } refused[] = {
        {"a dir line left out", "\"A\"\n\"B\"\n\"C\"\ndir \"GAMES\"\n\"D\"\n\"E\"\n\"F\"\n\"G\"\n",
         9, 1, "the dir and partition lines are not the image's 3 subdirectories and partitions, "
               "each before its entries' names"},
        {"a dir line out of place",
         "\"A\"\n\"B\"\ndir \"GAMES\"\n\"C\"\n\"D\"\n\"E\"\ndir \"GAMES\" \"ACTION\"\n\"F\"\n"
         "dir \"TOOLS\"\n\"G\"\n",
         3, 1, "the dir and partition lines are not the image's 3 subdirectories and partitions, "
               "each before its entries' names"},
        {"a dir line without a name in quotes", "dir GAMES\n", 1, 5,
         "a dir or partition line holds a name in quotes for each level of its path"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        write_bytes(dir.file("bad.txt"), Bytes(c.text.begin(), c.text.end()));
        expect_run(run_in(dir, {"-import", "bad.txt", "cmd.dnp", "bad.dnp"}), "",
                   expected_names_error("bad.txt", c.line, c.column, c.problem) + "\n", 1);
        EXPECT_FALSE(path_exists(dir.file("bad.dnp")));
    }
    write_bytes(dir.file("entries.txt"), Bytes(DNP_TEXT.begin(), DNP_TEXT.end()));
    expect_run(run_in(dir, {"-import", "entries.txt", "-entries", "cmd.dnp", "bad.dnp"}), "",
               expected_names_error("entries.txt", 1, 1,
                                    "-entries changes a directory without subdirectories or "
                                    "partitions only") +
                   "\n",
               1);
    EXPECT_FALSE(path_exists(dir.file("bad.dnp")));
}

// The JSON catalogue gives each entry its path, a list of names from the top.
TEST(SectionsEndToEnd, TheJsonCatalogueGivesEachEntryItsPath)
{
    TempDir dir;
    write_bytes(dir.file("cmd.dnp"), sectioned_dnp());
    const ToolResult result = run_in(dir, {"-list", "-json", "cmd.dnp"});
    EXPECT_EQ(result.status, 0);
    const std::string games =
        "{\"hex\":\"47414d4553a0a0a0a0a0a0a0a0a0a0a0\",\"lower\":\"games\",\"upper\":\"GAMES\"}";
    const std::string action =
        "{\"hex\":\"414354494f4ea0a0a0a0a0a0a0a0a0a0\",\"lower\":\"action\",\"upper\":\"ACTION\"}";
    EXPECT_NE(result.out.find("\"name\":{\"hex\":\"53484f4f54a0a0a0a0a0a0a0a0a0a0a0\",\"lower\":"
                              "\"shoot\",\"upper\":\"SHOOT\"},\"path\":[" +
                              games + "," + action + "]"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\"upper\":\"README\"},\"path\":[]"), std::string::npos);
    // A disk without sections has no path key, as before.
    write_bytes(dir.file("plain.d81"), formatted_1581("PLAIN", "81"));
    EXPECT_EQ(run_in(dir, {"-list", "-json", "plain.d81"}).out.find("\"path\":["),
              std::string::npos);
}

// A folder's search takes .dnp files, gzipped too, in any case; each is rewritten whole but for
// its names, and a file of whole tracks without the native header is passed over.
TEST(SectionsEndToEnd, AFoldersSearchFindsNativePartitionsGzippedToo)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("cmd").c_str(), 0755), 0);
    write_bytes(dir.file("cmd/a.DNP"), sectioned_dnp());
    write_bytes(dir.file("cmd/b.dnp.gz"), zlib_gzip(sectioned_dnp(), "b.dnp"));
    const Bytes headless(4 * 65536, 0);
    write_bytes(dir.file("cmd/c.dnp"), headless);
    const ToolResult result = run_in(dir, {"-from", "65", "-to", "90", "-inplace", "cmd"});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find(expected_summary(2, 0, 0, 1)), std::string::npos) << result.out;
    EXPECT_EQ(read_bytes(dir.file("cmd/a.DNP")), dnp_a_to_z());
    EXPECT_EQ(zlib_gunzip(read_bytes(dir.file("cmd/b.dnp.gz"))).bytes, dnp_a_to_z());
    EXPECT_EQ(read_bytes(dir.file("cmd/c.dnp")), headless);
    expect_run(run_in(dir, {"-nice", "cmd/b.dnp.gz"}),
               expected_destination_set("cmd/b.out.dnp.gz") + expected_progress());
}
