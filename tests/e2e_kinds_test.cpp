// Every kind of image the size tells, rewritten by the tool: whole but for the names, in
// place, with a directory on side two, as cc1541 makes them, and stopped by a bad link.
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

// The offsets where two images of one size differ.
std::vector<std::size_t> differing_offsets(const Bytes& a, const Bytes& b)
{
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) offsets.push_back(i);
    }
    return offsets;
}

// Whether every offset lies in the name field of a slot of the fixture's directory sectors.
bool all_in_names(std::size_t size, const std::vector<std::size_t>& offsets)
{
    for (const std::size_t at : offsets) {
        bool in_name = false;
        for (int n : {1, 4}) {
            const std::size_t sector = offset_in(size, dir_track(size), dir_sector(size, n));
            if (at < sector || at >= sector + SECTOR_SIZE) continue;
            const std::size_t in_slot = (at - sector) % ENTRY_SIZE;
            in_name = in_slot >= NAME_OFFSET && in_slot < NAME_OFFSET + NAME_LENGTH;
        }
        if (!in_name) return false;
    }
    return true;
}

}  // namespace

// Each kind is kept whole: every track, the error bytes, the BAM; only names change.
TEST(KindsEndToEnd, EveryKindKeepsAllButTheNames)
{
    const struct {
        Args options;
        std::string progress;
        std::vector<Name> changed;
    } rules[] = {
        {{"-koala"},
         "..",
         {{1, 0, {MARK, 'P', 'I', 'C'}}, {1, 1, {CARET, 'K', 'O', 'A', 'L', 'A'}}}},
        {{"-nice"}, "....", {{1, 2, {0xDD, 0xC0, 'B', 'C'}}, {4, 1, {0xDD, 0xC0, MARK}}}},
        {{"-from", "65", "-to", "66"},
         ".....",
         {{1, 1, {MARK, 'K', 'O', 'B', 'L', 'B'}},
          {1, 3, petscii("BBBB")},
          {4, 0, petscii("BXE")}}},
    };
    for (const std::size_t size : EVERY_KIND) {
        for (const auto& r : rules) {
            SCOPED_TRACE(std::to_string(size) + " " + r.options[0]);
            TempDir dir;
            write_bytes(dir.file("in.img"), fixture(size));
            Args args = r.options;
            args.push_back("in.img");
            args.push_back("out.img");
            expect_run(run_in(dir, args), expected_progress(r.progress));
            const Bytes out = read_bytes(dir.file("out.img"));
            EXPECT_EQ(out.size(), size);
            EXPECT_EQ(out, fixture_with(r.changed, size));
            EXPECT_TRUE(all_in_names(size, differing_offsets(fixture(size), out)));
        }
    }
}

TEST(KindsEndToEnd, EveryKindIsRewrittenInPlace)
{
    for (const std::size_t size : EVERY_KIND) {
        SCOPED_TRACE(size);
        TempDir dir;
        write_bytes(dir.file("same"), fixture(size));
        expect_run(run_in(dir, {"-tokoala", "same", "same"}, "y"),
                   expected_overwritten() + expected_progress("."));
        EXPECT_EQ(read_bytes(dir.file("same")),
                  fixture_with({{1, 0, {MARK, 'P', 'I', 'C'}}}, size));
        EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"same"});
    }
}

// A disk whose directory goes on to side two: 18/1 -> 18/4 -> 53/1.
TEST(KindsEndToEnd, D71DirectoryGoesOnToTrack53)
{
    TempDir dir;
    Bytes image = fixture(D71_SIZE);
    set_link(image, 18, 4, 53, 1);
    set_link(image, 53, 1, 0, 0xFF);
    set_entry(image, 53, 1, 0, PRG, petscii("ASIDE"));
    write_bytes(dir.file("two.d71"), image);
    expect_run(run_in(dir, {"-tokoala", "0x41", "two.d71"}),
               expected_destination_set("two.out.d71") + expected_progress("..."));
    Bytes expected = with_names(image, {{1, 3, {MARK, 'B', 'B', 'A'}}, {4, 0, {MARK, 'X', 'E'}}});
    set_entry(expected, 53, 1, 0, PRG, {MARK, 'S', 'I', 'D', 'E'});
    EXPECT_EQ(read_bytes(dir.file("two.out.d71")), expected);
}

// Images as cc1541 makes them, with its own BAM and files that go past track 35: a 40-track
// D64 (SpeedDOS BAM) and a D71 whose last file reaches side two.
TEST(KindsEndToEnd, ImagesMadeByCc1541)
{
    for (const char* name : {"cc1541-40.d64", "cc1541.d71"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const Bytes source = read_bytes(std::string(NAMSWAP_TEST_DATA) + "/" + name);
        ASSERT_FALSE(source.empty());
        write_bytes(dir.file("in"), source);
        expect_run(run_in(dir, {"-koala", "-nice", "in", "out"}), expected_progress("...."));
        Bytes expected = source;
        const auto set_name = [&](int slot, const Bytes& bytes) {
            set_entry(expected, 18, 1, slot, PRG, bytes);
        };
        set_name(0, {MARK, 'P', 'I', 'C'});
        set_name(1, {CARET, 'K', 'O', 'A', 'L', 'A'});
        set_name(2, {0xDD, 0xC0, 'L', 'I', 'N', 'E'});
        EXPECT_EQ(read_bytes(dir.file("out")), expected);
    }
}

// A bad link ends the walk with a warning; the names before it are saved, nothing else changes.
TEST(KindsEndToEnd, GuardsOfEachKind)
{
    const struct {
        std::size_t size;
        int track;
        int sector;
        std::string reason;
    } cases[] = {
        {D64_SIZE, 18, 19, LINK_NO_SECTOR},
        {D64_SIZE, 18, 30, LINK_NO_SECTOR},
        {D64_SIZE, 36, 0, LINK_OUTSIDE},
        {D64_40_SIZE, 41, 0, link_above(40)},
        {D64_42_ERRORS_SIZE, 43, 0, link_above(42)},
        {D71_SIZE, 53, 0, LINK_VISITED},
        {D71_ERRORS_SIZE, 71, 0, link_above(70)},
        {D81_SIZE, 81, 0, link_above(80)},
        {D81_SIZE, 40, 40, LINK_NO_SECTOR},
        {D81_SIZE, 40, 1, LINK_VISITED},
        {D81_ERRORS_SIZE, 40, 3, LINK_VISITED},
        {D80_SIZE, 78, 0, link_above(77)},
        {D80_ERRORS_SIZE, 38, 3, LINK_VISITED},
        {D82_SIZE, 154, 23, LINK_NO_SECTOR},
        {D82_ERRORS_SIZE, 38, 9, LINK_VISITED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + ": " + std::to_string(c.track) + "/" +
                     std::to_string(c.sector));
        TempDir dir;
        Bytes image = fixture(c.size);
        set_link(image, dir_track(c.size), dir_sector(c.size, 4), c.track, c.sector);
        write_bytes(dir.file("in"), image);
        expect_run(run_in(dir, {"-koala", "in", "out"}), expected_progress(".."),
                   expected_link_warning(c.track, c.sector, c.reason) + "\n");
        EXPECT_EQ(read_bytes(dir.file("out")),
                  with_names(image, {{1, 0, {MARK, 'P', 'I', 'C'}},
                                     {1, 1, {CARET, 'K', 'O', 'A', 'L', 'A'}}}));
    }
}

namespace {

// An 8050 or 8250 disk as its drive formats it (test_image.hpp), holding files in three
// directory sectors, 39/1 -> 39/2 -> 39/3, the last on side two's track 116 of a D82 rather
// than on track 39: eight, eight and two entries, the Nth of N blocks; its BAM is the format's.
Bytes filled_8050(std::size_t size)
{
    Bytes image = formatted_8050(size, "CBM 8050", "ER");
    const int third_track = size >= D82_SIZE ? 116 : 39;
    set_link(image, 39, 1, 39, 2);
    set_link(image, 39, 2, third_track, 3);
    set_link(image, third_track, 3, 0, 0xFF);
    const std::vector<int> sectors[] = {{39, 1}, {39, 2}, {third_track, 3}};
    int n = 0;
    for (const std::vector<int>& sector : sectors) {
        const int slots = sector[1] == 3 ? 2 : 8;
        for (int slot = 0; slot < slots; ++slot) {
            ++n;
            set_entry(image, sector[0], sector[1], slot, PRG,
                      petscii(n % 3 == 0 ? "AXE" + std::to_string(n) : "FILE" + std::to_string(n)));
            set_block_count(image, sector[0], sector[1], slot, static_cast<unsigned>(n));
        }
    }
    return image;
}

}  // namespace

// A D80's and a D82's listing as the 8050 and 8250 show it: the header's name, ID and "2C",
// every entry of the chain, and BLOCKS FREE of every track but 39 (2052 and 4133 on a blank
// disk); a rule marks the names it changes and the file keeps every other byte.
TEST(KindsEndToEnd, EightyFiftyDisksListAndRewriteAsTheirDrivesShowThem)
{
    const struct {
        std::size_t size;
        const char* blocks_free;
    } cases[] = {{D80_SIZE, "2052"}, {D80_ERRORS_SIZE, "2052"}, {D82_SIZE, "4133"},
                 {D82_ERRORS_SIZE, "4133"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        const Bytes blank = formatted_8050(c.size, "BLANK", "ER");
        write_bytes(dir.file("blank"), blank);
        const ToolResult listed =
            run_tool({{"-list", "blank"}, std::nullopt, dir.path, {{"NO_COLOR", "1"}}});
        EXPECT_EQ(lf_lines(listed.out),
                  listing_row("0 \"BLANK           \" ER 2C", "0 \"blank           \" er 2c") +
                      listing_row(std::string(c.blocks_free) + " BLOCKS FREE.",
                                  std::string(c.blocks_free) + " blocks free."));
        EXPECT_EQ(listed.status, 0);

        const Bytes filled = filled_8050(c.size);
        write_bytes(dir.file("filled"), filled);
        const ToolResult result = run_tool({{"-list", "-from", "65", "-to", "90", "filled"},
                                            std::nullopt, dir.path, {{"NO_COLOR", "1"}}});
        std::string expected = listing_row("0 \"CBM 8050        \" ER 2C",
                                           "0 \"cbm 8050        \" er 2c");
        Bytes rewritten = filled;
        for (int n = 1; n <= 18; ++n) {
            const std::string number = std::to_string(n);
            const bool axe = n % 3 == 0;
            const std::string upper = (axe ? "ZXE" : "FILE") + number;
            const std::string lower = (axe ? "zxe" : "file") + number;
            const std::string blocks = number + std::string(5 - number.size(), ' ');
            const std::string tail(16 - upper.size() + 1, ' ');
            expected += listing_row(blocks + "\"" + upper + "\"" + tail + "PRG",
                                    blocks + "\"" + lower + "\"" + tail + "prg", axe);
            if (axe) {
                const int sector = n <= 8 ? 1 : n <= 16 ? 2 : 3;
                const int track = sector == 3 && c.size >= D82_SIZE ? 116 : 39;
                set_entry(rewritten, track, sector, (n - 1) % 8, PRG, petscii(upper));
            }
        }
        expected += listing_row(std::string(c.blocks_free) + " BLOCKS FREE.",
                                std::string(c.blocks_free) + " blocks free.");
        EXPECT_EQ(lf_lines(result.out), expected);
        EXPECT_EQ(result.err, "");

        expect_run(run_in(dir, {"-from", "65", "-to", "90", "filled", "out"}),
                   expected_progress("......"));
        EXPECT_EQ(read_bytes(dir.file("out")), rewritten);
    }
}

// A folder's search takes .d80 and .d82 files, gzipped too, in any case, and passes over
// endings of no kind; -inplace rewrites each whole but for its names.
TEST(KindsEndToEnd, AFoldersSearchFindsEightyFiftyDisks)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("pets").c_str(), 0755), 0);
    const Bytes d80 = fixture(D80_SIZE);
    const Bytes d82 = fixture(D82_ERRORS_SIZE);
    write_bytes(dir.file("pets/a.D80"), d80);
    write_bytes(dir.file("pets/b.d82.gz"), zlib_gzip(d82, "b.d82"));
    write_bytes(dir.file("pets/c.d83"), d80);
    write_bytes(dir.file("pets/d.d8"), d80);
    const ToolResult result = run_in(dir, {"-tokoala", "-inplace", "pets"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(expected_summary(2, 0, 0, 0, 2)), std::string::npos) << result.out;
    const std::vector<Name> changed = {{1, 0, {MARK, 'P', 'I', 'C'}}};
    EXPECT_EQ(read_bytes(dir.file("pets/a.D80")), fixture_with(changed, D80_SIZE));
    EXPECT_EQ(zlib_gunzip(read_bytes(dir.file("pets/b.d82.gz"))).bytes,
              fixture_with(changed, D82_ERRORS_SIZE));
    EXPECT_EQ(read_bytes(dir.file("pets/c.d83")), d80);
}
