#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "destination_names.hpp"
#include "expected_texts.hpp"
#include "image/dir_entry.hpp"
#include "tool_runner.hpp"

namespace {

using Args = std::vector<std::string>;

constexpr std::uint8_t CARET = 0x5E;
constexpr std::uint8_t MARK = 0x81;

const std::string PROMPT =
    "Destination file already exists!\nPress y to overwrite, other to cancel [y/N]";
const std::string OVERWRITE = PROMPT + "\nOverwrite activated!\n\n";
const std::string ABORTED = PROMPT + "\nAborted.\n\n";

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

// A disk whose names give every rule something to do, in a two-sector directory chain:
// 18/1: ^PIC, a Koala name, line graphics, ABBA, an empty slot holding a name;
// 18/4: a name opening with A, and 0xC2 0xC3 graphics.
// Bytes outside the directory carry a pattern, so that any stray write shows.
Bytes fixture(std::size_t size = D64_IMAGE_SIZE)
{
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    for (int sector : {0, 1, 4}) {
        const std::size_t at = offset_of(18, sector);
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(at),
                  image.begin() + static_cast<std::ptrdiff_t>(at + SECTOR_SIZE), 0);
    }
    set_link(image, 18, 0, 18, 1);
    image[offset_of(18, 0) + FILE_TYPE_OFFSET] = 'A';  // DOS version; the BAM is no entry
    set_link(image, 18, 1, 18, 4);
    set_link(image, 18, 4, 0, 0xFF);
    set_entry(image, 18, 1, 0, PRG, {CARET, 'P', 'I', 'C'});
    set_entry(image, 18, 1, 1, PRG, {MARK, 'K', 'O', 'A', 'L', 'A'});
    set_entry(image, 18, 1, 2, PRG, {0x62, 0x63, 'B', 'C'});
    set_entry(image, 18, 1, 3, PRG, petscii("ABBA"));
    set_entry(image, 18, 1, 4, 0x00, {CARET, 0x62, 'A'});
    set_entry(image, 18, 4, 0, 0xC1, petscii("AXE"));
    set_entry(image, 18, 4, 1, PRG, {0xC2, 0xC3, MARK});
    return image;
}

struct Name {
    int sector;
    int slot;
    Bytes name;
};

// The fixture's first 174,848 bytes with the given names in place of the old ones.
Bytes fixture_with(const std::vector<Name>& names, std::size_t size = D64_IMAGE_SIZE)
{
    Bytes image = first_35_tracks(fixture(size));
    for (const Name& n : names) {
        const std::size_t at =
            offset_of(18, n.sector) + static_cast<std::size_t>(n.slot) * ENTRY_SIZE;
        set_entry(image, 18, n.sector, n.slot, image[at + FILE_TYPE_OFFSET], n.name);
    }
    return image;
}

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
    const std::string ONLY = "Onlyfirst go on...!\n";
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
        expect_run(run_in(dir, args), "Updating: " + c.progress);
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
                   std::string("Destination file set to '") + c.dest + "'.\nUpdating: .");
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
                   "Destination file set to 'test.out.d64'.\n" + OVERWRITE + "Updating: .");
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
        expect_run(run_in(dir, {"-koala", "in.d64", "out.d64"}, input), ABORTED, "", 5);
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
               OVERWRITE + "Updating: .");
    EXPECT_EQ(read_bytes(dir.file("same.d64")), rewritten);

    expect_run(run_in(dir, {"-tokoala", "same.d64", "same.d64"}, "n"), ABORTED, "", 5);
    EXPECT_EQ(read_bytes(dir.file("same.d64")), rewritten);
}

TEST(EndToEnd, LongerSourcesGiveTheFirst35Tracks)
{
    for (const std::size_t size : {std::size_t{175531}, std::size_t{196608}}) {
        SCOPED_TRACE(size);
        TempDir dir;
        write_bytes(dir.file("big.d64"), fixture(size));
        expect_run(run_in(dir, {"-koala", "big.d64", "out.d64"}), "Updating: ..");
        const Bytes out = read_bytes(dir.file("out.d64"));
        EXPECT_EQ(out.size(), D64_IMAGE_SIZE);
        EXPECT_EQ(out, fixture_with({{1, 0, {MARK, 'P', 'I', 'C'}},
                                     {1, 1, {CARET, 'K', 'O', 'A', 'L', 'A'}}},
                                    size));
    }
}

TEST(EndToEnd, ShortSourceIsRefusedAndNothingWritten)
{
    for (const std::size_t size : {std::size_t{174847}, std::size_t{91392}, std::size_t{0}}) {
        SCOPED_TRACE(size);
        TempDir dir;
        write_bytes(dir.file("short.d64"), Bytes(size, 0x12));
        expect_run(run_in(dir, {"-nice", "short.d64", "out.d64"}), "",
                   "ERROR: Source file 'short.d64' is too short for a D64 image (" +
                       std::to_string(size) + " of 174848 bytes).\n",
                   1);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"short.d64"}));

        // The derived destination is announced first; still nothing is written.
        const ToolResult derived = run_in(dir, {"short.d64"});
        EXPECT_EQ(derived.out, "Destination file set to 'short.out.d64'.\n");
        EXPECT_EQ(derived.err.rfind("ERROR: ", 0), 0u) << derived.err;
        EXPECT_EQ(derived.status, 1);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"short.d64"}));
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
               "ERROR: Source file 'huge.d64' is too large for a D64 image (2 GiB or more).\n", 1);
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"huge.d64"}));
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
    // A Windows C library cannot open a folder at all, so there it is "not found" instead.
    if (!tool_is_launched()) {
        expect_run(result, "", "ERROR: Source file 'folder.d64' is not a regular file.\n", 1);
    }
}

TEST(EndToEnd, UnwritableDestinationIsAnErrorNotASuccess)
{
    TempDir dir;
    write_bytes(dir.file("in.d64"), fixture());
    expect_run(run_in(dir, {"-tokoala", "in.d64", "missing/out.d64"}), "Updating: .",
               "ERROR: Cannot write destination file 'missing/out.d64'.\n", 1);
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64"}));

    // A folder as destination opens for reading, so the prompt comes first.
    std::filesystem::create_directory(dir.file("folder"));
    const ToolResult folder = run_in(dir, {"in.d64", "folder"}, "y");
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err.rfind("ERROR: ", 0), 0u) << folder.err;
    EXPECT_NE(folder.err.find("folder"), std::string::npos) << folder.err;
    EXPECT_TRUE(list_folder(dir.file("folder")).empty());
}

TEST(EndToEnd, FailedWriteIsAnError)
{
    if (tool_is_launched()) GTEST_SKIP() << "/dev/full is a Linux device";
    if (!path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    write_bytes(dir.file("in.d64"), fixture());
    // The device opens for writing and then refuses every byte: a short write.
    expect_run(run_in(dir, {"in.d64", "/dev/full"}, "y"), OVERWRITE + "Updating: ",
               "ERROR: Cannot write destination file '/dev/full'.\n", 1);
}

TEST(EndToEnd, CommandLineErrorsGoThroughTheErrorExit)
{
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{}, "ERROR: Source file not given."},
        {{"-nice"}, "ERROR: Source file not given."},
        {{"-koala", "12.d64"}, "ERROR: Source file not given."},
        {{"-koala", "1541.d64"}, "ERROR: Number too high."},
        {{"-tokoala", "-5", "in.d64"}, "ERROR: No negativ numbers allowed."},
        {{"-from", "abc", "in.d64"}, "ERROR: Not a number."},
        {{"-from", "0x", "-to", "1", "in.d64"}, "ERROR: Not a number."},
        {{"in.d64", "-to"}, "ERROR: Integer after -to missing."},
        {{"-from", "65", "in.d64"}, "ERROR: -to and -from must be set together."},
        {{"-x", "in.d64"}, "ERROR: Unknown option '-x'."},
        {{"-", "in.d64"}, "ERROR: Unknown option '-'."},
        {{"in.d64", "a.d64", "b.d64"}, "ERROR: Unknown parameter!"},
        {{"nothere.d64"}, "ERROR: File 'nothere.d64' not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        write_bytes(dir.file("in.d64"), fixture());
        expect_run(run_in(dir, c.args), expected_fail_stdout(), c.message, 1);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64"}));
    }
}

TEST(EndToEnd, StandardOutputComesBeforeStandardError)
{
    TempDir dir;
    Bytes image = fixture();
    set_link(image, 18, 4, 18, 1);  // back to the first directory sector
    write_bytes(dir.file("loop.d64"), image);
    const std::string warning =
        "WARNING: Directory link to track 18 sector 1 returns to a sector already visited; "
        "directory walk stopped.\n";

    expect_run(run_in(dir, {"-koala", "loop.d64", "out.d64"}), "Updating: ..", warning, 0);
    Bytes expected = first_35_tracks(image);
    set_entry(expected, 18, 1, 0, PRG, {MARK, 'P', 'I', 'C'});
    set_entry(expected, 18, 1, 1, PRG, {CARET, 'K', 'O', 'A', 'L', 'A'});
    EXPECT_EQ(read_bytes(dir.file("out.d64")), expected);

    expect_run(run_in(dir, {"-koala", "loop.d64", "out2.d64"}, std::nullopt, true),
               "Updating: .." + warning);
    expect_run(run_in(dir, {"-koala", "loop.d64", "none/out.d64"}, std::nullopt, true),
               "Updating: .." + warning + "ERROR: Cannot write destination file 'none/out.d64'.\n",
               "", 1);
    expect_run(run_in(dir, {"-to", "1"}, std::nullopt, true),
               "ERROR: -to and -from must be set together." + expected_fail_stdout(), "", 1);
}
