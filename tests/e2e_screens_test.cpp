// End to end: the information screens (examples, PETSCII table, help, version) of the built
// tool, and the web page the PETSCII screen opens, seen through a fake opener that records its
// arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.hpp"
#include "expected_texts.hpp"
#include "pty_runner.hpp"
#include "tool_runner.hpp"

namespace {

const std::string EXAMPLES = expected_examples();
const std::string PETSCII_SCREEN = expected_petscii_screen();
const std::string PAGE_URL = expected_page_url();

std::string describe(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
    return text;
}

// Reads a file that another process may still be writing; empty when it is not there.
std::string read_text(const std::string& path)
{
    const Bytes bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A PATH whose only opener is a fake xdg-open that appends one line per call to a record
// file: each argument in angle brackets, so the line shows how many arguments there were.
// It also prints to standard output, which must not reach the tool's own output. For a
// native build the fake's folder is the whole PATH, so no real opener can ever be found.
// A launcher (Wine) needs the rest of PATH to run, and its "start" reaches the desktop
// through the first xdg-open on PATH, which is the fake.
struct FakeOpener {
    // delay: seconds the fake waits before it writes its line, as a real opener takes a while
    // to find and start the browser; empty: none.
    explicit FakeOpener(const std::string& delay = "")
    {
        const std::string folder = dir.file("bin");
        std::filesystem::create_directory(folder);
        record = dir.file("opened.txt");
        const std::string script = folder + "/xdg-open";
        const std::string wait = delay.empty() ? "" : "command -p sleep " + delay + "\n";
        std::ofstream(script) << "#!/bin/sh\n" << wait
                              << "echo 'opener output'\n"
                                 "line=$(printf '<%s>' \"$@\")\n"
                                 "echo \"$line\" >> '"
                              << record << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        path = folder;
        const char* inherited = std::getenv("PATH");
        if (tool_is_launched() && inherited != nullptr) path += std::string(":") + inherited;
    }

    // The opener is not waited for by the tool: wait for its line, then a little longer in
    // case a second call follows.
    std::string wait_for_record() const
    {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + seconds(5);
        while (steady_clock::now() < deadline) {
            const std::string text = read_text(record);
            if (!text.empty() && text.back() == '\n') break;
            std::this_thread::sleep_for(milliseconds(20));
        }
        std::this_thread::sleep_for(milliseconds(300));
        return read_text(record);
    }

    // Long enough for an opener started by mistake to have written its line.
    std::string record_after_pause() const
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return read_text(record);
    }

    ToolResult run(const std::vector<std::string>& args, std::optional<std::string> input) const
    {
        return run_tool({args, std::move(input), dir.path, {{"PATH", path}}});
    }

    TempDir dir;
    std::string record;
    std::string path;
};

struct ScreenCase {
    std::vector<std::string> args;
    std::string out;
};

TEST(ScreensEndToEnd, ScreenOrHelpShownAndLaterArgumentsNotExamined)
{
    const std::string HELP = expected_help();
    const std::string VERSION = expected_version(NAMSWAP_PROJECT_VERSION);
    const ScreenCase cases[] = {
        {{"-examples"}, EXAMPLES},
        {{"-examples", "-petscii"}, EXAMPLES},
        {{"-examples", "--help"}, EXAMPLES},
        {{"-examples", "-bogus", "1", "2", "3"}, EXAMPLES},
        {{"-examples", "-from", "300"}, EXAMPLES},
        // Parsed options before the screen are not checked: "-from" alone would need "-to".
        {{"-nice", "-from", "65", "-examples"}, EXAMPLES},
        {{"missing.d64", "-examples"}, EXAMPLES},
        {{"--help"}, HELP},
        {{"-h"}, HELP},
        {{"-help"}, HELP},
        {{"-help", "-bogus", "1", "2", "3"}, HELP},
        {{"-h", "-examples"}, HELP},
        {{"-from", "65", "--help", "missing.d64"}, HELP},
        {{"--version"}, VERSION},
        {{"-version"}, VERSION},
        {{"--version", "-help"}, VERSION},
        {{"-help", "--version"}, HELP},
        {{"-version", "-bogus", "-from", "300", "a", "b", "c"}, VERSION},
        {{"-koala", "missing.d64", "--version"}, VERSION},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(describe(c.args));
        TempDir dir;
        const ToolResult result = run_tool({c.args, std::nullopt, dir.path, {}});
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(list_folder(dir.path).empty()) << "the screens write no file";
    }
}

struct ErrorCase {
    std::vector<std::string> args;
    std::string message;
};

// Each command -examples shows runs as shown, in the order shown, on the files it names: a
// question an earlier example's output raises is answered y (the warning before it aside, no
// message).
TEST(ScreensEndToEnd, EveryExampleRunsAsShown)
{
    TempDir dir;
    write_bytes(dir.file("test.d64"), fixture());
    std::filesystem::create_directories(dir.file("disks/sub"));
    write_bytes(dir.file("disks/a.d64"), fixture());
    write_bytes(dir.file("disks/sub/b.d81"), fixture(D81_SIZE));
    const ToolResult shown = run_in(dir, {"-examples"});
    std::istringstream lines(shown.out);
    std::size_t commands = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("namswap ", 0) != 0) continue;
        std::istringstream words(line.substr(8));
        std::vector<std::string> args;
        for (std::string word; words >> word;) args.push_back(word);
        SCOPED_TRACE(line);
        const ToolResult result = run_in(dir, args, "y");
        if (result.err.rfind("WARNING: Destination file ", 0) == 0) {
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        } else {
            EXPECT_EQ(result.err, "");
        }
        EXPECT_EQ(result.status, 0);
        ++commands;
    }
    EXPECT_GT(commands, 0u);
    EXPECT_TRUE(path_exists(dir.file("test_new.d64")));
    EXPECT_TRUE(path_exists(dir.file("out/sub/b.d81")));
    EXPECT_TRUE(path_exists(dir.file("names.txt")));
}

TEST(ScreensEndToEnd, ParsingErrorBeforeTheScreenWins)
{
    const ErrorCase cases[] = {
        {{"-from", "300", "-examples"}, expected_number_too_high()},
        {{"-from", "300", "-petscii"}, expected_number_too_high()},
        {{"-bogus", "-examples"}, expected_unknown_option("-bogus")},
        {{"-to", "abc", "-help"}, expected_not_a_number()},
        {{"a.d64", "b.d64", "c.d64", "--help"}, expected_unknown_parameter()},
        // Case-sensitive and whole: these are no screen options.
        {{"-Examples"}, expected_unknown_option("-Examples")},
        {{"-petscii2"}, expected_unknown_option("-petscii2")},
        {{"-HELP"}, expected_unknown_option("-HELP")},
        {{"-Version"}, expected_unknown_option("-Version")},
        {{"--version=1"}, expected_unknown_option("--version=1")},
        {{"-from", "300", "--version"}, expected_number_too_high()},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(describe(c.args));
        FakeOpener opener;
        const ToolResult result = opener.run(c.args, "i");
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, expected_fail_stdout());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(opener.record_after_pause(), "");
    }
}

TEST(ScreensEndToEnd, PetsciiScreenShownWhateverFollows)
{
    const std::vector<std::string> cases[] = {
        {"-petscii"},
        {"-petscii", "-bogus", "1", "2", "3"},
        {"-petscii", "-examples"},
        {"-petscii", "-from", "300"},
        {"-onlyfirst", "-from", "65", "-petscii", "missing.d64"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(describe(args));
        FakeOpener opener;
        const ToolResult result = opener.run(args, std::nullopt);
        EXPECT_EQ(result.out, PETSCII_SCREEN);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(opener.record_after_pause(), "");
    }
}

struct KeyCase {
    std::optional<std::string> input;  // none: end of input at once
    bool opens;
};

TEST(ScreensEndToEnd, PetsciiKeyIOpensThePageOnce)
{
    const KeyCase cases[] = {
        {"i", true},   {"I", true},   {"ii", true},  {"i\n", true},  {"x", false},
        {"\n", false}, {"\r", false}, {" i", false}, {std::nullopt, false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.input ? "input \"" + *c.input + "\"" : "empty input");
        FakeOpener opener;
        const ToolResult result = opener.run({"-petscii"}, c.input);
        // Nothing more is printed, not even what the opener prints.
        EXPECT_EQ(result.out, PETSCII_SCREEN);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        if (c.opens) {
            EXPECT_EQ(opener.wait_for_record(), "<" + PAGE_URL + ">\n");
        } else {
            EXPECT_EQ(opener.record_after_pause(), "");
        }
    }
}

// A terminal window or "ssh -t host namswap -petscii" starts the tool as the leader of the
// terminal's session; when it ends, the kernel hangs up the session's foreground processes.
// The opener, still on its way to the browser, must not be one of them.
TEST(ScreensEndToEnd, PetsciiOpenerOutlivesTheSessionTheToolLeads)
{
    if (tool_is_launched()) GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    FakeOpener opener("0.3");
    PtyCall call{{"-petscii"}, opener.dir.path, {{"PATH", opener.path}}};
    call.key = "i";
    call.key_after_text = expected_petscii_key_line();
    const PtyRun run = run_on_pty(call);
    ASSERT_TRUE(run.key_typed);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(opener.wait_for_record(), "<" + PAGE_URL + ">\n");
}

TEST(ScreensEndToEnd, PetsciiPrintsTheAddressWhenNoOpenerStarts)
{
    if (tool_is_launched()) {
        GTEST_SKIP() << "the address is printed when the POSIX opener cannot be spawned; a "
                        "Windows build hands the page to the command interpreter, whose "
                        "failure it does not see, and the launcher needs its PATH";
    }
    TempDir dir;
    const std::string empty_bin = dir.file("bin");
    std::filesystem::create_directory(empty_bin);
    const ToolResult result = run_tool({{"-petscii"}, "I", dir.path, {{"PATH", empty_bin}}});
    EXPECT_EQ(result.out, PETSCII_SCREEN + PAGE_URL + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
