// A collection writes nothing but the images its search found and new files in the folders it
// found. A file or a folder swapped after the search (for a link, a pipe or another folder) is
// skipped; a link inside -into's folder is never written through. strace holds the run at the
// end of a folder's reading, once each of its entries was looked at, while the test swaps.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "collection_fixture.hpp"
#include "expected_texts.hpp"
#include "tool_runner.hpp"

namespace {

const char* const POSIX_ONLY = "links and strace on a native build";

const Bytes BEFORE = image_with(D64_SIZE, {LINE_NAME});
const Bytes AFTER = image_with(D64_SIZE, {LINE_NICE});

// tree/a.d64, tree/sub/b.d64 and tree/z.d64 are found; outside holds images of the same names
// that a swapped link leads to, and no run may touch.
void make_tree(const TempDir& dir)
{
    for (const char* folder : {"tree", "tree/sub", "outside"}) mkdir(dir.file(folder).c_str(), 0755);
    for (const char* image : {"tree/a.d64", "tree/sub/b.d64", "tree/z.d64", "outside/a.d64",
                              "outside/b.d64"}) {
        write_bytes(dir.file(image), BEFORE);
    }
}

int calls_begun(const std::string& log, const std::string& call)
{
    std::ifstream file(log);
    std::string line;
    int count = 0;
    while (std::getline(file, line)) {
        if (line.find(" " + call + "(") != std::string::npos) ++count;
    }
    return count;
}

bool has_ended(int pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Waits until strace has seen count calls begin (it logs a call as it enters it, before its
// delay); false when the tool ended first or ten seconds passed.
bool wait_for_calls(const std::string& log, const std::string& call, int count, int pid)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls_begun(log, call) < count) {
        if (has_ended(pid) || std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

enum class Swap { file_for_link, file_for_pipe, folder_for_link, folder_for_another };

struct SwapCase {
    const char* name;
    Swap swap;
    bool into;  // -into out, else -inplace
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

bool swaps_file(Swap swap) { return swap == Swap::file_for_link || swap == Swap::file_for_pipe; }

// What an attacker does between the search and the work.
void swap_in(const TempDir& dir, Swap swap)
{
    switch (swap) {
    case Swap::file_for_link:
        EXPECT_EQ(unlink(dir.file("tree/a.d64").c_str()), 0);
        EXPECT_EQ(symlink("../outside/a.d64", dir.file("tree/a.d64").c_str()), 0);
        break;
    case Swap::file_for_pipe:
        EXPECT_EQ(unlink(dir.file("tree/a.d64").c_str()), 0);
        EXPECT_EQ(mkfifo(dir.file("tree/a.d64").c_str(), 0644), 0);
        break;
    case Swap::folder_for_link:
        EXPECT_EQ(rename(dir.file("tree/sub").c_str(), dir.file("old-sub").c_str()), 0);
        EXPECT_EQ(symlink("../outside", dir.file("tree/sub").c_str()), 0);
        break;
    case Swap::folder_for_another:
        EXPECT_EQ(rename(dir.file("tree/sub").c_str(), dir.file("old-sub").c_str()), 0);
        EXPECT_EQ(rename(dir.file("outside").c_str(), dir.file("tree/sub").c_str()), 0);
        break;
    }
}

class SwapAfterSearchEndToEnd : public testing::TestWithParam<SwapCase> {};

TEST_P(SwapAfterSearchEndToEnd, SkipsWhatChangedAndWritesNothingOutside)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << "needs strace on the tool's own process";
    const SwapCase& c = GetParam();
    TempDir dir;
    TempDir logs;
    make_tree(dir);
    // The last read of the folder, which finds no more entries, waits.
    const std::string held = dir.file(swaps_file(c.swap) ? "tree" : "tree/sub");
    ToolCall call{{"-nice", c.into ? "-into" : "-inplace"}, std::nullopt, dir.path, {}};
    if (c.into) call.args.push_back("out");
    call.args.push_back("tree");
    call.timeout_ms = 10000;
    call.wrapper = {"strace", "-f", "-qq", "-e", "signal=none", "-o", logs.file("log"), "-P",
                    held, "-e", "trace=getdents64", "-e",
                    "inject=getdents64:delay_enter=1s:when=2", "--"};
    RunningTool tool = start_tool(call);
    const bool holding = wait_for_calls(logs.file("log"), "getdents64", 2, tool.pid);
    if (holding) swap_in(dir, c.swap);
    const ToolResult result = finish_tool(&tool);
    ASSERT_TRUE(holding) << "the run was not held after its search";

    const std::string skipped = swaps_file(c.swap) ? "tree/a.d64" : "tree/sub/b.d64";
    std::string expected;
    for (const std::string path : {"tree/a.d64", "tree/sub/b.d64", "tree/z.d64"}) {
        expected += path == skipped ? expected_image_skipped_changed(path)
                                    : expected_image_changed(path, 1);
    }
    expected += expected_summary(2, 0, 1, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(tool_lines(result.err), "");
    EXPECT_EQ(result.status, 0);

    // What was outside is as it was, wherever it is now, and holds nothing new.
    const std::string outside =
        dir.file(c.swap == Swap::folder_for_another ? "tree/sub" : "outside");
    EXPECT_EQ(list_folder(outside), (std::vector<std::string>{"a.d64", "b.d64"}));
    for (const char* name : {"a.d64", "b.d64"}) {
        EXPECT_EQ(read_bytes(outside + "/" + name), BEFORE) << name;
    }
    const std::string a = dir.file(c.into ? "out/a.d64" : "tree/a.d64");
    const std::string b = dir.file(c.into ? "out/sub/b.d64" : swaps_file(c.swap) ? "tree/sub/b.d64"
                                                                                 : "old-sub/b.d64");
    const std::string z = dir.file(c.into ? "out/z.d64" : "tree/z.d64");
    EXPECT_EQ(read_bytes(z), AFTER);
    if (swaps_file(c.swap)) {
        EXPECT_EQ(read_bytes(b), AFTER);
        if (c.into) {
            EXPECT_FALSE(path_exists(a));
        }
    } else {
        EXPECT_EQ(read_bytes(a), AFTER);
        if (c.into) {
            EXPECT_FALSE(path_exists(dir.file("out/sub")));
        } else {
            EXPECT_EQ(read_bytes(b), BEFORE);
        }
    }
    if (c.into) {
        EXPECT_EQ(temporary_files(dir.file("out")), std::vector<std::string>{});
    }
    EXPECT_EQ(temporary_files(dir.file("tree")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwapAfterSearchEndToEnd,
    testing::Values(SwapCase{"InPlaceFileForLink", Swap::file_for_link, false},
                    SwapCase{"InPlaceFileForPipe", Swap::file_for_pipe, false},
                    SwapCase{"InPlaceFolderForLink", Swap::folder_for_link, false},
                    SwapCase{"InPlaceFolderForAnother", Swap::folder_for_another, false},
                    SwapCase{"IntoFileForLink", Swap::file_for_link, true},
                    SwapCase{"IntoFolderForLink", Swap::folder_for_link, true}),
    [](const testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// ---- Links inside -into's folder ----------------------------------------------------------

struct IntoLinkCase {
    const char* name;
    std::string link;    // below the test's folder
    std::string target;  // what it says
    bool yes;
    std::string failed;  // the image refused, or none
};

void PrintTo(const IntoLinkCase& c, std::ostream* os) { *os << c.name; }

class IntoLinkEndToEnd : public testing::TestWithParam<IntoLinkCase> {};

// The folder given is followed, as given; below it no link is, the output's own name included:
// the image whose way meets one fails with its own line, the others are written, and nothing
// appears or changes where the link leads.
TEST_P(IntoLinkEndToEnd, NeverWritesThroughALinkBelowTheFolder)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const IntoLinkCase& c = GetParam();
    TempDir dir;
    make_tree(dir);
    mkdir(dir.file("out").c_str(), 0755);
    ASSERT_EQ(symlink(c.target.c_str(), dir.file(c.link).c_str()), 0);
    std::vector<std::string> args = {"-nice", "-into", c.link == "given" ? "given" : "out"};
    if (c.yes) args.push_back("-yes");
    args.push_back("tree");
    const ToolResult result = run_in(dir, args);

    std::string expected;
    for (const std::string path : {"tree/a.d64", "tree/sub/b.d64", "tree/z.d64"}) {
        if (path != c.failed) expected += expected_image_changed(path, 1);
    }
    const bool failing = !c.failed.empty();
    expected += expected_summary(failing ? 2 : 3, 0, 0, failing ? 1 : 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, failing ? expected_image_failed(
                                        c.failed, expected_link_in_destination(c.link))
                                  : "");
    EXPECT_EQ(result.status, failing ? 1 : 0);
    EXPECT_EQ(list_folder(dir.file("outside")), (std::vector<std::string>{"a.d64", "b.d64"}));
    for (const char* name : {"outside/a.d64", "outside/b.d64"}) {
        EXPECT_EQ(read_bytes(dir.file(name)), BEFORE) << name;
    }
    for (const std::string output : {"out/a.d64", "out/sub/b.d64", "out/z.d64"}) {
        if (output == c.link || output.rfind(c.link + "/", 0) == 0) continue;  // outside
        const bool refused = failing && "tree/" + output.substr(4) == c.failed;
        if (refused) {
            EXPECT_FALSE(path_exists(dir.file(output))) << output;
        } else {
            EXPECT_EQ(read_bytes(dir.file(output)), AFTER) << output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, IntoLinkEndToEnd,
    testing::Values(IntoLinkCase{"FolderOnTheWay", "out/sub", "../outside", false,
                                 "tree/sub/b.d64"},
                    IntoLinkCase{"OutputToAFile", "out/a.d64", "../outside/a.d64", true,
                                 "tree/a.d64"},
                    IntoLinkCase{"OutputToNothing", "out/a.d64", "../outside/new.d64", false,
                                 "tree/a.d64"},
                    IntoLinkCase{"GivenFolderIsFollowed", "given", "out", false, ""}),
    [](const testing::TestParamInfo<IntoLinkCase>& info) { return std::string(info.param.name); });

}  // namespace
