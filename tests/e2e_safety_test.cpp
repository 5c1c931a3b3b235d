// The destination under faults: failed writes, unwritable places, damaged directories, kept
// permissions and links, and the overwrite question asked on a real terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <termios.h>

#include "image/dir_entry.hpp"
#include "pty_runner.hpp"
#include "rewrite/rules.hpp"
#include "test_image.hpp"
#include "tool_runner.hpp"

namespace {

const char* const POSIX_ONLY =
    "needs POSIX file modes, links, limits or terminals of the tool's own process; a launched "
    "build runs under another system's rules";
const std::string PROMPT = "Press y to overwrite, other to cancel [y/N]";

// A source whose one entry opens with the Koala mark, so that "-fromkoala" changes one byte.
Bytes koala_source()
{
    Bytes image = formatted_image();
    set_entry(image, 18, 1, 0, PRG, Bytes{KOALA_MARK, 'P', 'I', 'C'});
    return image;
}

// What "-fromkoala" makes of koala_source().
Bytes rewritten_source()
{
    Bytes image = koala_source();
    image[offset_of(18, 1) + NAME_OFFSET] = DEFAULT_KOALA_ALT;
    return image;
}

// Bytes that no run writes: what an untouched older destination holds.
Bytes old_destination() { return Bytes(D64_SIZE, 0x55); }

// Runs "-fromkoala in.d64 DEST" in dir; input answers the question if one is asked.
ToolResult rewrite_into(const TempDir& dir, const std::string& dest,
                        const std::optional<std::string>& input,
                        std::optional<unsigned long> file_size_limit = std::nullopt)
{
    ToolCall call{{"-fromkoala", "in.d64", dest}, input, dir.path, {}};
    call.file_size_limit = file_size_limit;
    return run_tool(call);
}

std::string write_error(const std::string& dest)
{
    return "ERROR: Cannot write destination file '" + dest + "'.\n";
}

mode_t mode_of(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool is_link(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ignored));
}

// ---- A write that fails part way -----------------------------------------------------------

struct FailedWriteCase {
    const char* label;
    const char* dest;    // in the test's folder; "in.d64" is the source
    bool dest_exists;    // an older destination other than the source is there before the run
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) { *os << c.label; }

class FailedWriteTest : public testing::TestWithParam<FailedWriteCase> {};

// Under a file-size limit below the image size the write stops part way with an error, as on
// a full disk; whatever was there before must still be there, and nothing else.
TEST_P(FailedWriteTest, LeavesTheFolderAsItWas)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const FailedWriteCase& c = GetParam();
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    if (c.dest_exists) write_bytes(dir.file(c.dest), old_destination());
    const std::vector<std::string> names_before = list_folder(dir.path);
    const Bytes dest_before = read_bytes(dir.file(c.dest));

    const ToolResult result = rewrite_into(dir, c.dest, "y", 100000);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, write_error(c.dest));
    EXPECT_EQ(list_folder(dir.path), names_before) << "a temporary file was left behind";
    EXPECT_EQ(read_bytes(dir.file(c.dest)), dest_before);
    EXPECT_EQ(read_bytes(dir.file("in.d64")), koala_source());
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, FailedWriteTest,
    testing::Values(FailedWriteCase{"OlderImage", "out.d64", true},
                    FailedWriteCase{"SourceItself", "in.d64", false},
                    FailedWriteCase{"NewFile", "out.d64", false}),
    [](const testing::TestParamInfo<FailedWriteCase>& info) { return info.param.label; });

// ---- Places that can't take a file ---------------------------------------------------------

TEST(UnwritableDestinationTest, FolderThatDoesNotExist)
{
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    const ToolResult result = rewrite_into(dir, "missing/out.d64", std::nullopt);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lf_lines(result.err), write_error("missing/out.d64"));
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"in.d64"});
}

// Some systems open a folder for reading, so the question may come first; "y" answers it.
TEST(UnwritableDestinationTest, DestinationIsAFolder)
{
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    std::filesystem::create_directory(dir.file("sub"));
    const ToolResult result = rewrite_into(dir, "sub", "y");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lf_lines(result.err), write_error("sub"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("sub")));
    EXPECT_EQ(list_folder(dir.file("sub")), std::vector<std::string>{});
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64", "sub"}));
}

// ---- Damaged directories ------------------------------------------------------------------

struct DamagedCase {
    const char* label;
    int next_track;  // where directory sector 18/4 links to
    int next_sector;
    const char* warning;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.label; }

class DamagedDirectoryTest : public testing::TestWithParam<DamagedCase> {};

// A chain 18/1 -> 18/4 -> bad link: both sectors' names are rewritten and saved, the walk
// says where it stopped, and the run still succeeds.
TEST_P(DamagedDirectoryTest, KeepsWhatWasRewrittenAndSaysWhereItStopped)
{
    const DamagedCase& c = GetParam();
    TempDir dir;
    Bytes source = koala_source();
    set_link(source, 18, 1, 18, 4);
    set_link(source, 18, 4, c.next_track, c.next_sector);
    set_entry(source, 18, 4, 3, PRG, Bytes{KOALA_MARK, 'T', 'W', 'O'});
    write_bytes(dir.file("in.d64"), source);
    Bytes expected = source;
    expected[offset_of(18, 1) + NAME_OFFSET] = DEFAULT_KOALA_ALT;
    expected[offset_of(18, 4) + 3 * ENTRY_SIZE + NAME_OFFSET] = DEFAULT_KOALA_ALT;

    const ToolResult result = rewrite_into(dir, "out.d64", std::nullopt);

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Updating: ..");
    EXPECT_EQ(lf_lines(result.err), std::string(c.warning) + "\n");
    EXPECT_EQ(read_bytes(dir.file("out.d64")), expected);
}

INSTANTIATE_TEST_SUITE_P(
    BadLinks, DamagedDirectoryTest,
    testing::Values(
        DamagedCase{"TrackAbove40", 41, 0,
                    "WARNING: Directory link to track 41 sector 0 names a track above 40; "
                    "directory walk stopped."},
        DamagedCase{"OutsideTheImage", 36, 0,
                    "WARNING: Directory link to track 36 sector 0 lies outside the image; "
                    "directory walk stopped."},
        DamagedCase{"BackToVisited", 18, 1,
                    "WARNING: Directory link to track 18 sector 1 returns to a sector already "
                    "visited; directory walk stopped."}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.label; });

// ---- What a replaced file keeps ------------------------------------------------------------

class KeptModeTest : public testing::TestWithParam<mode_t> {};

TEST_P(KeptModeTest, ReplacedFileKeepsItsPermissionBits)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    write_bytes(dir.file("out.d64"), old_destination());
    ASSERT_EQ(chmod(dir.file("out.d64").c_str(), GetParam()), 0);

    const ToolResult result = rewrite_into(dir, "out.d64", "y");

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(mode_of(dir.file("out.d64")), GetParam());
    EXPECT_EQ(read_bytes(dir.file("out.d64")), rewritten_source());
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64", "out.d64"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, KeptModeTest, testing::Values(0640, 0600, 0604, 0755),
                         [](const testing::TestParamInfo<mode_t>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Mode0%o", info.param);
                             return std::string(name);
                         });

// A temporary file starts private (0600); a new destination must still get the usual mode.
TEST(NewDestinationTest, GetsTheModeTheUmaskAllows)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    const mode_t saved = umask(027);
    const ToolResult result = rewrite_into(dir, "out.d64", std::nullopt);
    umask(saved);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(mode_of(dir.file("out.d64")), 0640u);
    EXPECT_EQ(read_bytes(dir.file("out.d64")), rewritten_source());
}

using Names = std::vector<std::string>;

struct LinkCase {
    const char* label;
    // Name and text of each link; the first is the destination.
    std::vector<std::pair<std::string, std::string>> links;
    std::string target;  // the regular file the links end at
    bool target_exists;
    Names top_after;  // the test's folder after the run
    Names sub_after;  // its subfolder "sub" after the run
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class LinkDestinationTest : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkDestinationTest, ReplacesTheFileTheLinkPointsTo)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const LinkCase& c = GetParam();
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    std::filesystem::create_directory(dir.file("sub"));
    if (c.target_exists) write_bytes(dir.file(c.target), old_destination());
    for (const auto& [name, text] : c.links) std::filesystem::create_symlink(text, dir.file(name));

    const std::string& dest = c.links.front().first;
    const ToolResult result = rewrite_into(dir, dest, "y");

    EXPECT_EQ(result.status, 0) << result.err;
    for (const auto& [name, text] : c.links) {
        EXPECT_TRUE(is_link(dir.file(name))) << name;
        EXPECT_EQ(std::filesystem::read_symlink(dir.file(name)).string(), text);
    }
    EXPECT_EQ(read_bytes(dir.file(c.target)), rewritten_source());
    EXPECT_EQ(list_folder(dir.path), c.top_after) << "a temporary file was left behind";
    EXPECT_EQ(list_folder(dir.file("sub")), c.sub_after) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkDestinationTest,
    testing::Values(
        LinkCase{"SameFolder", {{"out.d64", "real.d64"}}, "real.d64", true,
                 {"in.d64", "out.d64", "real.d64", "sub"}, {}},
        // The temporary file belongs beside the target, where the rename can reach it.
        LinkCase{"IntoSubfolder", {{"out.d64", "sub/real.d64"}}, "sub/real.d64", true,
                 {"in.d64", "out.d64", "sub"}, {"real.d64"}},
        LinkCase{"LinkToLink", {{"out.d64", "mid.d64"}, {"mid.d64", "sub/real.d64"}},
                 "sub/real.d64", true, {"in.d64", "mid.d64", "out.d64", "sub"}, {"real.d64"}},
        // A link to no file yet: the file is made where the link points, as opening it would.
        LinkCase{"Dangling", {{"out.d64", "sub/made.d64"}}, "sub/made.d64", false,
                 {"in.d64", "out.d64", "sub"}, {"made.d64"}}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.label; });

// A device can't be renamed over; it is written directly and stays the device it was.
TEST(DeviceDestinationTest, WritesToTheDevice)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    const ToolResult result = rewrite_into(dir, "/dev/null", "y");
    EXPECT_EQ(result.status, 0) << result.err;
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"in.d64"});
}

// ---- The question on a real terminal -------------------------------------------------------

void expect_same_settings(const termios& before, const termios& after)
{
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
}

struct KeyCase {
    const char* label;
    std::string key;
    bool overwrite;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }

class TerminalPromptTest : public testing::TestWithParam<KeyCase> {};

// The terminal turns "\n" into "\r\n"; an echoed key would show between the question and
// the answer's line break.
TEST_P(TerminalPromptTest, OneKeyWithoutEchoDecides)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const KeyCase& c = GetParam();
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    write_bytes(dir.file("out.d64"), old_destination());

    PtyCall call{{"-fromkoala", "in.d64", "out.d64"}, dir.path, {}};
    call.key = c.key;
    call.key_after_text = PROMPT;
    const PtyRun run = run_on_pty(call);

    EXPECT_EQ(run.before_key, "Destination file already exists!\r\n" + PROMPT);
    if (c.overwrite) {
        EXPECT_EQ(run.after_key, "\r\nOverwrite activated!\r\n\r\nUpdating: .");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_bytes(dir.file("out.d64")), rewritten_source());
    } else {
        EXPECT_EQ(run.after_key, "\r\nAborted.\r\n\r\n");
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(read_bytes(dir.file("out.d64")), old_destination());
    }
    expect_same_settings(run.settings_before, run.settings_after);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalPromptTest,
    testing::Values(KeyCase{"LowerY", "y", true}, KeyCase{"UpperY", "Y", true},
                    KeyCase{"LowerN", "n", false},
                    // Ctrl-C is read as a key, not a signal that leaves the terminal raw.
                    KeyCase{"CtrlC", "\x03", false}, KeyCase{"Enter", "\r", false}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.label; });

}  // namespace
