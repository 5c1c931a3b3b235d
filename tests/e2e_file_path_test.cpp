// The file path under attack: what was checked must be what is read, replaced or refused, when
// another process changes the names in between. The windows between a check and its use are
// widened with strace's delays, so that each case lands where it is meant to; the racing cases
// run a few times here and many times from tools/race.sh (NAMSWAP_RACE_RUNS).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "expected_texts.hpp"
#include "image/dir_entry.hpp"
#include "rewrite/rules.hpp"
#include "test_image.hpp"
#include "tool_runner.hpp"

namespace {

const char* const POSIX_ONLY =
    "needs strace, links, folder descriptors and other processes acting on the tool's files; "
    "a launched build runs under another system's rules";
const char* const NEEDS_STRACE = "needs strace, to widen the windows and inject the faults";
const char* const NEEDS_ROOT_FOR_PROC =
    "needs root, for a mount namespace without /proc and a throwaway user, and a build without "
    "the sanitizers, which need /proc";

// The calls that give a new file its name.
const std::vector<std::string> NAMING = {"link", "linkat", "rename", "renameat", "renameat2"};
// The calls that read a file's bytes.
const std::vector<std::string> READING = {"read",    "pread64",         "readv",    "preadv",
                                          "preadv2", "copy_file_range", "sendfile", "splice"};

using Clock = std::chrono::steady_clock;


std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
    return text;
}

// A source whose one entry opens with the Koala mark, so that "-fromkoala" changes one byte.
Bytes koala_source()
{
    Bytes image = formatted_image();
    set_entry(image, 18, 1, 0, PRG, Bytes{KOALA_MARK, 'P', 'I', 'C'});
    return image;
}

Bytes rewritten_source()
{
    Bytes image = koala_source();
    image[offset_of(18, 1) + NAME_OFFSET] = DEFAULT_KOALA_ALT;
    return image;
}

// Bytes that no run writes: an older image, and a small file that is no image at all.
Bytes old_destination() { return Bytes(D64_SIZE, 0x55); }
Bytes other_text()
{
    return Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'};
}

std::string read_text(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool is_link(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string link_target(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::read_symlink(path, ignored).string();
}


// Words that run the rest under strace, its log in log; options select and inject.
std::vector<std::string> strace_words(const std::string& log,
                                      const std::vector<std::string>& options)
{
    std::vector<std::string> words = {"strace", "-f", "-qq", "-e", "signal=none", "-o", log};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back("--");
    return words;
}

// A new mount namespace whose /proc is an empty folder, so that a file without a name cannot be
// given one through it; then the tool as the throwaway user when the tests run as root.
std::vector<std::string> without_proc_words(const TempDir& dir)
{
    ToolCall unprivileged;
    EXPECT_TRUE(run_unprivileged(dir, &unprivileged));
    std::vector<std::string> words = {"unshare", "--mount", "/bin/sh", "-c",
                                      "mount -t tmpfs none /proc && exec \"$@\"", "sh"};
    words.insert(words.end(), unprivileged.wrapper.begin(), unprivileged.wrapper.end());
    return words;
}

std::vector<std::string> then(std::vector<std::string> first, const std::vector<std::string>& rest)
{
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// The name of the call a line of a log written with -f stands for, and where its arguments
// open. strace pads the process number to five columns: "123   linkat(", "12345 linkat(".
bool call_name(const std::string& line, std::string* name, std::size_t* paren)
{
    const std::size_t blank = line.find(' ');
    const std::size_t start = line.find_first_not_of(' ', blank);
    *paren = line.find('(');
    if (start == std::string::npos || *paren == std::string::npos || *paren < start) return false;
    *name = line.substr(start, *paren - start);
    return true;
}

// The calls strace has seen begin, of the given names (all when none are given). strace writes
// a call's name when it enters it, before any delay, so a call counted here has not run yet.
int entries(const std::string& log, const std::vector<std::string>& names)
{
    std::istringstream lines(read_text(log));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        std::string name;
        std::size_t paren = 0;
        if (!call_name(line, &name, &paren)) continue;
        if (names.empty() || std::find(names.begin(), names.end(), name) != names.end()) ++count;
    }
    return count;
}

// Without waiting for it, and leaving it to be waited for.
bool has_ended(int pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Waits until strace has seen count calls of the names begin; false when the tool ended first
// or ten seconds passed.
bool wait_for_entries(const std::string& log, const std::vector<std::string>& names, int count,
                      int pid)
{
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
    while (entries(log, names) < count) {
        if (has_ended(pid) || Clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Puts what is under from in the place of to, in one step, as an attacker would.
void rename_over(const std::string& from, const std::string& to)
{
    EXPECT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}


// Whether the tool's user is the throwaway user in a namespace without /proc; such a run that
// could not make its namespace here is skipped.
bool namespace_refused(const ToolResult& result)
{
    return result.status != 0 && result.err.find("unshare:") != std::string::npos;
}

// ---- A destination check that fails -------------------------------------------------------

struct CheckFailureCase {
    const char* label;
    const char* error;  // as strace names it
    std::string reason;
};

void PrintTo(const CheckFailureCase& c, std::ostream* os) { *os << c.label; }

class DestinationCheckFailureEndToEnd : public testing::TestWithParam<CheckFailureCase> {};

// Only "nothing there" means nothing is there: any other failure to look at an existing
// destination stops the run before the question, and the file stays as it was.
TEST_P(DestinationCheckFailureEndToEnd, StopsBeforeTheQuestion)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    const CheckFailureCase& c = GetParam();
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("in.d64"), koala_source());
    write_bytes(dir.file("out.d64"), old_destination());
    const std::vector<std::string> names_before = list_folder(dir.path);

    ToolCall call{{"-fromkoala", "in.d64", "out.d64"}, "y", dir.path, {}};
    call.wrapper = strace_words(logs.file("log"),
                                {"-P", "out.d64", "-e", "trace=stat,lstat,newfstatat,statx", "-e",
                                 "inject=stat,lstat,newfstatat,statx:error=" +
                                     std::string(c.error) + ":when=1"});
    const ToolResult result = run_tool(call);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(tool_lines(result.err),
              expected_cannot_check_destination("out.d64", c.reason) + "\n");
    EXPECT_EQ(result.out, "") << "asked or wrote before the destination was known";
    EXPECT_EQ(read_bytes(dir.file("out.d64")), old_destination());
    EXPECT_EQ(list_folder(dir.path), names_before);
}

INSTANTIATE_TEST_SUITE_P(Errors, DestinationCheckFailureEndToEnd,
                         testing::Values(CheckFailureCase{"IoError", "EIO", IO_ERROR},
                                         CheckFailureCase{"PermissionDenied", "EACCES",
                                                          PERMISSION_DENIED},
                                         CheckFailureCase{"Overflow", "EOVERFLOW",
                                                          VALUE_TOO_LARGE}),
                         [](const testing::TestParamInfo<CheckFailureCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- A destination that turns up or is swapped while the image is written ------------------

// What another process puts under the destination's name, beside the test's files.
enum class Planted { file, link_to_file, dangling_link };

const char* planted_label(Planted planted)
{
    switch (planted) {
    case Planted::file:
        return "File";
    case Planted::link_to_file:
        return "LinkToFile";
    default:
        return "DanglingLink";
    }
}

// Makes the planted thing under a name of its own in dir, to be renamed over the destination
// in one step; returns that name. A link points to "victim.txt", made here when it must exist.
std::string plant(const TempDir& dir, Planted planted)
{
    const std::string name = dir.file("planted.tmp");
    if (planted == Planted::file) {
        write_bytes(name, other_text());
    } else {
        if (planted == Planted::link_to_file) write_bytes(dir.file("victim.txt"), other_text());
        EXPECT_EQ(symlink("victim.txt", name.c_str()), 0);
    }
    return name;
}

// The planted thing must be under the destination's name as it was made, its target untouched,
// and the folder must hold only what the test made.
void expect_left_alone(const TempDir& dir, Planted planted, std::vector<std::string> names)
{
    const std::string dest = dir.file("out.d64");
    names.push_back("out.d64");
    if (planted == Planted::file) {
        EXPECT_FALSE(is_link(dest));
        EXPECT_EQ(read_bytes(dest), other_text()) << "the planted file was replaced";
    } else {
        EXPECT_TRUE(is_link(dest)) << "the planted link was replaced";
        EXPECT_EQ(link_target(dest), "victim.txt");
        if (planted == Planted::link_to_file) {
            names.push_back("victim.txt");
            EXPECT_EQ(read_bytes(dir.file("victim.txt")), other_text())
                << "written through the link";
        } else {
            EXPECT_FALSE(path_exists(dir.file("victim.txt")))
                << "made a file where the link points";
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_folder(dir.path), names);
    EXPECT_EQ(temporary_files(dir.path), std::vector<std::string>{});
}

struct PlantCase {
    Planted planted;
    bool without_proc;
};

void PrintTo(const PlantCase& c, std::ostream* os)
{
    *os << planted_label(c.planted) << (c.without_proc ? " without /proc" : "");
}

std::string plant_case_name(const testing::TestParamInfo<PlantCase>& info)
{
    return std::string(planted_label(info.param.planted)) +
           (info.param.without_proc ? "WithoutProc" : "");
}

const std::vector<PlantCase> PLANT_CASES = {
    {Planted::file, false},         {Planted::link_to_file, false}, {Planted::dangling_link, false},
    {Planted::file, true},          {Planted::link_to_file, true},  {Planted::dangling_link, true},
};

// Starts "-fromkoala in.d64 out.d64" under strace with every naming call held back for a while,
// and returns once the first has begun; then the names are the test's to change.
struct HeldRun {
    RunningTool tool;
    bool held = false;  // the tool reached a naming call
};

HeldRun start_held(const TempDir& dir, const TempDir& logs, bool without_proc,
                   const std::optional<std::string>& input,
                   const std::vector<std::string>& args = {"-fromkoala", "in.d64", "out.d64"})
{
    ToolCall call{args, input, dir.path, {}};
    call.wrapper = strace_words(logs.file("log"), {"-e", "trace=" + joined(NAMING), "-e",
                                                   "inject=" + joined(NAMING) +
                                                       ":delay_enter=300ms"});
    if (without_proc) call.wrapper = then(call.wrapper, without_proc_words(dir));
    HeldRun run;
    run.tool = start_tool(call);
    run.held = wait_for_entries(logs.file("log"), NAMING, 1, run.tool.pid);
    return run;
}

class AppearingDestinationEndToEnd : public testing::TestWithParam<PlantCase> {};

// Nothing was there when the tool looked, so there was nothing to ask about; what turns up
// before the new image takes the name is another program's, and is neither replaced nor
// written through.
TEST_P(AppearingDestinationEndToEnd, IsLeftAlone)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    const PlantCase& c = GetParam();
    if (c.without_proc && !can_hide_proc()) GTEST_SKIP() << NEEDS_ROOT_FOR_PROC;
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("in.d64"), koala_source());
    const std::string planted = plant(dir, c.planted);

    HeldRun run = start_held(dir, logs, c.without_proc, std::nullopt);
    if (run.held) rename_over(planted, dir.file("out.d64"));
    const ToolResult result = finish_tool(&run.tool);
    if (c.without_proc && namespace_refused(result)) GTEST_SKIP() << result.err;
    ASSERT_TRUE(run.held) << "the tool gave no file a name: " << result.err;

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(tool_lines(result.err), expected_destination_appeared("out.d64") + "\n");
    expect_left_alone(dir, c.planted, {"in.d64"});
    EXPECT_EQ(read_bytes(dir.file("in.d64")), koala_source());
}

INSTANTIATE_TEST_SUITE_P(Plants, AppearingDestinationEndToEnd, testing::ValuesIn(PLANT_CASES),
                         plant_case_name);

class SwappedDestinationEndToEnd : public testing::TestWithParam<PlantCase> {};

// The question was about the file that was there; a file or link put in its place before the
// new image takes the name is not that file, and is left as it is.
TEST_P(SwappedDestinationEndToEnd, WhileTheImageIsWritten)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    const PlantCase& c = GetParam();
    if (c.without_proc && !can_hide_proc()) GTEST_SKIP() << NEEDS_ROOT_FOR_PROC;
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("in.d64"), koala_source());
    write_bytes(dir.file("out.d64"), old_destination());
    const std::string planted = plant(dir, c.planted);

    HeldRun run = start_held(dir, logs, c.without_proc, "y");
    if (run.held) rename_over(planted, dir.file("out.d64"));
    const ToolResult result = finish_tool(&run.tool);
    if (c.without_proc && namespace_refused(result)) GTEST_SKIP() << result.err;
    ASSERT_TRUE(run.held) << "the tool gave no file a name: " << result.err;

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(tool_lines(result.err), expected_replaces_image("out.d64") + "\n" +
                                          expected_destination_changed("out.d64") + "\n");
    expect_left_alone(dir, c.planted, {"in.d64"});
}

// The tool waits at the question; meanwhile the destination is swapped, and then the answer
// comes. Standard input is a FIFO that the test writes the answer into when it chooses.
TEST_P(SwappedDestinationEndToEnd, WhileTheQuestionWaits)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const PlantCase& c = GetParam();
    if (c.without_proc && !can_hide_proc()) GTEST_SKIP() << NEEDS_ROOT_FOR_PROC;
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("in.d64"), koala_source());
    write_bytes(dir.file("out.d64"), old_destination());
    const std::string planted = plant(dir, c.planted);
    const std::string answer = logs.file("answer");
    ASSERT_EQ(mkfifo(answer.c_str(), 0666), 0);
    ASSERT_EQ(chmod(logs.path.c_str(), 0755), 0);

    ToolCall call{{"-fromkoala", "in.d64", "out.d64"}, std::nullopt, dir.path, {}};
    call.wrapper = {"/bin/sh", "-c", "exec \"$@\" <'" + answer + "'", "sh"};
    // setpriv last, so that the throwaway user's first exec is the tool's, by its path as root
    // found it: a shell of that user could not reach a build under a private folder.
    if (c.without_proc) call.wrapper = then(call.wrapper, without_proc_words(dir));
    RunningTool tool = start_tool(call);
    // The shell opens the FIFO for the tool; until then there is no reader to write to.
    int writer = -1;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
    while (writer < 0 && !has_ended(tool.pid) && Clock::now() < give_up) {
        writer = open(answer.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Every wrapper word hands its process on, so the tool's process is the one started; it
    // asks when it waits in a read of its standard input.
    const std::string proc = "/proc/" + std::to_string(tool.pid);
    const std::string waiting = std::to_string(SYS_read) + " 0x0 ";
    bool asked = false;
    while (writer >= 0 && !asked && !has_ended(tool.pid) && Clock::now() < give_up) {
        asked = std::filesystem::path(link_target(proc + "/exe")).filename() ==
                    std::filesystem::path(tool_binary()).filename() &&
                read_text(proc + "/syscall").rfind(waiting, 0) == 0;
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (asked) rename_over(planted, dir.file("out.d64"));
    if (writer >= 0) {
        EXPECT_EQ(write(writer, "y", 1), 1);
        close(writer);
    }
    const ToolResult result = finish_tool(&tool);
    if (c.without_proc && namespace_refused(result)) GTEST_SKIP() << result.err;
    ASSERT_TRUE(asked) << "the tool asked no question: " << result.err;

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, expected_replaces_image("out.d64") + "\n" +
                              expected_destination_changed("out.d64") + "\n");
    expect_left_alone(dir, c.planted, {"in.d64"});
}

INSTANTIATE_TEST_SUITE_P(Plants, SwappedDestinationEndToEnd, testing::ValuesIn(PLANT_CASES),
                         plant_case_name);

// ---- A source swapped between its check and its read --------------------------------------

enum class SwappedSource { fifo, link_to_device };

struct SourceSwapCase {
    SwappedSource swapped;
    int at_call;  // the swap comes while the tool's call number at_call on the source waits
};

void PrintTo(const SourceSwapCase& c, std::ostream* os)
{
    *os << (c.swapped == SwappedSource::fifo ? "FIFO" : "link to a device") << " at call "
        << c.at_call;
}

class SwappedSourceEndToEnd : public testing::TestWithParam<SourceSwapCase> {};

// The source is s/in.d64. The swap exchanges the folder s with a folder e that holds a FIFO or
// a link to a device under the same name, in one step, so that the file the tool may already
// hold is not touched. Wherever the swap lands among the tool's calls on the source, the tool
// either read the file it checked, or refuses what is there now: it never waits on a FIFO and
// never reads a device.
TEST_P(SwappedSourceEndToEnd, IsReadAsCheckedOrRefused)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    const SourceSwapCase& c = GetParam();
    TempDir dir;
    TempDir logs;
    std::filesystem::create_directory(dir.file("s"));
    std::filesystem::create_directory(dir.file("e"));
    write_bytes(dir.file("s/in.d64"), koala_source());
    if (c.swapped == SwappedSource::fifo) {
        ASSERT_EQ(mkfifo(dir.file("e/in.d64").c_str(), 0644), 0);
    } else {
        ASSERT_EQ(symlink("/dev/zero", dir.file("e/in.d64").c_str()), 0);
    }

    ToolCall call{{"-fromkoala", "s/in.d64", "out.d64"}, std::nullopt, dir.path, {}};
    call.timeout_ms = 5000;
    call.wrapper = strace_words(logs.file("log"), {"-P", "s/in.d64", "-e", "trace=all", "-e",
                                                   "inject=all:delay_enter=40ms"});
    RunningTool tool = start_tool(call);
    const bool swapped = wait_for_entries(logs.file("log"), {}, c.at_call, tool.pid);
    if (swapped) {
        EXPECT_EQ(renameat2(AT_FDCWD, dir.file("s").c_str(), AT_FDCWD, dir.file("e").c_str(),
                            RENAME_EXCHANGE),
                  0);
    }
    const ToolResult result = finish_tool(&tool);
    // A tool left waiting on the FIFO is let go, so that it ends.
    for (const char* fifo : {"s/in.d64", "e/in.d64"}) {
        const int writer = open(dir.file(fifo).c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
    }

    EXPECT_NE(result.status, -1) << "the tool hung on what was swapped in";
    if (result.status == 0) {
        EXPECT_EQ(tool_lines(result.err), "");
        EXPECT_EQ(read_bytes(dir.file("out.d64")), rewritten_source());
    } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(tool_lines(result.err), expected_not_regular("s/in.d64") + "\n");
        EXPECT_FALSE(path_exists(dir.file("out.d64")));
    }
    EXPECT_EQ(temporary_files(dir.path), std::vector<std::string>{});
}

std::vector<SourceSwapCase> source_swap_cases()
{
    std::vector<SourceSwapCase> cases;
    for (const SwappedSource swapped : {SwappedSource::fifo, SwappedSource::link_to_device}) {
        for (int at_call = 1; at_call <= 8; ++at_call) cases.push_back({swapped, at_call});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Moments, SwappedSourceEndToEnd, testing::ValuesIn(source_swap_cases()),
                         [](const testing::TestParamInfo<SourceSwapCase>& info) {
                             return std::string(info.param.swapped == SwappedSource::fifo
                                                    ? "Fifo"
                                                    : "LinkToDevice") +
                                    "AtCall" + std::to_string(info.param.at_call);
                         });

// ---- Failures while reading and saving ----------------------------------------------------

struct FolderFlushCase {
    const char* label;
    const char* error;  // as strace names it
    std::string reason;  // empty: the folder cannot be flushed there, which is no failure
};

void PrintTo(const FolderFlushCase& c, std::ostream* os) { *os << c.label; }

struct FlushDestination {
    const char* label;
    const char* dest;  // "in.d64" is the source itself
    bool exists;       // an older image is there first
};

class FolderFlushEndToEnd
    : public testing::TestWithParam<std::tuple<FolderFlushCase, FlushDestination>> {};

// The image has its name once the rename is done; only the folder's flush, which makes that
// name last, failed, and the words say just that.
TEST_P(FolderFlushEndToEnd, FailureIsTold)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    const auto& [c, d] = GetParam();
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("in.d64"), koala_source());
    if (d.exists) write_bytes(dir.file(d.dest), old_destination());
    const std::string folder = std::filesystem::canonical(dir.path).string();

    ToolCall call{{"-fromkoala", "in.d64", d.dest}, "y", dir.path, {}};
    call.wrapper = strace_words(logs.file("log"), {"-P", folder, "-e", "trace=fsync,fdatasync",
                                                   "-e",
                                                   "inject=fsync,fdatasync:error=" +
                                                       std::string(c.error)});
    const ToolResult result = run_tool(call);

    ASSERT_GE(entries(logs.file("log"), {"fsync", "fdatasync"}), 1) << "the folder was not flushed";
    // An older image given as the destination is warned of before the question.
    const std::string warned = d.exists ? expected_replaces_image(d.dest) + "\n" : "";
    if (c.reason.empty()) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(tool_lines(result.err), warned);
    } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(tool_lines(result.err),
                  warned + expected_folder_not_flushed(d.dest, c.reason) + "\n");
    }
    EXPECT_EQ(read_bytes(dir.file(d.dest)), rewritten_source());
    EXPECT_EQ(temporary_files(dir.path), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FolderFlushEndToEnd,
    testing::Combine(testing::Values(FolderFlushCase{"IoError", "EIO", IO_ERROR},
                                     FolderFlushCase{"NoSpace", "ENOSPC", NO_SPACE},
                                     FolderFlushCase{"NotSupported", "EOPNOTSUPP", ""},
                                     FolderFlushCase{"Invalid", "EINVAL", ""}),
                     testing::Values(FlushDestination{"NewFile", "out.d64", false},
                                     FlushDestination{"OlderImage", "out.d64", true},
                                     FlushDestination{"SourceItself", "in.d64", false})),
    [](const testing::TestParamInfo<std::tuple<FolderFlushCase, FlushDestination>>& info) {
        return std::string(std::get<0>(info.param).label) + "Into" +
               std::get<1>(info.param).label;
    });

// A source whose directory goes on past the directory track, so that whichever way the tool
// reads it, one read of the source comes after another; the entry there opens with the Koala
// mark.
Bytes source_with_far_directory()
{
    Bytes image = formatted_image();
    set_link(image, 18, 1, 17, 0);
    set_link(image, 17, 0, 0, 255);
    set_entry(image, 17, 0, 0, PRG, Bytes{KOALA_MARK, 'F', 'A', 'R'});
    return image;
}

// A read that fails is told with its own reason, not as a change of the source: a listing
// reads the directory track first and the sector on track 17 after it. (A run copies the
// source in one call; a failure of that is ReasonEndToEnd's.)
TEST(SourceReadEndToEnd, LaterReadThatFailsGivesItsReason)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("in.d64"), source_with_far_directory());
    ToolCall call{{"-fromkoala", "-list", "in.d64"}, std::nullopt, dir.path, {}};
    call.wrapper = strace_words(logs.file("log"), {"-P", "in.d64", "-e", "trace=" + joined(READING),
                                                   "-e",
                                                   "inject=" + joined(READING) +
                                                       ":error=EIO:when=2+"});
    const ToolResult result = run_tool(call);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(tool_lines(result.err), expected_source_read_error("in.d64", IO_ERROR) + "\n");
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"in.d64"});
}

// Another process rewrites the source in place while the tool's first read of it waits: same
// size, other bytes, and a modification time set far from now, so that the change shows
// whatever the file system's clock granularity.
TEST(SourceReadEndToEnd, SameSizeRewriteDuringTheReadIsTold)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("in.d64"), koala_source());
    ToolCall call{{"-fromkoala", "in.d64", "out.d64"}, std::nullopt, dir.path, {}};
    call.wrapper = strace_words(logs.file("log"), {"-P", "in.d64", "-e", "trace=" + joined(READING),
                                                   "-e",
                                                   "inject=" + joined(READING) +
                                                       ":delay_enter=300ms"});
    RunningTool tool = start_tool(call);
    const bool held = wait_for_entries(logs.file("log"), READING, 1, tool.pid);
    Bytes rewritten = koala_source();
    rewritten[offset_of(18, 1) + NAME_OFFSET + 1] = 'X';
    if (held) {
        const int fd = open(dir.file("in.d64").c_str(), O_WRONLY);
        EXPECT_GE(fd, 0);
        const std::size_t at = offset_of(18, 1) + NAME_OFFSET + 1;
        EXPECT_EQ(pwrite(fd, &rewritten[at], 1, static_cast<off_t>(at)), 1);
        const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
        EXPECT_EQ(futimens(fd, times), 0);
        close(fd);
    }
    const ToolResult result = finish_tool(&tool);
    ASSERT_TRUE(held) << "the tool read nothing of the source: " << result.err;

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(tool_lines(result.err), expected_source_changed("in.d64") + "\n");
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"in.d64"});
    EXPECT_EQ(read_bytes(dir.file("in.d64")), rewritten);
}

// ---- Two runs on one image at once --------------------------------------------------------

// One entry for each rule: a Koala mark for -fromkoala, a vertical-line code for -nice.
Bytes two_rule_image()
{
    Bytes image = formatted_image();
    set_entry(image, 18, 1, 0, PRG, Bytes{KOALA_MARK, 'P', 'I', 'C'});
    set_entry(image, 18, 1, 1, PRG, Bytes{0x62, 'B', 'A', 'R'});
    return image;
}

Bytes both_rules_applied()
{
    Bytes image = two_rule_image();
    image[offset_of(18, 1) + NAME_OFFSET] = DEFAULT_KOALA_ALT;
    image[offset_of(18, 1) + ENTRY_SIZE + NAME_OFFSET] = 0xDD;
    return image;
}

struct ParallelCase {
    const char* label;
    const char* held_rule;   // the run held back at its naming call
    const char* other_rule;  // the run started meanwhile
};

void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.label; }

class ParallelInPlaceEndToEnd : public testing::TestWithParam<ParallelCase> {};

// The second run starts while the first is about to put its image in place, so it finds the
// image locked and waits for it; the image ends with both rules applied.
TEST_P(ParallelInPlaceEndToEnd, KeepsBothRuns)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    const ParallelCase& c = GetParam();
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("img.d64"), two_rule_image());

    HeldRun held = start_held(dir, logs, false, "y", {c.held_rule, "img.d64", "img.d64"});
    const ToolResult other = run_tool({{c.other_rule, "img.d64", "img.d64"}, "y", dir.path, {}});
    const ToolResult first = finish_tool(&held.tool);
    ASSERT_TRUE(held.held) << "the first run gave no file a name: " << first.err;

    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(tool_lines(first.err), "");
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.err, expected_waiting_for_lock("img.d64", 30) + "\n");
    EXPECT_EQ(read_bytes(dir.file("img.d64")), both_rules_applied()) << "a run's change was lost";
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"img.d64"});
}

INSTANTIATE_TEST_SUITE_P(Orders, ParallelInPlaceEndToEnd,
                         testing::Values(ParallelCase{"NiceHeld", "-nice", "-fromkoala"},
                                         ParallelCase{"FromKoalaHeld", "-fromkoala", "-nice"}),
                         [](const testing::TestParamInfo<ParallelCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- Long paths and sticky folders --------------------------------------------------------

// Folders made and read relative to each other, as the whole path is longer than a system call
// takes.
struct DeepFolder {
    std::vector<std::string> names;  // from the test's folder down
    std::string relative() const
    {
        std::string path;
        for (const std::string& name : names) path += name + "/";
        return path;
    }
};

int open_deep(const TempDir& dir, const DeepFolder& deep, bool make)
{
    int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    for (const std::string& name : deep.names) {
        if (make) mkdirat(fd, name.c_str(), 0755);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        if (fd < 0) break;
    }
    return fd;
}

Bytes read_at(int folder, const char* name)
{
    Bytes bytes;
    const int fd = openat(folder, name, O_RDONLY);
    if (fd < 0) return bytes;
    std::uint8_t buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    close(fd);
    return bytes;
}

std::vector<std::string> names_at(int folder)
{
    std::vector<std::string> names;
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// Empties and removes the deep folders from the bottom up, which the test folder's own
// clean-up cannot reach by whole paths.
void remove_deep(const TempDir& dir, const DeepFolder& deep)
{
    for (std::size_t depth = deep.names.size(); depth > 0; --depth) {
        DeepFolder parent;
        parent.names.assign(deep.names.begin(), deep.names.begin() + depth - 1);
        const int fd = open_deep(dir, parent, false);
        const int inner = openat(fd, deep.names[depth - 1].c_str(), O_RDONLY | O_DIRECTORY);
        for (const std::string& name : names_at(inner)) unlinkat(inner, name.c_str(), 0);
        close(inner);
        unlinkat(fd, deep.names[depth - 1].c_str(), AT_REMOVEDIR);
        close(fd);
    }
}

// The destination's path is 4,094 bytes, the longest a system call takes; a temporary name
// beside it is longer. The older image there is replaced as any other.
TEST(LongPathEndToEnd, ExistingDestinationIsReplaced)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    DeepFolder deep;
    for (int i = 0; i < 16; ++i) deep.names.push_back(std::string(250, static_cast<char>('a' + i)));
    deep.names.push_back(std::string(70, 'z'));
    const std::string dest = deep.relative() + "out.d64";
    ASSERT_EQ(dest.size(), 4094u);
    int folder = open_deep(dir, deep, true);
    ASSERT_GE(folder, 0);
    const int fd = openat(folder, "out.d64", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    const Bytes old = old_destination();
    EXPECT_EQ(write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
    close(fd);

    const ToolResult result = run_tool({{"-fromkoala", "in.d64", dest}, "y", dir.path, {}});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, expected_replaces_image(dest) + "\n");
    EXPECT_EQ(result.out, expected_overwritten() + expected_progress("."));
    EXPECT_EQ(read_at(folder, "out.d64"), rewritten_source());
    EXPECT_EQ(names_at(folder), std::vector<std::string>{"out.d64"});
    close(folder);
    remove_deep(dir, deep);
}

// A sticky folder lets only a file's owner (or the folder's) rename over it, even where others
// may write it. The kernel would refuse the replace; the tool says why before it asks.
TEST(StickyFolderEndToEnd, FileOfAnotherUserIsRefusedBeforeTheQuestion)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!running_as_root()) GTEST_SKIP() << "needs root, to give the file to another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    write_bytes(dir.file("in.d64"), koala_source());
    ASSERT_EQ(chmod(dir.file("in.d64").c_str(), 0644), 0);
    std::filesystem::create_directory(dir.file("tmp"));
    ASSERT_EQ(chmod(dir.file("tmp").c_str(), 01777), 0);
    write_bytes(dir.file("tmp/out.d64"), old_destination());
    ASSERT_EQ(chown(dir.file("tmp/out.d64").c_str(), THROWAWAY_UID, THROWAWAY_GID), 0);
    ASSERT_EQ(chmod(dir.file("tmp/out.d64").c_str(), 0666), 0);

    // The tool runs as a second throwaway user, who owns neither the file nor the folder.
    ToolCall call{{"-fromkoala", "in.d64", "tmp/out.d64"}, "y", dir.path, {}};
    call.wrapper = {"setpriv", "--reuid=" + std::to_string(THROWAWAY_UID + 1),
                    "--regid=" + std::to_string(THROWAWAY_GID + 1), "--clear-groups", "--"};
    const ToolResult result = run_tool(call);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, expected_sticky_destination("tmp/out.d64") + "\n");
    EXPECT_EQ(result.out, "") << "the question was asked";
    EXPECT_EQ(read_bytes(dir.file("tmp/out.d64")), old_destination());
    EXPECT_EQ(list_folder(dir.file("tmp")), std::vector<std::string>{"out.d64"});
}

// ---- Without /proc, as a user -------------------------------------------------------------

struct PlainRunCase {
    const char* label;
    const char* dest;  // "in.d64" is the source itself
    bool exists;       // an older image is there first
};

void PrintTo(const PlainRunCase& c, std::ostream* os) { *os << c.label; }

const std::vector<PlainRunCase> PLAIN_RUNS = {{"NewFile", "out.d64", false},
                                              {"OlderImage", "out.d64", true},
                                              {"SourceItself", "in.d64", false}};

std::string plain_run_name(const testing::TestParamInfo<PlainRunCase>& info)
{
    return info.param.label;
}

class WithoutProcEndToEnd : public testing::TestWithParam<PlainRunCase> {};

// Where a file without a name cannot be given one through /proc, and the user lacks the
// capability to link it by its descriptor, the save still works.
TEST_P(WithoutProcEndToEnd, SavesAsAUser)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!can_hide_proc()) GTEST_SKIP() << NEEDS_ROOT_FOR_PROC;
    const PlainRunCase& c = GetParam();
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    if (c.exists) write_bytes(dir.file(c.dest), old_destination());
    const bool asked = c.exists || std::string(c.dest) == "in.d64";
    ToolCall call{{"-fromkoala", "in.d64", c.dest}, "y", dir.path, {}};
    call.wrapper = without_proc_words(dir);
    const ToolResult result = run_tool(call);
    if (namespace_refused(result)) GTEST_SKIP() << result.err;

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, c.exists ? expected_replaces_image(c.dest) + "\n" : "");
    EXPECT_EQ(result.out, (asked ? expected_overwritten() : "") + expected_progress("."));
    EXPECT_EQ(read_bytes(dir.file(c.dest)), rewritten_source());
    EXPECT_EQ(temporary_files(dir.path), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Runs, WithoutProcEndToEnd, testing::ValuesIn(PLAIN_RUNS), plain_run_name);

// A file system with no links at all and no rename that refuses to replace (vfat, some network
// ones), made so by strace: a new destination is then made under its own name with O_EXCL and
// written in place, and the temporary file goes.
TEST(NoLinksEndToEnd, NewDestinationWrittenInPlace)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    if (!can_hide_proc()) GTEST_SKIP() << NEEDS_ROOT_FOR_PROC;
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("in.d64"), koala_source());
    ToolCall call{{"-fromkoala", "in.d64", "out.d64"}, std::nullopt, dir.path, {}};
    call.wrapper = then(strace_words(logs.file("log"), {"-e", "inject=renameat2:error=EINVAL", "-e",
                                                        "inject=link,linkat:error=EPERM"}),
                        without_proc_words(dir));
    const ToolResult result = run_tool(call);
    if (namespace_refused(result)) GTEST_SKIP() << result.err;

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected_progress("."));
    EXPECT_EQ(read_bytes(dir.file("out.d64")), rewritten_source());
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64", "out.d64"}));
}

// ---- Flushed before named -----------------------------------------------------------------

// One call of an strace log written with -y: its name, its arguments' text and its result.
struct TracedCall {
    std::string name;
    std::vector<std::string> paths;  // of its descriptors, in order ("<...>" of -y)
    long result = -1;
};

std::vector<TracedCall> traced_calls(const std::string& log)
{
    std::vector<TracedCall> calls;
    std::istringstream lines(read_text(log));
    std::string line;
    while (std::getline(lines, line)) {
        TracedCall call;
        std::size_t paren = 0;
        const std::size_t equals = line.rfind(" = ");
        if (!call_name(line, &call.name, &paren) || equals == std::string::npos) continue;
        call.result = std::strtol(line.c_str() + equals + 3, nullptr, 10);
        for (std::size_t at = line.find('<', paren); at != std::string::npos && at < equals;
             at = line.find('<', at + 1)) {
            const std::size_t end = line.find('>', at);
            if (end == std::string::npos || end > equals) break;
            call.paths.push_back(line.substr(at + 1, end - at - 1));
            at = end;
        }
        calls.push_back(call);
    }
    return calls;
}

class FlushBeforeNameEndToEnd : public testing::TestWithParam<std::tuple<PlainRunCase, bool>> {};

// Every file the tool writes in the folder is flushed to disk after its last write and before
// any name is given, and the folder is flushed after the last name is given: a crash at any
// point leaves the old image or the whole new one.
TEST_P(FlushBeforeNameEndToEnd, EveryFileBeforeItsName)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    const auto& [c, without_proc] = GetParam();
    if (without_proc && !can_hide_proc()) GTEST_SKIP() << NEEDS_ROOT_FOR_PROC;
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("in.d64"), koala_source());
    if (c.exists) write_bytes(dir.file(c.dest), old_destination());
    const std::string folder = std::filesystem::canonical(dir.path).string();

    ToolCall call{{"-fromkoala", "in.d64", c.dest}, "y", dir.path, {}};
    call.wrapper = strace_words(
        logs.file("log"),
        {"-y", "-e",
         "trace=fsync,fdatasync,linkat,renameat,renameat2,rename,link,write,pwrite64,writev,"
         "pwritev,pwritev2,copy_file_range,ioctl,fallocate,ftruncate"});
    if (without_proc) call.wrapper = then(call.wrapper, without_proc_words(dir));
    const ToolResult result = run_tool(call);
    if (without_proc && namespace_refused(result)) GTEST_SKIP() << result.err;
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(read_bytes(dir.file(c.dest)), rewritten_source());

    const auto in_folder = [&](const std::string& path) {
        return path.compare(0, folder.size() + 1, folder + "/") == 0;
    };
    std::vector<std::string> unflushed;  // files in the folder written since their last flush
    int names_given = 0;
    bool folder_flushed_since = false;
    for (const TracedCall& traced : traced_calls(logs.file("log"))) {
        const bool flush = traced.name == "fsync" || traced.name == "fdatasync";
        const bool naming =
            std::find(NAMING.begin(), NAMING.end(), traced.name) != NAMING.end();
        if (naming) {
            if (traced.result != 0) continue;
            ++names_given;
            folder_flushed_since = false;
            EXPECT_EQ(unflushed, std::vector<std::string>{})
                << traced.name << " gave a name while these were not flushed";
        } else if (flush && !traced.paths.empty()) {
            if (traced.paths[0] == folder) folder_flushed_since = traced.result == 0;
            unflushed.erase(std::remove(unflushed.begin(), unflushed.end(), traced.paths[0]),
                            unflushed.end());
        } else if (!flush && !traced.paths.empty() && traced.result >= 0) {
            // The file written: a call's first descriptor, copy_file_range's third.
            const std::string& written = traced.name == "copy_file_range" && traced.paths.size() > 1
                                             ? traced.paths[1]
                                             : traced.paths[0];
            const bool writes = traced.name != "ioctl" || traced.paths.size() > 1;
            if (writes && in_folder(written) &&
                std::find(unflushed.begin(), unflushed.end(), written) == unflushed.end()) {
                unflushed.push_back(written);
            }
        }
    }
    EXPECT_GE(names_given, 1) << "no file was given its name";
    EXPECT_TRUE(folder_flushed_since) << "the folder was not flushed after the last name";
    EXPECT_EQ(temporary_files(dir.path), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Runs, FlushBeforeNameEndToEnd,
                         testing::Combine(testing::ValuesIn(PLAIN_RUNS), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<PlainRunCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "WithoutProc" : "");
                         });

// ---- Racing processes ---------------------------------------------------------------------

// A few runs here; tools/race.sh sets NAMSWAP_RACE_RUNS for the long count.
int race_runs()
{
    const char* runs = std::getenv("NAMSWAP_RACE_RUNS");
    const int count = runs != nullptr ? std::atoi(runs) : 0;
    return count > 0 ? count : 20;
}

struct RaceCase {
    Planted planted;
    bool without_proc;
};

void PrintTo(const RaceCase& c, std::ostream* os)
{
    *os << planted_label(c.planted) << (c.without_proc ? " without /proc" : "");
}

class RacingDestinationEndToEnd : public testing::TestWithParam<RaceCase> {};

// Another process puts a file or link under the destination's name, without replacing
// anything, at moments spread over a whole run. If it gets the name, what it put there stays,
// and the tool either asked about it (and was told no) or stops with the words; if the tool's
// image got the name first, the image is complete.
TEST_P(RacingDestinationEndToEnd, NeverReplacesWhatAppears)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const RaceCase& c = GetParam();
    if (c.without_proc && !can_hide_proc()) GTEST_SKIP() << NEEDS_ROOT_FOR_PROC;
    const int runs = race_runs();
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    ToolCall call{{"-fromkoala", "in.d64", "out.d64"}, "n", dir.path, {}};
    if (c.without_proc) call.wrapper = without_proc_words(dir);

    const Clock::time_point started = Clock::now();
    const ToolResult whole = run_tool(call);
    const Clock::duration run_length = Clock::now() - started;
    if (c.without_proc && namespace_refused(whole)) GTEST_SKIP() << whole.err;
    ASSERT_EQ(whole.status, 0) << whole.err;
    int won = 0;
    for (int run = 0; run < runs && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " of " + std::to_string(runs));
        std::filesystem::remove(dir.file("out.d64"));
        std::filesystem::remove(dir.file("victim.txt"));
        const std::string planted = plant(dir, c.planted);
        RunningTool tool = start_tool(call);
        // Moments from the start to past the end of a whole run, over and over.
        const Clock::time_point moment = Clock::now() + run_length * (run % 20) / 16;
        while (Clock::now() < moment) {
            // A sleep would overshoot the shorter waits.
        }
        // link and symlink never replace: the name is the test's only if nothing had it.
        const bool got_name = c.planted == Planted::file
                                  ? link(planted.c_str(), dir.file("out.d64").c_str()) == 0
                                  : symlink("victim.txt", dir.file("out.d64").c_str()) == 0;
        std::filesystem::remove(planted);
        const ToolResult result = finish_tool(&tool);
        EXPECT_EQ(temporary_files(dir.path), std::vector<std::string>{});
        if (!got_name) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(read_bytes(dir.file("out.d64")), rewritten_source());
            continue;
        }
        ++won;
        expect_left_alone(dir, c.planted, {"in.d64"});
        if (result.out.find(expected_exists_line()) != std::string::npos) {
            EXPECT_EQ(result.out, expected_aborted()) << "there before the check, and asked about";
            EXPECT_EQ(result.status, 5);
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, expected_destination_appeared("out.d64") + "\n");
        }
    }
    std::printf("%s: the other process got the name in %d of %d runs\n",
                testing::UnitTest::GetInstance()->current_test_info()->name(), won, runs);
}

INSTANTIATE_TEST_SUITE_P(Plants, RacingDestinationEndToEnd,
                         testing::Values(RaceCase{Planted::file, false},
                                         RaceCase{Planted::link_to_file, false},
                                         RaceCase{Planted::file, true},
                                         RaceCase{Planted::link_to_file, true}),
                         [](const testing::TestParamInfo<RaceCase>& info) {
                             return std::string(planted_label(info.param.planted)) +
                                    (info.param.without_proc ? "WithoutProc" : "");
                         });

}  // namespace
