// CMD FD images (D1M, D2M, D4M) listed and rewritten by the tool: the partition table first, as
// the drive lists it with $=P, then each partition under a line naming it, its directory as
// the image cut out of it lists alone; every byte but the names kept; -partition; the table's
// mistakes warned about. The images are the test image builder's (cmd_fd_image), laid out as
// Peter Schepers' D2M-DNP.TXT (revision 1.3) describes the FD-2000's disks and the tracker's
// field list of it; the partitions hold the fixture disks of the other kinds, each cut out
// checked by cc1541.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_fixture.hpp"
#include "expected_texts.hpp"
#include "gzip_data.hpp"
#include "listing_rows.hpp"

#include <nlohmann/json.hpp>

namespace {

struct Layout {
    const char* what;
    std::size_t size;
    std::vector<CmdPartition> partitions;
};

// The image a partition of the type holds, cut to its 683, 1366 or 3200 sectors.
std::size_t image_size_of(std::uint8_t type)
{
    return type == 2 ? D64_SIZE : type == 3 ? D71_SIZE : type == 4 ? D81_SIZE : 0;
}

const char* type_word(std::uint8_t type)
{
    return type == 1 ? "NATIVE" : type == 2 ? "1541" : type == 3 ? "1571" : "1581";
}

// Each partition's name tells its type to the rules: only the 1581's begins with a caret.
CmdPartition partition(std::size_t number, std::uint8_t type, unsigned start, unsigned blocks)
{
    const char* names[] = {"", "NATIVE", "ALPHA", "BETA", "^GAMMA"};
    CmdPartition made{number, type, names[type], start, blocks, {}};
    // A native partition as CMD's DOS formats one, of as many tracks as its blocks fill.
    made.content = type == 1 ? formatted_native(static_cast<int>(blocks / 128), "NATIVE", "NP")
                             : fixture(image_size_of(type));
    return made;
}

// One partition of each kind on every size; a D1M has no room for a 1581 partition beside the
// others (it takes the whole disk), so it has one of its own.
std::vector<Layout> layouts()
{
    return {
        {"D1M", D1M_SIZE, {partition(1, 2, 0, 342), partition(2, 3, 342, 684),
                           partition(3, 1, 1026, 256)}},
        {"D1M of a 1581 partition", D1M_SIZE, {partition(1, 4, 0, 1600)}},
        {"D2M", D2M_SIZE, {partition(1, 2, 0, 342), partition(2, 3, 342, 684),
                           partition(3, 4, 1026, 1600), partition(4, 1, 2626, 256)}},
        {"D4M", D4M_SIZE, {partition(1, 4, 0, 1600), partition(2, 2, 1600, 342),
                           partition(5, 3, 1942, 684), partition(31, 1, 2626, 1024)}},
    };
}

std::string file_name_of(const Layout& layout)
{
    return layout.size == D1M_SIZE ? "a.d1m" : layout.size == D2M_SIZE ? "a.d2m" : "a.d4m";
}

// The table's line of an entry: its number where a file's blocks would be, its type CBM.
std::string table_row(std::size_t number, const std::string& upper, const std::string& lower)
{
    const std::string blocks = std::to_string(number);
    const std::string before = blocks + std::string(5 - blocks.size(), ' ');
    const std::string tail(16 - display_cells(upper) + 1, ' ');
    return listing_row(before + "\"" + upper + "\"" + tail + "CBM",
                       before + "\"" + lower + "\"" + tail + "cbm");
}

// A name as the listing and the lines draw it: PETSCII's caret is an arrow up.
std::string shown(const std::string& name)
{
    std::string text;
    for (const char c : name) text += c == '^' ? std::string("\u2191") : std::string(1, c);
    return text;
}

std::string lower_of(const std::string& name)
{
    std::string lower = shown(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The sections of a listing: each its naming line and what follows it up to the blank line.
std::vector<std::string> sections_of(const std::string& listing)
{
    std::vector<std::string> sections;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find("\n\n", start);
        if (end == std::string::npos) end = listing.size();
        sections.push_back(listing.substr(start, end - start + 1));
        start = end + 2;
    }
    return sections;
}

int run_cc1541_on(const std::string& path, const std::string& out)
{
    return std::system(("cc1541 -a '" + path + "' >'" + out + "' 2>&1").c_str());
}

}  // namespace

// The listing's first section is the table; each partition's section names it and holds what
// the image cut out of it lists as its own file (cut to 683, 1366 or 3200 sectors), and each
// such image is one cc1541 reads; a native partition's holds what it lists cut out as a DNP.
TEST(PartitionsEndToEnd, EachSectionListsAsItsPartitionCutOut)
{
    ASSERT_TRUE(std::system("command -v cc1541 >/dev/null 2>&1") == 0)
        << "these tests need cc1541 (apt-get install cc1541)";
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(layout.what);
        TempDir dir;
        const std::string name = file_name_of(layout);
        const Bytes image = cmd_fd_image(layout.size, layout.partitions);
        write_bytes(dir.file(name), image);
        const ToolResult listed =
            run_tool({{"-list", name}, std::nullopt, dir.path, {{"NO_COLOR", "1"}}});
        EXPECT_EQ(listed.err, "");
        EXPECT_EQ(listed.status, 0);
        const std::vector<std::string> sections = sections_of(lf_lines(listed.out));
        ASSERT_EQ(sections.size(), layout.partitions.size() + 1);
        std::string table = expected_partition_table_listed(name) + "\n" +
                            table_row(0, "SYSTEM", "system");
        for (const CmdPartition& p : layout.partitions) {
            table += table_row(p.number, shown(p.name), lower_of(p.name));
        }
        EXPECT_EQ(sections[0], table);
        for (std::size_t i = 0; i < layout.partitions.size(); ++i) {
            const CmdPartition& p = layout.partitions[i];
            SCOPED_TRACE(p.name);
            const std::string line =
                expected_partition_listed(name, static_cast<int>(p.number), type_word(p.type),
                                          shown(p.name)) + "\n";
            ASSERT_EQ(sections[i + 1].substr(0, line.size()), line);
            const bool native = p.type == 1;
            const std::size_t size = native ? std::size_t{p.blocks} * 512 : image_size_of(p.type);
            const std::size_t at = std::size_t{p.start} * 512;
            const Bytes cut(image.begin() + static_cast<std::ptrdiff_t>(at),
                            image.begin() + static_cast<std::ptrdiff_t>(at + size));
            const std::string cut_name =
                "cut" + std::to_string(p.number) + (native ? ".dnp" : ".img");
            write_bytes(dir.file(cut_name), cut);
            if (!native) {
                EXPECT_EQ(run_cc1541_on(dir.file(cut_name), dir.file("cc1541.txt")), 0);
            }
            const ToolResult alone =
                run_tool({{"-list", cut_name}, std::nullopt, dir.path, {{"NO_COLOR", "1"}}});
            EXPECT_EQ(alone.status, 0);
            EXPECT_EQ(sections[i + 1].substr(line.size()), lf_lines(alone.out));
        }
    }
}

// Every rule set rewrites the names of every partition's files and the partitions' names,
// each counted; the file is the same but for those names, the filler sectors, the native
// partition and the system track included.
TEST(PartitionsEndToEnd, EveryRuleSetKeepsAllButTheNames)
{
    const struct {
        Args options;
        std::string progress;  // a partition's, as EveryKindKeepsAllButTheNames has it
        std::vector<Name> changed;
        std::vector<std::pair<std::string, Bytes>> names;  // the partitions' names it changes
    } rules[] = {
        {{"-koala"},
         "..",
         {{1, 0, {MARK, 'P', 'I', 'C'}}, {1, 1, {CARET, 'K', 'O', 'A', 'L', 'A'}}},
         {{"^GAMMA", {MARK, 'G', 'A', 'M', 'M', 'A'}}}},
        {{"-nice"}, "....", {{1, 2, {0xDD, 0xC0, 'B', 'C'}}, {4, 1, {0xDD, 0xC0, MARK}}}, {}},
        {{"-from", "65", "-to", "66"},
         ".....",
         {{1, 1, {MARK, 'K', 'O', 'B', 'L', 'B'}},
          {1, 3, petscii("BBBB")},
          {4, 0, petscii("BXE")}},
         {{"ALPHA", petscii("BLPHB")},
          {"BETA", petscii("BETB")},
          {"^GAMMA", petscii("^GBMMB")},
          {"NATIVE", petscii("NBTIVE")}}},
    };
    for (const Layout& layout : layouts()) {
        for (const auto& r : rules) {
            SCOPED_TRACE(std::string(layout.what) + " " + r.options[0]);
            TempDir dir;
            const std::string name = file_name_of(layout);
            write_bytes(dir.file(name), cmd_fd_image(layout.size, layout.partitions));
            std::vector<CmdPartition> expected = layout.partitions;
            std::string table_marks;
            std::string partition_marks;
            for (CmdPartition& p : expected) {
                for (const auto& [from, to] : r.names) {
                    if (p.name != from) continue;
                    for (std::size_t i = 0; i < to.size(); ++i) {
                        if (static_cast<std::uint8_t>(from[i]) != to[i]) table_marks += ".";
                    }
                    p.name.assign(to.begin(), to.end());
                }
                if (image_size_of(p.type) != 0) {
                    p.content = fixture_with(r.changed, image_size_of(p.type));
                    partition_marks += r.progress;
                }
            }
            Args args = r.options;
            args.push_back(name);
            args.push_back("out");
            expect_run(run_in(dir, args), expected_progress(table_marks + partition_marks));
            EXPECT_EQ(read_bytes(dir.file("out")), cmd_fd_image(layout.size, expected));
        }
    }
}

// -partition lists one partition's section alone, and a run rewrites its files' names alone;
// a number the table has no entry of, or an image of no partitions, is refused.
TEST(PartitionsEndToEnd, OnePartitionAlone)
{
    const Layout layout = layouts()[2];
    TempDir dir;
    const Bytes image = cmd_fd_image(layout.size, layout.partitions);
    write_bytes(dir.file("a.d2m"), image);
    const ToolResult listed = run_tool(
        {{"-list", "-partition", "2", "a.d2m"}, std::nullopt, dir.path, {{"NO_COLOR", "1"}}});
    write_bytes(dir.file("b.d71"), fixture(D71_SIZE));
    const ToolResult alone =
        run_tool({{"-list", "b.d71"}, std::nullopt, dir.path, {{"NO_COLOR", "1"}}});
    EXPECT_EQ(lf_lines(listed.out), expected_partition_listed("a.d2m", 2, "1571", "BETA") +
                                        "\n" + lf_lines(alone.out) + "\n");
    EXPECT_EQ(listed.status, 0);

    expect_run(run_in(dir, {"-from", "65", "-to", "66", "-partition", "2", "a.d2m", "out"}),
               expected_progress("....."));
    std::vector<CmdPartition> expected = layout.partitions;
    expected[1].content = fixture_with(
        {{1, 1, {MARK, 'K', 'O', 'B', 'L', 'B'}}, {1, 3, petscii("BBBB")}, {4, 0, petscii("BXE")}},
        D71_SIZE);
    EXPECT_EQ(read_bytes(dir.file("out")), cmd_fd_image(layout.size, expected));

    expect_run(run_in(dir, {"-nice", "-partition", "9", "a.d2m", "none"}), "",
               expected_no_such_partition("a.d2m", 9) + "\n", 1);
    write_bytes(dir.file("c.d64"), fixture());
    expect_run(run_in(dir, {"-list", "-partition", "1", "c.d64"}), "",
               expected_no_such_partition("c.d64", 1) + "\n", 1);
    EXPECT_FALSE(path_exists(dir.file("none")));
}

// A partition outside the image, two that overlap and one too short for its image are warned
// about and not walked: listed under their lines with nothing below them, their bytes left
// as they are by a run, which still rewrites the sound one and every partition name.
TEST(PartitionsEndToEnd, PartitionsTheTableGetsWrongAreWarnedAboutAndNotWalked)
{
    std::vector<CmdPartition> table = {
        partition(1, 2, 0, 342),    partition(2, 2, 3100, 342), partition(3, 3, 400, 684),
        partition(4, 2, 1000, 342), partition(5, 3, 1400, 600), partition(6, 2, 2000, 400),
    };
    table[1].name = "OUTSIDE";
    table[1].content.clear();
    table[2].name = "OVER A";
    table[3].name = "OVER B";
    table[4].name = "SHORT";
    table[5].name = "LONG";
    TempDir dir;
    write_bytes(dir.file("a.d2m"), cmd_fd_image(D2M_SIZE, table));
    const std::string warnings =
        expected_partition_warning("a.d2m", 2, "1541", "OUTSIDE",
                                   "lies outside the image; it is not walked.\n") +
        expected_partition_warning("a.d2m", 3, "1571", "OVER A",
                                   "overlaps another partition; it is not walked.\n") +
        expected_partition_warning("a.d2m", 4, "1541", "OVER B",
                                   "overlaps another partition; it is not walked.\n") +
        expected_partition_warning("a.d2m", 5, "1571", "SHORT",
                                   "holds 1200 sectors, not the 1368 of its type; it is not "
                                   "walked.\n") +
        expected_partition_warning("a.d2m", 6, "1541", "LONG",
                                   "holds 800 sectors, not the 684 of its type.\n");
    const ToolResult listed =
        run_tool({{"-list", "a.d2m"}, std::nullopt, dir.path, {{"NO_COLOR", "1"}}});
    EXPECT_EQ(listed.err, warnings);
    EXPECT_EQ(listed.status, 0);
    const std::vector<std::string> sections = sections_of(lf_lines(listed.out));
    ASSERT_EQ(sections.size(), 7u);
    EXPECT_EQ(sections[2], expected_partition_listed("a.d2m", 2, "1541", "OUTSIDE") + "\n");
    EXPECT_EQ(sections[3], expected_partition_listed("a.d2m", 3, "1571", "OVER A") + "\n");
    EXPECT_EQ(sections[4], expected_partition_listed("a.d2m", 4, "1541", "OVER B") + "\n");
    EXPECT_EQ(sections[5], expected_partition_listed("a.d2m", 5, "1571", "SHORT") + "\n");
    EXPECT_NE(sections[6].find("BLOCKS FREE."), std::string::npos);

    const ToolResult run = run_in(dir, {"-from", "65", "-to", "66", "a.d2m", "out"});
    EXPECT_EQ(run.err, warnings);
    EXPECT_EQ(run.status, 0);
    // A collection says the same of the image, and its JSON report names no image in them.
    const ToolResult dry = run_in(dir, {"-from", "65", "-to", "66", "-dryrun", "a.d2m"});
    EXPECT_EQ(dry.err, warnings);
    const ToolResult json = run_in(dir, {"-from", "65", "-to", "66", "-dryrun", "-json", "a.d2m"});
    const nlohmann::json object = nlohmann::json::parse(json.out.substr(0, json.out.find('\n')));
    ASSERT_EQ(object["warnings"].size(), 5u);
    EXPECT_EQ(object["warnings"][0],
              "WARNING: partition 2 1541 \"OUTSIDE\" lies outside the image; it is not walked.");
    // Only the walked partitions' files change, and every partition's name in the table.
    const std::vector<Name> changed = {
        {1, 1, {MARK, 'K', 'O', 'B', 'L', 'B'}}, {1, 3, petscii("BBBB")}, {4, 0, petscii("BXE")}};
    std::vector<CmdPartition> expected = table;
    expected[0].name = "BLPHB";
    expected[0].content = fixture_with(changed, D64_SIZE);
    expected[2].name = "OVER B";
    expected[5].content = fixture_with(changed, D64_SIZE);
    EXPECT_EQ(read_bytes(dir.file("out")), cmd_fd_image(D2M_SIZE, expected));
}

// gzip of each size, its destination made from its name; a folder's search finds them in any
// case and rewrites each where it stands.
TEST(PartitionsEndToEnd, GzippedAndFoundInFolders)
{
    const std::vector<Name> koala = {{1, 0, {MARK, 'P', 'I', 'C'}},
                                     {1, 1, {CARET, 'K', 'O', 'A', 'L', 'A'}}};
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("disks").c_str(), 0755), 0);
    const char* found[] = {"disks/a.D1M", "disks/b.d2m.gz", "disks/c.d4m"};
    std::size_t n = 0;
    for (const Layout& layout : layouts()) {
        if (layout.size == D1M_SIZE && layout.partitions.size() == 1) continue;
        SCOPED_TRACE(layout.what);
        std::vector<CmdPartition> expected = layout.partitions;
        for (CmdPartition& p : expected) {
            if (p.name == "^GAMMA") p.name = std::string(1, static_cast<char>(MARK)) + "GAMMA";
            if (image_size_of(p.type) != 0) p.content = fixture_with(koala, image_size_of(p.type));
        }
        const Bytes image = cmd_fd_image(layout.size, layout.partitions);
        const std::string name = file_name_of(layout);
        const std::string out = name.substr(0, 1) + ".out" + name.substr(1) + ".gz";
        write_bytes(dir.file(name + ".gz"), zlib_gzip(image, name));
        const ToolResult run = run_in(dir, {"-koala", name + ".gz"});
        EXPECT_EQ(run.out.substr(0, expected_destination_set(out).size()),
                  expected_destination_set(out));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(zlib_gunzip(read_bytes(dir.file(out))).bytes,
                  cmd_fd_image(layout.size, expected));
        const std::string put = found[n++];
        write_bytes(dir.file(put), put.size() > 3 && put.substr(put.size() - 3) == ".gz"
                                       ? zlib_gzip(image, name)
                                       : image);
    }
    const ToolResult search = run_in(dir, {"-koala", "-inplace", "disks"});
    EXPECT_EQ(search.err, "");
    EXPECT_NE(search.out.find(expected_summary(3, 0, 0, 0)), std::string::npos) << search.out;
    n = 0;
    for (const Layout& layout : layouts()) {
        if (layout.size == D1M_SIZE && layout.partitions.size() == 1) continue;
        std::vector<CmdPartition> expected = layout.partitions;
        for (CmdPartition& p : expected) {
            if (p.name == "^GAMMA") p.name = std::string(1, static_cast<char>(MARK)) + "GAMMA";
            if (image_size_of(p.type) != 0) p.content = fixture_with(koala, image_size_of(p.type));
        }
        const std::string put = found[n++];
        Bytes bytes = read_bytes(dir.file(put));
        if (put.substr(put.size() - 3) == ".gz") bytes = zlib_gunzip(bytes).bytes;
        EXPECT_EQ(bytes, cmd_fd_image(layout.size, expected)) << put;
    }
}

// -export writes the table's names, then each walked partition's section under its
// `partition <n> "NAME"` line; -import reads the same back: the text as exported changes
// nothing, a name edited in a section changes that partition alone; a section of a partition
// the image does not walk, or on an image of no partitions, is refused and nothing written.
TEST(PartitionsEndToEnd, NamesTextHasASectionAPartition)
{
    const Layout layout = layouts()[2];
    TempDir dir;
    const Bytes image = cmd_fd_image(layout.size, layout.partitions);
    write_bytes(dir.file("a.d2m"), image);
    const ToolResult exported = run_in(dir, {"-export", "names.txt", "a.d2m"});
    EXPECT_EQ(exported.status, 0);
    EXPECT_EQ(exported.err, "");
    const Bytes text_bytes = read_bytes(dir.file("names.txt"));
    std::string text(text_bytes.begin(), text_bytes.end());
    std::vector<std::string> opening;
    for (std::size_t at = 0; (at = text.find("partition ", at)) != std::string::npos; ++at) {
        if (at == 0 || text[at - 1] == '\n') opening.push_back(text.substr(at, text.find('\n', at) - at));
    }
    EXPECT_EQ(opening, (std::vector<std::string>{"partition 1 \"ALPHA\"", "partition 2 \"BETA\"",
                                                 "partition 3 \"\u2191GAMMA\"",
                                                 "partition 4 \"NATIVE\""}));
    EXPECT_EQ(text.substr(0, text.find("partition 1")),
              "\"SYSTEM\"\n\"ALPHA\"\n\"BETA\"\n\"\u2191GAMMA\"\n\"NATIVE\"\n");

    expect_run(run_in(dir, {"-import", "names.txt", "a.d2m", "same"}), expected_progress());
    EXPECT_EQ(read_bytes(dir.file("same")), image);

    const std::size_t section = text.find("partition 2");
    const std::size_t name = text.find("\"\u2191PIC\"", section);
    ASSERT_NE(name, std::string::npos);
    std::string edited = text;
    edited.replace(name, std::string("\"\u2191PIC\"").size(), "\"NEWS\"");
    write_bytes(dir.file("edited.txt"), Bytes(edited.begin(), edited.end()));
    const ToolResult imported = run_in(dir, {"-import", "edited.txt", "a.d2m", "out"});
    EXPECT_EQ(imported.status, 0);
    EXPECT_EQ(imported.err, "");
    std::vector<CmdPartition> expected = layout.partitions;
    expected[1].content = fixture_with({{1, 0, petscii("NEWS")}}, D71_SIZE);
    EXPECT_EQ(read_bytes(dir.file("out")), cmd_fd_image(layout.size, expected));

    // A native partition whose header holds no native DOS type is listed, not walked.
    std::vector<CmdPartition> unformatted = layout.partitions;
    unformatted[3].content = {};
    write_bytes(dir.file("n.d2m"), cmd_fd_image(layout.size, unformatted));
    const std::string unwalked = "partition 4 \"NATIVE\"\n\"X\"\n";
    write_bytes(dir.file("native.txt"), Bytes(unwalked.begin(), unwalked.end()));
    expect_run(run_in(dir, {"-import", "native.txt", "n.d2m", "none"}), "",
               expected_no_such_partition("n.d2m", 4) + "\n", 1);
    write_bytes(dir.file("c.d64"), fixture());
    const std::string sections = "\"A\"\npartition 1 \"X\"\n\"B\"\n";
    write_bytes(dir.file("d64.txt"), Bytes(sections.begin(), sections.end()));
    expect_run(run_in(dir, {"-import", "d64.txt", "c.d64", "none"}), "",
               expected_names_error("d64.txt", 2, 1, expected_unknown_line()) + "\n", 1);
    EXPECT_FALSE(path_exists(dir.file("none")));
}

// -list -json: the kind of 81 tracks, the table's entries, and each partition with its own
// catalogue where it is walked, the same as the catalogue of the partition cut out alone.
TEST(PartitionsEndToEnd, CatalogueHoldsEachPartitionsOwn)
{
    const Layout layout = layouts()[2];
    TempDir dir;
    const Bytes image = cmd_fd_image(layout.size, layout.partitions);
    write_bytes(dir.file("a.d2m"), image);
    const ToolResult listed = run_in(dir, {"-list", "-json", "a.d2m"});
    EXPECT_EQ(listed.status, 0);
    const nlohmann::json object = nlohmann::json::parse(listed.out.substr(0, listed.out.find('\n')));
    EXPECT_EQ(object["kind"]["family"], "D2M");
    EXPECT_EQ(object["kind"]["tracks"], 81);
    ASSERT_EQ(object["entries"].size(), 5u);
    EXPECT_EQ(object["entries"][1]["name"]["upper"], "ALPHA");
    EXPECT_EQ(object["entries"][1]["blocks"], 1);
    const nlohmann::json& partitions = object["partitions"];
    ASSERT_EQ(partitions.size(), layout.partitions.size());
    for (std::size_t i = 0; i < layout.partitions.size(); ++i) {
        const CmdPartition& p = layout.partitions[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(partitions[i]["number"], p.number);
        EXPECT_EQ(partitions[i]["type"], type_word(p.type));
        EXPECT_EQ(partitions[i]["name"]["upper"], shown(p.name));
        // A native partition is walked as the DNP it holds.
        const bool native = p.type == 1;
        const std::size_t size = native ? std::size_t{p.blocks} * 512 : image_size_of(p.type);
        EXPECT_EQ(partitions[i]["walked"], true);
        const std::size_t at = std::size_t{p.start} * 512;
        const std::string cut = native ? "cut.dnp" : "cut.img";
        write_bytes(dir.file(cut), Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                                         image.begin() + static_cast<std::ptrdiff_t>(at + size)));
        const ToolResult alone = run_in(dir, {"-list", "-json", cut});
        const nlohmann::json own = nlohmann::json::parse(alone.out.substr(0, alone.out.find('\n')));
        EXPECT_EQ(partitions[i]["entries"], own["entries"]);
        EXPECT_EQ(partitions[i]["header"], own["header"]);
        EXPECT_EQ(partitions[i]["blocks_free"], own["blocks_free"]);
    }
}

// A collection's listing holds a CMD FD image's sections under the image's line, as a single
// run lists them.
TEST(PartitionsEndToEnd, ACollectionListsTheSameSections)
{
    const Layout layout = layouts()[0];
    TempDir dir;
    write_bytes(dir.file("a.d1m"), cmd_fd_image(layout.size, layout.partitions));
    write_bytes(dir.file("b.d64"), fixture());
    const ToolCall one = {{"-list", "a.d1m"}, std::nullopt, dir.path, {{"NO_COLOR", "1"}}};
    const ToolResult alone = run_tool(one);
    const ToolCall many = {{"-list", "a.d1m", "b.d64"}, std::nullopt, dir.path,
                           {{"NO_COLOR", "1"}}};
    const ToolResult listed = run_tool(many);
    EXPECT_EQ(listed.status, 0);
    const std::string out = lf_lines(listed.out);
    const std::string expected = "a.d1m:\n" + lf_lines(alone.out) + "b.d64:\n";
    EXPECT_EQ(out.substr(0, expected.size()), expected);
}

// A partition's walk stopped by a loop warns, naming the partition, in a listing, a run and a
// collection alike; what the walk found before it is listed and rewritten.
TEST(PartitionsEndToEnd, APartitionsLoopIsWarnedAboutNamingIt)
{
    CmdPartition looped = partition(1, 2, 0, 342);
    set_link(looped.content, 18, 4, 18, 1);
    TempDir dir;
    write_bytes(dir.file("a.d1m"), cmd_fd_image(D1M_SIZE, {looped}));
    const std::string warning = "WARNING: a.d1m: partition 1: " +
                                expected_link_warning(18, 1, LINK_VISITED).substr(9) + "\n";
    const ToolResult listed = run_in(dir, {"-list", "a.d1m"});
    EXPECT_EQ(listed.err, warning);
    EXPECT_EQ(listed.status, 0);
    const ToolResult run = run_in(dir, {"-koala", "a.d1m", "out"});
    EXPECT_EQ(run.err, warning);
    EXPECT_EQ(run.status, 0);
    Bytes changed = looped.content;
    changed = with_names(changed, {{1, 0, {MARK, 'P', 'I', 'C'}},
                                   {1, 1, {CARET, 'K', 'O', 'A', 'L', 'A'}}});
    looped.content = changed;
    EXPECT_EQ(read_bytes(dir.file("out")), cmd_fd_image(D1M_SIZE, {looped}));
    EXPECT_EQ(run_in(dir, {"-koala", "-dryrun", "a.d1m"}).err, warning);
}
