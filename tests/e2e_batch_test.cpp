// Saves made durable together: many copies written, one flush of their file system, and only
// then their names. Driven through namswap_batch_probe (tests/batch_probe.cpp) under strace,
// which shows the order of the calls and injects the flush's failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tool_runner.hpp"

#ifndef NAMSWAP_BATCH_PROBE
#define NAMSWAP_BATCH_PROBE "namswap_batch_probe"
#endif

namespace {

const char* const POSIX_ONLY = "drives the platform layer of this build, not the launched one";
const char* const NEEDS_STRACE = "needs strace, to see the order of the calls and inject faults";
const char* const NEEDS_ROOT =
    "needs root, for a mount namespace without /proc, and a build without the sanitizers, which "
    "need /proc";

// Whether the probe can be run in a mount namespace without /proc.
bool can_hide_proc()
{
#ifdef NAMSWAP_SANITIZED
    return false;
#else
    return running_as_root();
#endif
}

constexpr int COPIES = 40;
constexpr mode_t OLD_MODE = 0640;

// The calls that flush and those that give a file a name.
const std::vector<std::string> FLUSHING = {"syncfs", "fsync", "fdatasync"};
const std::vector<std::string> NAMING = {"link", "linkat", "rename", "renameat", "renameat2"};

bool strace_available() { return std::system("command -v strace >/dev/null 2>&1") == 0; }

std::string quoted(const std::string& word)
{
    std::string text = "'";
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

std::string read_text(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the words through the shell, standard input empty, and collects what they printed.
ProbeRun run_words(const TempDir& logs, const std::vector<std::string>& words)
{
    std::string command;
    for (const std::string& word : words) command += quoted(word) + " ";
    command += "</dev/null >" + quoted(logs.file("out")) + " 2>" + quoted(logs.file("err"));
    ProbeRun run;
    const int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_text(logs.file("out"));
    run.err = read_text(logs.file("err"));
    return run;
}

// LeakSanitizer cannot run under a tracer; the probe's own failures still show by status.
std::vector<std::string> probe_words(const std::string& source, const std::string& folder,
                                     int count)
{
    return {"env", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:exitcode=99",
            NAMSWAP_BATCH_PROBE, source, folder, std::to_string(count)};
}

std::vector<std::string> strace_words(const std::string& log, const std::vector<std::string>& more)
{
    std::vector<std::string> words = {"strace", "-f", "-qq", "-e", "signal=none", "-o", log};
    words.insert(words.end(), more.begin(), more.end());
    words.push_back("--");
    return words;
}

// A mount namespace whose /proc is empty: no file without a name can be named through it, so
// each copy starts under a temporary name.
const std::vector<std::string> WITHOUT_PROC = {"unshare", "--mount", "/bin/sh", "-c",
                                               "mount -t tmpfs none /proc && exec \"$@\"", "sh"};

std::vector<std::string> then(std::vector<std::string> first, const std::vector<std::string>& rest)
{
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// One call of a strace log: its name and the whole line.
struct Call {
    std::string name;
    std::string line;
};

// The calls of a log written with -f, in order; strace pads the process number to five
// columns ("123   linkat(", "12345 linkat(").
std::vector<Call> calls_of(const std::string& log)
{
    std::vector<Call> calls;
    std::istringstream lines(read_text(log));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t blank = line.find(' ');
        const std::size_t start = line.find_first_not_of(' ', blank);
        const std::size_t paren = line.find('(');
        if (start == std::string::npos || paren == std::string::npos || paren < start) continue;
        calls.push_back({line.substr(start, paren - start), line});
    }
    return calls;
}

bool is_one_of(const std::string& name, const std::vector<std::string>& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string copy_name(int index) { return "copy-" + std::to_string(index) + ".bin"; }

Bytes source_bytes()
{
    Bytes bytes(8192);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

Bytes saved_bytes(int index)
{
    Bytes bytes = source_bytes();
    bytes[0] = static_cast<std::uint8_t>(index % 256);
    return bytes;
}

const Bytes OLD_BYTES(300, 'o');

std::vector<std::string> temporary_files(const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& name : list_folder(folder)) {
        if (name.rfind(".namswap-", 0) == 0) found.push_back(name);
    }
    return found;
}

mode_t mode_of(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct BatchCase {
    const char* label;
    bool replacing;     // each copy replaces a file already there
    bool without_proc;  // each copy starts under a temporary name
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.label; }

const BatchCase BATCH_CASES[] = {
    {"NewUnnamed", false, false},
    {"ReplacingUnnamed", true, false},
    {"NewTemporary", false, true},
    {"ReplacingTemporary", true, true},
};

class BatchSaveTest : public testing::TestWithParam<BatchCase> {
protected:
    // A source, a folder of COPIES old files when replacing, and the words that run the probe
    // on them under strace with the options given.
    void SetUp() override
    {
        if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
        if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
        if (GetParam().without_proc && !can_hide_proc()) GTEST_SKIP() << NEEDS_ROOT;
        write_bytes(dir.file("source"), source_bytes());
        folder = dir.file("out");
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        if (!GetParam().replacing) return;
        for (int i = 0; i < COPIES; ++i) {
            write_bytes(folder + "/" + copy_name(i), OLD_BYTES);
            ASSERT_EQ(chmod((folder + "/" + copy_name(i)).c_str(), OLD_MODE), 0);
        }
    }

    std::vector<std::string> traced(const std::vector<std::string>& options)
    {
        std::vector<std::string> words = strace_words(log(), options);
        if (GetParam().without_proc) words = then(words, WITHOUT_PROC);
        return then(words, probe_words(dir.file("source"), folder, COPIES));
    }

    std::string log() const { return logs.file("log"); }

    TempDir dir;
    TempDir logs;
    std::string folder;
};

// One flush of the file system, before any copy takes its name; then the folder, once. Every
// copy is complete under its name, a replaced file's mode kept, and no temporary file is left.
TEST_P(BatchSaveTest, NamesEveryCopyAfterOneFlush)
{
    const ProbeRun run =
        run_words(logs, traced({"-e", "trace=syncfs,fsync,fdatasync,linkat,renameat2,rename,"
                                      "renameat,link"}));
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<Call> calls = calls_of(log());
    const auto first_flush = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
        return is_one_of(call.name, FLUSHING);
    });
    ASSERT_NE(first_flush, calls.end()) << read_text(log());
    EXPECT_EQ(first_flush->name, "syncfs") << first_flush->line;
    int syncfs_calls = 0;
    int folder_flushes = 0;
    std::vector<bool> named(COPIES, false);
    for (auto call = calls.begin(); call != calls.end(); ++call) {
        if (call->name == "syncfs") ++syncfs_calls;
        if (is_one_of(call->name, {"fsync", "fdatasync"})) ++folder_flushes;
        if (!is_one_of(call->name, NAMING)) continue;
        EXPECT_GT(call - first_flush, 0) << "named before the flush: " << call->line;
        EXPECT_EQ(folder_flushes, 0) << "named after the folder's flush: " << call->line;
        for (int i = 0; i < COPIES; ++i) {
            if (call->line.find("\"" + copy_name(i) + "\"") != std::string::npos) named[i] = true;
        }
    }
    EXPECT_EQ(syncfs_calls, 1);
    EXPECT_EQ(folder_flushes, 1);
    for (int i = 0; i < COPIES; ++i) {
        EXPECT_TRUE(named[i]) << copy_name(i) << " took no name in a traced call";
        const std::string path = folder + "/" + copy_name(i);
        EXPECT_EQ(read_bytes(path), saved_bytes(i)) << path;
        if (GetParam().replacing) {
            EXPECT_EQ(mode_of(path), OLD_MODE) << path;
        }
    }
    EXPECT_EQ(list_folder(folder).size(), static_cast<std::size_t>(COPIES));
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
}

// A flush that fails cannot be pinned on one copy: none of them takes its name, every old file
// stays as it was, and no temporary file is left.
TEST_P(BatchSaveTest, FailedFlushNamesNone)
{
    const ProbeRun run =
        run_words(logs, traced({"-e", "trace=syncfs", "-e", "inject=syncfs:error=EIO"}));
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("error 5 path ''"), std::string::npos) << run.err;
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
    if (!GetParam().replacing) {
        EXPECT_EQ(list_folder(folder), std::vector<std::string>{});
        return;
    }
    EXPECT_EQ(list_folder(folder).size(), static_cast<std::size_t>(COPIES));
    for (int i = 0; i < COPIES; ++i) {
        const std::string path = folder + "/" + copy_name(i);
        EXPECT_EQ(read_bytes(path), OLD_BYTES) << path;
        EXPECT_EQ(mode_of(path), OLD_MODE) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Batch, BatchSaveTest, testing::ValuesIn(BATCH_CASES),
                         [](const testing::TestParamInfo<BatchCase>& info) {
                             return std::string(info.param.label);
                         });

// A batch holds two descriptors a copy until its names are given: a low soft limit is raised
// toward the hard one, so a batch far larger than the soft limit still saves.
TEST(BatchOpenFiles, SoftLimitRaisedForALargeBatch)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    constexpr int SOFT = 64;
    constexpr int MANY = 300;
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * MANY + 16) {
        GTEST_SKIP() << "the hard limit of open files is below what the batch needs";
    }
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("source"), source_bytes());
    const std::string folder = dir.file("out");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    const ProbeRun run =
        run_words(logs, then({"sh", "-c", "ulimit -Sn " + std::to_string(SOFT) + " && exec \"$@\"",
                              "sh"},
                             probe_words(dir.file("source"), folder, MANY)));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::size_t raised = std::strtoul(run.out.c_str() + run.out.find(": ") + 2, nullptr, 10);
    EXPECT_GT(raised, static_cast<std::size_t>(2 * MANY)) << run.out;
    EXPECT_EQ(list_folder(folder).size(), static_cast<std::size_t>(MANY));
    EXPECT_EQ(read_bytes(folder + "/" + copy_name(MANY - 1)), saved_bytes(MANY - 1));
}

// ---- A signal while the copies are made -------------------------------------------------

struct SignalCase {
    const char* label;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class BatchSignalTest : public testing::TestWithParam<SignalCase> {};

// Without /proc every copy starts under a temporary name, made by four threads at once; the
// signal comes at a random moment among them, and the handler, whichever thread it runs in,
// removes every one of them. The old files stay as they were.
TEST_P(BatchSignalTest, LeavesNoTemporaryFile)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!can_hide_proc()) GTEST_SKIP() << NEEDS_ROOT;
    constexpr int MANY = 1500;
    constexpr int TRIES = 4;
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        TempDir dir;
        TempDir logs;
        write_bytes(dir.file("source"), source_bytes());
        const std::string folder = dir.file("out");
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        for (int i = 0; i < MANY; i += 2) write_bytes(folder + "/" + copy_name(i), OLD_BYTES);

        std::vector<std::string> words =
            then(WITHOUT_PROC, probe_words(dir.file("source"), folder, MANY));
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logs.file("out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The handlers are in place once the probe has printed its first line.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (read_text(logs.file("out")).find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)));
        kill(pid, GetParam().signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            // Done before the signal came: every copy saved.
            EXPECT_EQ(WEXITSTATUS(status), 0) << "attempt " << attempt;
        } else {
            EXPECT_EQ(WTERMSIG(status), GetParam().signal) << "attempt " << attempt;
        }
        EXPECT_EQ(temporary_files(folder), std::vector<std::string>{}) << "attempt " << attempt;
        for (int i = 0; i < MANY; i += 2) {
            const Bytes now = read_bytes(folder + "/" + copy_name(i));
            EXPECT_TRUE(now == OLD_BYTES || now == saved_bytes(i)) << copy_name(i);
        }
    }
}

const SignalCase SIGNAL_CASES[] = {{"Interrupt", SIGINT}, {"Terminate", SIGTERM}};

INSTANTIATE_TEST_SUITE_P(Batch, BatchSignalTest, testing::ValuesIn(SIGNAL_CASES),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
