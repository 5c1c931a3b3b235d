#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "destination_names.hpp"
#include "expected_texts.hpp"
#include "gzip_data.hpp"
#include "image/dir_entry.hpp"
#include "tool_runner.hpp"

namespace {

using Args = std::vector<std::string>;

constexpr std::uint8_t CARET = 0x5E;
constexpr std::uint8_t MARK = 0x81;

ToolResult run_in(const TempDir& dir, const Args& args,
                  std::optional<std::string> input = std::nullopt, bool merge = false)
{
    ToolCall call;
    call.args = args;
    call.input = std::move(input);
    call.cwd = dir.path;
    call.merge_streams = merge;
    return run_tool(call);
}

// The sector of the directory track that the fixture's n-th directory sector sits in: 1 and 4
// on a D64 or D71 (track 18), 3 and 6 on a D81 (track 40, after its two BAM sectors).
int dir_sector(std::size_t size, int n)
{
    return first_directory_sector(size).sector - 1 + n;
}

int dir_track(std::size_t size) { return header_sector(size).track; }

// A disk whose names give every rule something to do, in a two-sector directory chain:
// sector 1: ^PIC, a Koala name, line graphics, ABBA, an empty slot holding a name;
// sector 4: a name opening with A, and 0xC2 0xC3 graphics.
// Bytes outside the directory, error bytes included, carry a pattern, so that any stray write
// or a byte left out shows.
Bytes fixture(std::size_t size = D64_SIZE)
{
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const int track = dir_track(size);
    const TrackSector header = header_sector(size);
    for (int sector : {int{header.sector}, dir_sector(size, 1), dir_sector(size, 4)}) {
        const std::size_t at = offset_in(size, track, sector);
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(at),
                  image.begin() + static_cast<std::ptrdiff_t>(at + SECTOR_SIZE), 0);
    }
    const int first = dir_sector(size, 1);
    const int second = dir_sector(size, 4);
    set_link(image, track, header.sector, track, first);
    image[offset_in(size, track, header.sector) + FILE_TYPE_OFFSET] = 'A';  // the DOS version
    set_link(image, track, first, track, second);
    set_link(image, track, second, 0, 0xFF);
    set_entry(image, track, first, 0, PRG, {CARET, 'P', 'I', 'C'});
    set_entry(image, track, first, 1, PRG, {MARK, 'K', 'O', 'A', 'L', 'A'});
    set_entry(image, track, first, 2, PRG, {0x62, 0x63, 'B', 'C'});
    set_entry(image, track, first, 3, PRG, petscii("ABBA"));
    set_entry(image, track, first, 4, 0x00, {CARET, 0x62, 'A'});
    set_entry(image, track, second, 0, 0xC1, petscii("AXE"));
    set_entry(image, track, second, 1, PRG, {0xC2, 0xC3, MARK});
    return image;
}

struct Name {
    int sector;  // 1 or 4: the fixture's first or second directory sector
    int slot;
    Bytes name;
};

// The given image with the given names in place of the old ones.
Bytes with_names(Bytes image, const std::vector<Name>& names)
{
    const std::size_t size = image.size();
    for (const Name& n : names) {
        const int sector = dir_sector(size, n.sector);
        const std::size_t at = offset_in(size, dir_track(size), sector) +
                               static_cast<std::size_t>(n.slot) * ENTRY_SIZE;
        set_entry(image, dir_track(size), sector, n.slot, image[at + FILE_TYPE_OFFSET], n.name);
    }
    return image;
}

// The fixture, whole, with the given names in place of the old ones.
Bytes fixture_with(const std::vector<Name>& names, std::size_t size = D64_SIZE)
{
    return with_names(fixture(size), names);
}

// The offsets where two images of one size differ.
std::vector<std::size_t> differing_offsets(const Bytes& a, const Bytes& b)
{
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) offsets.push_back(i);
    }
    return offsets;
}

const std::size_t EVERY_KIND[] = {D64_SIZE,     D64_ERRORS_SIZE,    D64_40_SIZE,
                                  D64_40_ERRORS_SIZE, D64_42_SIZE,  D64_42_ERRORS_SIZE,
                                  D71_SIZE,     D71_ERRORS_SIZE,    D81_SIZE,
                                  D81_ERRORS_SIZE};

void expect_run(const ToolResult& result, const std::string& out, const std::string& err = "",
                int status = 0)
{
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, status);
}

}  // namespace

TEST(EndToEnd, EachRuleOnTheFixture)
{
    const std::string ONLY = expected_only_first_line();
    const struct {
        Args options;
        std::string progress;
        std::vector<Name> changed;
    } cases[] = {
        {{}, "", {}},
        {{"-koala"}, "..",
         {{1, 0, {MARK, 'P', 'I', 'C'}}, {1, 1, {CARET, 'K', 'O', 'A', 'L', 'A'}}}},
        {{"-tokoala"}, ".", {{1, 0, {MARK, 'P', 'I', 'C'}}}},
        {{"-fromkoala", "92"}, ".", {{1, 1, {92, 'K', 'O', 'A', 'L', 'A'}}}},
        {{"-tokoala", "0x41"}, "..", {{1, 3, {MARK, 'B', 'B', 'A'}}, {4, 0, {MARK, 'X', 'E'}}}},
        {{"-nice"}, "....", {{1, 2, {0xDD, 0xC0, 'B', 'C'}}, {4, 1, {0xDD, 0xC0, MARK}}}},
        {{"-from", "65", "-to", "66"}, ".....",
         {{1, 1, {MARK, 'K', 'O', 'B', 'L', 'B'}},
          {1, 3, petscii("BBBB")},
          {4, 0, petscii("BXE")}}},
        {{"-from", "0x41", "-to", "0x42", "-onlyfirst"},
         ONLY + ONLY + ONLY + "." + ONLY + "." + ONLY + ONLY,
         {{1, 3, petscii("BBBA")}, {4, 0, petscii("BXE")}}},
        {{"-nice", "-from", "221", "-to", "32"}, "......",
         {{1, 2, {0x20, 0xC0, 'B', 'C'}}, {4, 1, {0x20, 0xC0, MARK}}}},
        {{"-koala", "-nice", "-onlyfirst"},
         "." + ONLY + "." + ONLY + "." + ONLY + ONLY + ONLY + "." + ONLY,
         {{1, 0, {MARK, 'P', 'I', 'C'}},
          {1, 1, {CARET, 'K', 'O', 'A', 'L', 'A'}},
          {1, 2, {0xDD, 0x63, 'B', 'C'}},
          {4, 1, {0xDD, 0xC3, MARK}}}},
    };
    for (const auto& c : cases) {
        std::string trace = "options:";
        for (const std::string& o : c.options) trace += " " + o;
        SCOPED_TRACE(trace);
        TempDir dir;
        write_bytes(dir.file("in.d64"), fixture());
        Args args = c.options;
        args.push_back("in.d64");
        args.push_back("out.d64");
        expect_run(run_in(dir, args), expected_progress(c.progress));
        EXPECT_EQ(read_bytes(dir.file("out.d64")), fixture_with(c.changed));
        EXPECT_EQ(read_bytes(dir.file("in.d64")), fixture());
    }
}

TEST(EndToEnd, DerivedDestinationIsAnnounced)
{
    for (const DerivedName& c : DERIVED_FILE_NAMES) {
        SCOPED_TRACE(c.source);
        TempDir dir;
        write_bytes(dir.file(c.source), fixture());
        expect_run(run_in(dir, {"-tokoala", c.source}),
                   expected_destination_set(c.dest) + expected_progress("."));
        EXPECT_EQ(read_bytes(dir.file(c.dest)), fixture_with({{1, 0, {MARK, 'P', 'I', 'C'}}}));
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{c.source, c.dest}));
    }
}

TEST(EndToEnd, OverwriteConfirmedWithY)
{
    for (const char* key : {"y", "Y", "yes\n"}) {
        SCOPED_TRACE(key);
        TempDir dir;
        write_bytes(dir.file("test.d64"), fixture());
        write_bytes(dir.file("test.out.d64"), Bytes(300000, 0xEE));
        expect_run(run_in(dir, {"-tokoala", "test.d64"}, std::string(key)),
                   expected_destination_set("test.out.d64") + expected_overwritten() +
                       expected_progress("."));
        EXPECT_EQ(read_bytes(dir.file("test.out.d64")),
                  fixture_with({{1, 0, {MARK, 'P', 'I', 'C'}}}));
    }
}

// The question stands in the output as if y had been typed; no key is read, so none is needed.
TEST(EndToEnd, OverwriteAnsweredByYesOption)
{
    for (const std::optional<std::string>& input :
         {std::optional<std::string>(std::nullopt), std::optional<std::string>("n")}) {
        SCOPED_TRACE(input ? "input [" + *input + "]" : "no input");
        TempDir dir;
        write_bytes(dir.file("test.d64"), fixture());
        write_bytes(dir.file("test.out.d64"), Bytes(300000, 0xEE));
        expect_run(run_in(dir, {"-tokoala", "-yes", "test.d64"}, input),
                   expected_destination_set("test.out.d64") + expected_overwritten() +
                       expected_progress("."));
        EXPECT_EQ(read_bytes(dir.file("test.out.d64")),
                  fixture_with({{1, 0, {MARK, 'P', 'I', 'C'}}}));
    }
}

TEST(EndToEnd, OverwriteDeclinedLeavesTheDestination)
{
    for (const std::optional<std::string>& input :
         {std::optional<std::string>("n"), std::optional<std::string>("\n"),
          std::optional<std::string>(""), std::optional<std::string>(std::nullopt),
          std::optional<std::string>("x"), std::optional<std::string>("\x03")}) {
        SCOPED_TRACE(input ? "input [" + *input + "]" : "no input");
        TempDir dir;
        write_bytes(dir.file("in.d64"), fixture());
        const Bytes old(1000, 0xEE);
        write_bytes(dir.file("out.d64"), old);
        expect_run(run_in(dir, {"-koala", "in.d64", "out.d64"}, input), expected_aborted(), "", 5);
        EXPECT_EQ(read_bytes(dir.file("out.d64")), old);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64", "out.d64"}));
    }
}

TEST(EndToEnd, SourceEqualToDestinationIsRewrittenInPlace)
{
    TempDir dir;
    write_bytes(dir.file("same.d64"), fixture());
    const Bytes rewritten = fixture_with({{1, 1, {CARET, 'K', 'O', 'A', 'L', 'A'}}});
    expect_run(run_in(dir, {"-fromkoala", "same.d64", "same.d64"}, "y"),
               expected_overwritten() + expected_progress("."));
    EXPECT_EQ(read_bytes(dir.file("same.d64")), rewritten);

    expect_run(run_in(dir, {"-tokoala", "same.d64", "same.d64"}, "n"), expected_aborted(), "", 5);
    EXPECT_EQ(read_bytes(dir.file("same.d64")), rewritten);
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

// Each kind is kept whole: every track, the error bytes, the BAM; only names change.
TEST(EndToEnd, EveryKindKeepsAllButTheNames)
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

TEST(EndToEnd, EveryKindIsRewrittenInPlace)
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
TEST(EndToEnd, D71DirectoryGoesOnToTrack53)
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
TEST(EndToEnd, ImagesMadeByCc1541)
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
TEST(EndToEnd, GuardsOfEachKind)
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

// Any size but those of the kinds is refused before anything is asked or written, whatever
// the file's name says.
TEST(EndToEnd, OtherSizesAreRefusedAndNothingWritten)
{
    const std::size_t sizes[] = {0,      91392,  174847, 174849, 175530, 180000,
                                 196607, 333744, 349697, 819199};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        TempDir dir;
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
        write_bytes(dir.file("bad.d64"), bytes);
        write_bytes(dir.file("bad.out.d64"), Bytes(10, 0xEE));
        const std::string refusal = expected_no_image("bad.d64", size) + "\n";
        expect_run(run_in(dir, {"-nice", "bad.d64", "new.d64"}), "", refusal, 1);
        // The derived destination exists: neither its name nor the question comes first.
        expect_run(run_in(dir, {"bad.d64"}, "y"), "", refusal, 1);
        expect_run(run_in(dir, {"-list", "bad.d64"}), "", refusal, 1);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"bad.d64", "bad.out.d64"}));
        EXPECT_EQ(read_bytes(dir.file("bad.d64")), bytes);
        EXPECT_EQ(read_bytes(dir.file("bad.out.d64")), Bytes(10, 0xEE));
    }
}

TEST(EndToEnd, SourceOf2GiBIsRefusedBeforeAnyAllocation)
{
    TempDir dir;
    write_bytes(dir.file("huge.d64"), fixture());
    std::error_code code;
    std::filesystem::resize_file(dir.file("huge.d64"), std::uintmax_t{1} << 31, code);  // sparse
    if (code) GTEST_SKIP() << "no 2 GiB file here: " << code.message();
    expect_run(run_in(dir, {"huge.d64", "out.d64"}), "",
               expected_no_image("huge.d64", 2147483648) + "\n", 1);
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"huge.d64"}));
}

// A FIFO is refused by what it is, without being opened: opening it would wait for a writer.
TEST(EndToEnd, FifoSourceIsRefusedWithoutWaiting)
{
    if (tool_is_launched()) GTEST_SKIP() << "FIFOs are a POSIX matter";
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.d64").c_str(), 0600), 0);
    write_bytes(dir.file("pipe.out.d64"), Bytes(10, 0xEE));
    for (const Args& args : {Args{"pipe.d64"}, Args{"-list", "pipe.d64"}}) {
        SCOPED_TRACE(args[0]);
        ToolCall call;
        call.args = args;
        call.input = "y";
        call.cwd = dir.path;
        call.timeout_ms = 5000;
        expect_run(run_tool(call), "", expected_not_regular("pipe.d64") + "\n",
                   1);
    }
    EXPECT_EQ(read_bytes(dir.file("pipe.out.d64")), Bytes(10, 0xEE));
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"pipe.d64", "pipe.out.d64"}));
}

TEST(EndToEnd, SourceThatIsAFolderIsRefused)
{
    TempDir dir;
    write_bytes(dir.file("keep"), Bytes{});
    std::filesystem::create_directory(dir.file("folder.d64"));
    const ToolResult result = run_in(dir, {"folder.d64", "out.d64"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("ERROR: ", 0), 0u) << result.err;
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"folder.d64", "keep"}));
    expect_run(result, "", expected_not_regular("folder.d64") + "\n", 1);
}

TEST(EndToEnd, UnwritableDestinationIsAnErrorNotASuccess)
{
    TempDir dir;
    write_bytes(dir.file("in.d64"), fixture());
    const std::string dest = "missing/out.d64";
    const ToolResult result = run_in(dir, {"-tokoala", "in.d64", dest});
    const std::string reason = system_reason(result.err, write_error_start(dest), NO_SUCH_FILE);
    expect_run(result, expected_progress("."), expected_write_error(dest, reason) + "\n", 1);
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64"}));
}

// Every entry below a folder by its path from there: a file's bytes, or "<folder>".
using Files = std::map<std::string, std::string>;

Files files_below(const std::string& root)
{
    namespace fs = std::filesystem;
    Files files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).generic_string();
        if (entry.is_directory()) {
            files[name] = "<folder>";
        } else {
            const Bytes bytes = read_bytes(entry.path().string());
            files[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return files;
}

// A folder as the destination takes the image under the source's file name, as cp does, and
// the tool says which name it made; a file of that name is asked about as any destination.
TEST(EndToEnd, DestinationIsAFolder)
{
    const std::string made = expected_destination_set("dd/a.d64");
    const std::string updated = expected_progress(".");
    const struct {
        const char* what;
        const char* source;
        const char* dest;
        bool older;  // dd/a.d64 holds an older file before the run
        std::optional<std::string> input;
        const char* name;  // the file the tool makes in the folder
        std::string out;
        std::string native_reason;  // the failed write's, if the run ends in one
        int status;
    } cases[] = {
        {"existing folder", "a.d64", "dd", false, std::nullopt, "dd/a.d64", made + updated, "", 0},
        {"existing folder named with a slash", "a.d64", "dd/", false, std::nullopt, "dd/a.d64",
         made + updated, "", 0},
        {"missing folder named with a slash", "a.d64", "nope/", false, std::nullopt,
         "nope/a.d64", expected_destination_set("nope/a.d64") + updated, NO_SUCH_FILE, 1},
        {"file of the name there, kept", "a.d64", "dd", true, "n", "dd/a.d64",
         made + expected_aborted(), "", 5},
        {"file of the name there, replaced", "a.d64", "dd", true, "y", "dd/a.d64",
         made + expected_overwritten() + updated, "", 0},
        {"file of the name there, replaced through a slash", "a.d64", "dd/", true, "y",
         "dd/a.d64", made + expected_overwritten() + updated, "", 0},
        {"source in a folder of its own", "sub/a.d64", "dd", false, std::nullopt, "dd/a.d64",
         made + updated, "", 0},
    };
    const Bytes source = fixture();
    const Bytes rewritten = fixture_with({{1, 0, {MARK, 'P', 'I', 'C'}}});
    const Bytes older(1000, 0xEE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir.file("dd"));
        std::filesystem::create_directory(dir.file("sub"));
        write_bytes(dir.file(c.source), source);
        if (c.older) write_bytes(dir.file("dd/a.d64"), older);
        Files files = files_below(dir.path);

        const ToolResult result = run_in(dir, {"-tokoala", c.source, c.dest}, c.input);

        std::string err;
        if (!c.native_reason.empty()) {
            const std::string start = write_error_start(c.name);
            err = expected_write_error(c.name, system_reason(result.err, start, c.native_reason)) +
                  "\n";
        }
        expect_run(result, c.out, err, c.status);
        if (c.status == 0) files[c.name] = std::string(rewritten.begin(), rewritten.end());
        EXPECT_EQ(files_below(dir.path), files);
    }
}

TEST(EndToEnd, FailedWriteIsAnError)
{
    if (tool_is_launched()) GTEST_SKIP() << "/dev/full is a Linux device";
    if (!path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    write_bytes(dir.file("in.d64"), fixture());
    // The device opens for writing and then refuses every byte: a short write.
    expect_run(run_in(dir, {"in.d64", "/dev/full"}, "y"),
               expected_overwritten() + expected_progress(),
               expected_write_error("/dev/full", NO_SPACE) + "\n", 1);
}

TEST(EndToEnd, CommandLineErrorsGoThroughTheErrorExit)
{
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{}, expected_no_source()},
        {{"-nice"}, expected_no_source()},
        {{"-koala", "12.d64"}, expected_no_source()},
        {{"-koala", "1541.d64"}, expected_number_too_high()},
        {{"-tokoala", "-5", "in.d64"}, expected_negative_number()},
        {{"-from", "abc", "in.d64"}, expected_not_a_number()},
        {{"-from", "0x", "-to", "1", "in.d64"}, expected_not_a_number()},
        {{"in.d64", "-to"}, expected_number_missing("-to")},
        {{"-from", "65", "in.d64"}, expected_from_to_apart()},
        {{"-x", "in.d64"}, expected_unknown_option("-x")},
        {{"-", "in.d64"}, expected_unknown_option("-")},
        {{"in.d64", "a.d64", "b.d64"}, expected_unknown_parameter()},
        {{"nothere.d64"}, expected_not_found("nothere.d64")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        write_bytes(dir.file("in.d64"), fixture());
        expect_run(run_in(dir, c.args), expected_fail_stdout(), c.message, 1);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64"}));
    }
}

// A source that is there but cannot be read says why; "not found" is for what is not there.
// The tool runs as a throwaway user when the tests run as root, whom modes do not stop.
TEST(EndToEnd, UnreadableSourceSaysWhy)
{
    if (tool_is_launched()) GTEST_SKIP() << "file modes and links are a POSIX matter";
    const struct {
        const char* source;
        std::string reason;
    } cases[] = {
        {"secret.d64", PERMISSION_DENIED},     // mode 0200
        {"locked/in.d64", PERMISSION_DENIED},  // in a folder of mode 0000
        {"loop.d64", LINK_LOOP},
    };
    for (const auto& c : cases) {
        for (const Args& args : {Args{c.source}, Args{"-list", c.source}}) {
            SCOPED_TRACE(args.front());
            TempDir dir;
            write_bytes(dir.file("secret.d64"), fixture());
            std::filesystem::create_directory(dir.file("locked"));
            write_bytes(dir.file("locked/in.d64"), fixture());
            std::filesystem::create_symlink("loop.d64", dir.file("loop.d64"));
            ToolCall call{args, std::nullopt, dir.path, {}};
            ASSERT_TRUE(run_unprivileged(dir, &call));
            ASSERT_EQ(chmod(dir.file("secret.d64").c_str(), 0200), 0);
            ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
            expect_run(run_tool(call), expected_fail_stdout(),
                       expected_unreadable(c.source, c.reason), 1);
            EXPECT_EQ(list_folder(dir.path),
                      (std::vector<std::string>{"locked", "loop.d64", "secret.d64"}));
        }
    }
}

TEST(EndToEnd, StandardOutputComesBeforeStandardError)
{
    TempDir dir;
    Bytes image = fixture();
    set_link(image, 18, 4, 18, 1);  // back to the first directory sector
    write_bytes(dir.file("loop.d64"), image);
    const std::string warning = expected_link_warning(18, 1, LINK_VISITED) + "\n";
    const std::string updated = expected_progress("..");

    expect_run(run_in(dir, {"-koala", "loop.d64", "out.d64"}), updated, warning, 0);
    Bytes expected = image;
    set_entry(expected, 18, 1, 0, PRG, {MARK, 'P', 'I', 'C'});
    set_entry(expected, 18, 1, 1, PRG, {CARET, 'K', 'O', 'A', 'L', 'A'});
    EXPECT_EQ(read_bytes(dir.file("out.d64")), expected);

    expect_run(run_in(dir, {"-koala", "loop.d64", "out2.d64"}, std::nullopt, true),
               updated + warning);
    const std::string unwritable = "none/out.d64";
    const ToolResult merged = run_in(dir, {"-koala", "loop.d64", unwritable}, std::nullopt, true);
    const std::string reason =
        system_reason(merged.out, write_error_start(unwritable), NO_SUCH_FILE);
    expect_run(merged, updated + warning + expected_write_error(unwritable, reason) + "\n", "",
               1);
    expect_run(run_in(dir, {"-to", "1"}, std::nullopt, true),
               expected_from_to_apart() + expected_fail_stdout(), "", 1);
}

namespace {

constexpr std::uint32_t GZIP_TIME = 1234567890;

// The fixture gzipped by zlib under the name a writer would store, as a.d64.gz.
Bytes gzipped_fixture(std::size_t size = D64_SIZE)
{
    return zlib_gzip(fixture(size), "a.d64", GZIP_TIME);
}

// What a plain run of the same options on the plain fixture writes, and prints after the
// destination's name.
struct PlainRun {
    Bytes image;
    std::string progress;
};

PlainRun plain_run(const Args& options, std::size_t size)
{
    TempDir dir;
    write_bytes(dir.file("a.d64"), fixture(size));
    Args args = options;
    args.push_back("a.d64");
    args.push_back("plain.d64");
    const ToolResult result = run_in(dir, args);
    EXPECT_EQ(result.status, 0);
    return {read_bytes(dir.file("plain.d64")), result.out};
}

void expect_gzip_of(const Bytes& written, const Bytes& image)
{
    const Gunzipped read = zlib_gunzip(written);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.member_length, written.size());
    EXPECT_EQ(read.bytes, image);
    EXPECT_EQ(read.name, "a.d64");
    EXPECT_EQ(read.time, GZIP_TIME);
}

}  // namespace

// A gzip source gives a gzip file, whatever the destination's name says: the image inside
// is what a plain run writes, under the source's gzip header.
TEST(EndToEnd, GzipSourceIsWrittenAsGzip)
{
    const struct {
        std::size_t size;
        const char* source;
        const char* dest;  // null: derived
        const char* written;
    } cases[] = {
        {D64_SIZE, "a.d64.gz", nullptr, "a.out.d64.gz"},
        {D81_ERRORS_SIZE, "A.D81.GZ", nullptr, "A.out.d81.gz"},
        {D64_SIZE, "a.d64.gz", "b.d64.gz", "b.d64.gz"},
        {D71_SIZE, "a.d71.gz", "b.d71", "b.d71"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const PlainRun plain = plain_run({"-nice"}, c.size);
        TempDir dir;
        write_bytes(dir.file(c.source), gzipped_fixture(c.size));
        Args args = {"-nice", c.source};
        if (c.dest != nullptr) args.push_back(c.dest);
        const std::string announced = c.dest == nullptr ? expected_destination_set(c.written) : "";
        expect_run(run_in(dir, args), announced + plain.progress);
        expect_gzip_of(read_bytes(dir.file(c.written)), plain.image);
        EXPECT_EQ(read_bytes(dir.file(c.source)), gzipped_fixture(c.size));
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{c.source, c.written}));
    }
    // The other way round, a plain source gives a plain image under a gzip name.
    const PlainRun plain = plain_run({"-nice"}, D64_SIZE);
    TempDir dir;
    write_bytes(dir.file("a.d64"), fixture());
    expect_run(run_in(dir, {"-nice", "a.d64", "b.d64.gz"}), plain.progress);
    EXPECT_EQ(read_bytes(dir.file("b.d64.gz")), plain.image);
}

// In place, over an existing file, and with nothing for the rules to do: written all the same.
TEST(EndToEnd, GzipSourceReplacesAnExistingFile)
{
    TempDir dir;
    write_bytes(dir.file("a.d64.gz"), gzipped_fixture());
    expect_run(run_in(dir, {"a.d64.gz", "a.d64.gz"}, "y"),
               expected_overwritten() + expected_progress());
    expect_gzip_of(read_bytes(dir.file("a.d64.gz")), fixture());
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"a.d64.gz"}));
}

TEST(EndToEnd, GzipSourceToStandardOutputGivesTheGzipBytes)
{
    if (tool_is_launched()) GTEST_SKIP() << "descriptors by name are a POSIX matter";
    const PlainRun plain = plain_run({"-tokoala"}, D64_SIZE);
    TempDir dir;
    write_bytes(dir.file("a.d64.gz"), gzipped_fixture());
    const ToolResult result = run_in(dir, {"-tokoala", "a.d64.gz", "/dev/stdout"});
    EXPECT_EQ(result.err, plain.progress);
    EXPECT_EQ(result.status, 0);
    expect_gzip_of(Bytes(result.out.begin(), result.out.end()), plain.image);
}

TEST(EndToEnd, GzipSourceIsListed)
{
    TempDir dir;
    write_bytes(dir.file("a.d64"), fixture());
    write_bytes(dir.file("a.d64.gz"), gzipped_fixture());
    const ToolResult plain = run_in(dir, {"-list", "-nice", "a.d64"});
    EXPECT_EQ(plain.status, 0);
    expect_run(run_in(dir, {"-list", "-nice", "a.d64.gz"}), plain.out);
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"a.d64", "a.d64.gz"}));
}

// Refused before anything is said of the destination, which keeps its bytes.
TEST(EndToEnd, BadGzipSourcesAreRefused)
{
    const Bytes gz = gzipped_fixture();
    Bytes cut(gz.begin(), gz.end() - 1);
    Bytes twice = gz;
    twice.insert(twice.end(), gz.begin(), gz.end());
    Bytes trailing = gz;
    trailing.push_back(0);
    const struct {
        Bytes bytes;
        std::string error;
    } cases[] = {
        {fixture(), expected_gzip_damaged("x.gz")},
        {cut, expected_gzip_damaged("x.gz")},
        {twice, expected_gzip_second_member("x.gz")},
        {trailing, expected_gzip_trailing_data("x.gz")},
        {zlib_gzip(Bytes(4 * D81_ERRORS_SIZE, 0)),
         expected_gzip_too_large("x.gz", D81_ERRORS_SIZE)},
        {zlib_gzip(Bytes(D64_SIZE - 1, 0)), expected_gzip_no_image("x.gz", D64_SIZE - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TempDir dir;
        write_bytes(dir.file("x.gz"), c.bytes);
        write_bytes(dir.file("x.out.d64.gz"), Bytes(10, 0xEE));
        expect_run(run_in(dir, {"-nice", "x.gz"}, "y"), "", c.error + "\n", 1);
        expect_run(run_in(dir, {"-list", "x.gz"}), "", c.error + "\n", 1);
        EXPECT_EQ(read_bytes(dir.file("x.out.d64.gz")), Bytes(10, 0xEE));
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"x.gz", "x.out.d64.gz"}));
    }
}
