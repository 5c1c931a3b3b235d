// The destination under faults: failed writes, unwritable places, damaged directories, kept
// permissions and links, and the overwrite question asked on a real terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include "image/dir_entry.hpp"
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
    set_entry(image, 18, 1, 0, 0x82, Bytes{KOALA_MARK, 'P', 'I', 'C'});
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
Bytes old_destination() { return Bytes(D64_IMAGE_SIZE, 0x55); }

// Runs "-fromkoala in.d64 DEST" in dir; input answers the question if one is asked.
ToolResult rewrite_into(const TempDir& dir, const std::string& dest,
                        const std::optional<std::string>& input,
                        std::optional<unsigned long> file_size_limit = std::nullopt)
{
    ToolCall call{{"-fromkoala", "in.d64", dest}, input, dir.path, {}};
    call.file_size_limit = file_size_limit;
    return run_tool(call);
}

// The text with "\r\n" line ends, as a Windows build writes them in text mode, made "\n".
std::string unix_lines(std::string text)
{
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
    return text;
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
    EXPECT_EQ(unix_lines(result.err), write_error("missing/out.d64"));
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
    EXPECT_EQ(unix_lines(result.err), write_error("sub"));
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
    set_entry(source, 18, 4, 3, 0x82, Bytes{KOALA_MARK, 'T', 'W', 'O'});
    write_bytes(dir.file("in.d64"), source);
    Bytes expected = source;
    expected[offset_of(18, 1) + NAME_OFFSET] = DEFAULT_KOALA_ALT;
    expected[offset_of(18, 4) + 3 * ENTRY_SIZE + NAME_OFFSET] = DEFAULT_KOALA_ALT;

    const ToolResult result = rewrite_into(dir, "out.d64", std::nullopt);

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Updating: ..");
    EXPECT_EQ(unix_lines(result.err), std::string(c.warning) + "\n");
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

struct TerminalRun {
    std::string before_key;  // what the screen showed when the key was sent
    std::string after_key;   // what came after it
    int status = -1;
    termios settings_before{};
    termios settings_after{};
};

using Clock = std::chrono::steady_clock;
constexpr auto TERMINAL_TIMEOUT = std::chrono::seconds(20);

// Reads what the tool has written to the terminal, waiting at most wait_ms for it.
bool read_screen(int master, std::string* screen, int wait_ms)
{
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, wait_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) return false;
    screen->append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool echo_is_off(int slave)
{
    termios now{};
    return tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO) == 0;
}

// Runs the tool on a new pseudo-terminal, sends key once the question is on the screen and
// the tool reads keys without echo (or the wait ran out), and collects the rest. The parent
// keeps the terminal's own end open, so its settings can be read after the tool has gone.
TerminalRun run_on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                            const std::string& key)
{
    TerminalRun run;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    tcgetattr(slave, &run.settings_before);
    std::vector<std::string> argv_text{tool_binary()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : argv_text) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        if (chdir(cwd.c_str()) != 0 || login_tty(slave) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = Clock::now() + TERMINAL_TIMEOUT;
    while (run.before_key.find(PROMPT) == std::string::npos && Clock::now() < deadline) {
        read_screen(master, &run.before_key, 100);
    }
    while (!echo_is_off(slave) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const ssize_t sent = write(master, key.data(), key.size());
    if (sent != static_cast<ssize_t>(key.size())) kill(pid, SIGKILL);

    int wait_status = 0;
    while (waitpid(pid, &wait_status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            break;
        }
        read_screen(master, &run.after_key, 50);
    }
    while (read_screen(master, &run.after_key, 0)) {
    }
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    tcgetattr(slave, &run.settings_after);
    close(slave);
    close(master);
    return run;
}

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

    const TerminalRun run = run_on_terminal({"-fromkoala", "in.d64", "out.d64"}, dir.path, c.key);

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
