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
#include <map>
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

#include <nlohmann/json.hpp>

#include "expected_texts.hpp"
#include "base/failure.hpp"
#include "test_image.hpp"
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

constexpr int COPIES = 40;
constexpr mode_t OLD_MODE = 0640;

// The calls that flush and those that give a file a name.
const std::vector<std::string> FLUSHING = {"syncfs", "fsync", "fdatasync"};
const std::vector<std::string> NAMING = {"link", "linkat", "rename", "renameat", "renameat2"};


std::string shell_quoted(const std::string& word)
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
    for (const std::string& word : words) command += shell_quoted(word) + " ";
    command +=
        "</dev/null >" + shell_quoted(logs.file("out")) + " 2>" + shell_quoted(logs.file("err"));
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

// Starts the words without waiting for them, standard input empty and their output in the
// files out and err of logs; -1 when they could not be started.
pid_t spawn_words(const TempDir& logs, std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logs.file("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logs.file("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits until the file holds text, for ten seconds at most.
bool wait_for_text(const std::string& path, const std::string& text)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_text(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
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

// ---- Which flush covers which name ----------------------------------------------------------
// A log written with -y names each descriptor's file: "7</d/#1234>(deleted)" for a file without
// a name, "5</d/.namswap-x>" for one under a temporary name. A file is known by that path from
// its first write to its naming; a temporary name given to a file without one stands for it.

// The calls that write a new file's bytes, and the files' names they are traced with.
const char* const TRACED_SAVE_CALLS =
    "trace=syncfs,fsync,fdatasync,linkat,renameat2,rename,renameat,link,openat,write,pwrite64,"
    "pwritev,pwritev2,copy_file_range,ioctl";

// The file paths of a line's descriptors, in order.
std::vector<std::string> descriptor_paths(const std::string& line)
{
    std::vector<std::string> paths;
    for (std::size_t open = line.find('<'); open != std::string::npos;
         open = line.find('<', open + 1)) {
        if (open == 0 || line[open - 1] < '0' || line[open - 1] > '9') continue;
        const std::size_t close = line.find('>', open);
        if (close == std::string::npos) break;
        paths.push_back(line.substr(open + 1, close - open - 1));
        open = close;
    }
    return paths;
}

// The quoted arguments of a line, in order.
std::vector<std::string> quoted_arguments(const std::string& line)
{
    std::vector<std::string> words;
    for (std::size_t open = line.find('"'); open != std::string::npos;) {
        const std::size_t close = line.find('"', open + 1);
        if (close == std::string::npos) break;
        words.push_back(line.substr(open + 1, close - open - 1));
        open = line.find('"', close + 1);
    }
    return words;
}

bool is_temporary(const std::string& name) { return name.rfind(".namswap-", 0) == 0; }

// What the names of a log showed: each name given (its path in the folder) with whether a flush
// of its file came after the file's last write and before the name.
struct NamingOrder {
    std::vector<std::string> named;      // the names given, in order
    std::vector<std::string> too_early;  // those given before a flush covered their file
};

NamingOrder naming_order(const std::string& log)
{
    NamingOrder order;
    std::map<std::string, int> last_write;  // a file's path: the line its last write ended on
    std::map<std::string, int> last_flush;  // a file's path, or "" for syncfs: where it began
    std::map<std::string, std::string> known_as;  // a temporary name: the file it stands for
    std::map<std::string, std::string> pending;   // a process: the file its unfinished write is to
    // A process: the name its unfinished naming call gives, and whether that is too early.
    std::map<std::string, std::pair<std::string, bool>> pending_name;
    const auto note_name = [&order](const std::string& given, bool early) {
        order.named.push_back(given);
        if (early) order.too_early.push_back(given);
    };
    const auto succeeded = [](const std::string& line) {
        return line.size() >= 4 && line.compare(line.size() - 4, 4, " = 0") == 0;
    };
    std::istringstream lines(read_text(log));
    std::string line;
    for (int number = 0; std::getline(lines, line); ++number) {
        const std::string pid = line.substr(0, line.find(' '));
        if (line.find("<... ") != std::string::npos) {
            // A write or a naming that was unfinished ends here.
            if (pending.count(pid) != 0) last_write[pending[pid]] = number;
            pending.erase(pid);
            if (pending_name.count(pid) != 0 && succeeded(line)) {
                note_name(pending_name[pid].first, pending_name[pid].second);
            }
            pending_name.erase(pid);
            continue;
        }
        std::string name;
        const std::size_t blank = line.find(' ');
        const std::size_t start = line.find_first_not_of(' ', blank);
        const std::size_t paren = line.find('(');
        if (start == std::string::npos || paren == std::string::npos || paren < start) continue;
        name = line.substr(start, paren - start);
        const std::vector<std::string> paths = descriptor_paths(line);
        const std::vector<std::string> words = quoted_arguments(line);
        const auto file_of = [&known_as](const std::string& path) {
            return known_as.count(path) != 0 ? known_as[path] : path;
        };
        const bool unfinished = line.find("<unfinished ...>") != std::string::npos;
        if (name == "write" || name == "pwrite64" || name == "pwritev" || name == "pwritev2" ||
            name == "copy_file_range" ||
            (name == "ioctl" && line.find("FICLONE") != std::string::npos)) {
            const std::size_t target = name == "copy_file_range" ? 1 : 0;
            if (paths.size() <= target) continue;
            if (unfinished) {
                pending[pid] = paths[target];
            } else {
                last_write[paths[target]] = number;
            }
        } else if (name == "syncfs") {
            last_flush[""] = number;
        } else if (name == "fsync" || name == "fdatasync") {
            if (!paths.empty()) last_flush[paths[0]] = number;
        } else if (is_one_of(name, NAMING) && paths.size() >= 2 && words.size() >= 2) {
            // linkat(file, "", folder, "name") or linkat/renameat(folder, "old", folder, "new").
            const std::string file =
                words[0].empty() ? paths[0] : file_of(paths[0] + "/" + words[0]);
            const std::string given = paths[1] + "/" + words[1];
            if (is_temporary(words[1])) {
                known_as[given] = file;
                continue;
            }
            const int written = last_write.count(file) != 0 ? last_write[file] : -1;
            const int synced = last_flush.count("") != 0 ? last_flush[""] : -1;
            const int flushed = last_flush.count(file) != 0 ? last_flush[file] : -1;
            const bool early = std::max(synced, flushed) <= written;
            if (unfinished) {
                pending_name[pid] = {given, early};
            } else if (succeeded(line)) {
                note_name(given, early);
            }
        }
    }
    return order;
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

class BatchSaveEndToEnd : public testing::TestWithParam<BatchCase> {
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
TEST_P(BatchSaveEndToEnd, NamesEveryCopyAfterOneFlush)
{
    const ProbeRun run = run_words(logs, traced({"-y", "-e", TRACED_SAVE_CALLS}));
    ASSERT_EQ(run.status, 0) << run.err;
    const NamingOrder order = naming_order(log());
    EXPECT_EQ(order.named.size(), static_cast<std::size_t>(COPIES));
    EXPECT_EQ(order.too_early, std::vector<std::string>{});

    std::vector<Call> calls = calls_of(log());
    const auto first_flush = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
        return is_one_of(call.name, FLUSHING);
    });
    ASSERT_NE(first_flush, calls.end()) << read_text(log());
    EXPECT_EQ(first_flush->name, "syncfs") << first_flush->line;
    int syncfs_calls = 0;
    int folder_flushes = 0;
    for (auto call = calls.begin(); call != calls.end(); ++call) {
        if (call->name == "syncfs") ++syncfs_calls;
        if (is_one_of(call->name, {"fsync", "fdatasync"})) ++folder_flushes;
        if (!is_one_of(call->name, NAMING)) continue;
        EXPECT_EQ(folder_flushes, 0) << "named after the folder's flush: " << call->line;
    }
    EXPECT_EQ(syncfs_calls, 1);
    EXPECT_EQ(folder_flushes, 1);
    for (int i = 0; i < COPIES; ++i) {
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
TEST_P(BatchSaveEndToEnd, FailedFlushNamesNone)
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

INSTANTIATE_TEST_SUITE_P(Saves, BatchSaveEndToEnd, testing::ValuesIn(BATCH_CASES),
                         [](const testing::TestParamInfo<BatchCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- A name changed while the batch is flushed ---------------------------------------------

struct MeanwhileCase {
    const char* label;
    bool replacing;  // the copies replace files found at the check
    Reason reason;   // why the copy whose name another program took is not named
};

void PrintTo(const MeanwhileCase& c, std::ostream* os) { *os << c.label; }

class BatchMeanwhileEndToEnd : public testing::TestWithParam<MeanwhileCase> {};

// While the flush is held back, another program puts its own file under one copy's name: that
// copy takes no name and the other program's file stays; the copies before it are saved, and no
// temporary file is left.
TEST_P(BatchMeanwhileEndToEnd, LeavesAnotherProgramsFile)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    constexpr int TAKEN = 3;
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("source"), source_bytes());
    const std::string folder = dir.file("out");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    for (int i = 0; GetParam().replacing && i < COPIES; ++i) {
        write_bytes(folder + "/" + copy_name(i), OLD_BYTES);
    }
    const Bytes other = {'o', 't', 'h', 'e', 'r'};
    write_bytes(dir.file("other"), other);

    const pid_t pid = spawn_words(
        logs, then(strace_words(logs.file("log"),
                                {"-e", "trace=syncfs", "-e", "inject=syncfs:delay_exit=300000"}),
                   probe_words(dir.file("source"), folder, COPIES)));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_text(logs.file("log"), "syncfs(")) << read_text(logs.file("err"));
    ASSERT_EQ(std::rename(dir.file("other").c_str(), (folder + "/" + copy_name(TAKEN)).c_str()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << read_text(logs.file("err"));
    EXPECT_NE(read_text(logs.file("err"))
                  .find("reason " + std::string(GetParam().reason.code()) + " "),
              std::string::npos)
        << read_text(logs.file("err"));
    for (int i = 0; i < TAKEN; ++i) {
        EXPECT_EQ(read_bytes(folder + "/" + copy_name(i)), saved_bytes(i)) << copy_name(i);
    }
    EXPECT_EQ(read_bytes(folder + "/" + copy_name(TAKEN)), other);
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
}

const MeanwhileCase MEANWHILE_CASES[] = {
    {"NewNameTaken", false, Reason::appeared},
    {"ReplacedFileSwapped", true, Reason::destination_changed},
};

INSTANTIATE_TEST_SUITE_P(Changes, BatchMeanwhileEndToEnd, testing::ValuesIn(MEANWHILE_CASES),
                         [](const testing::TestParamInfo<MeanwhileCase>& info) {
                             return std::string(info.param.label);
                         });

// A FUSE mount of the folder (bindfs), undone when the test ends.
struct FuseMount {
    explicit FuseMount(const std::string& real, const std::string& at) : path(at)
    {
        mounted =
            mkdir(at.c_str(), 0777) == 0 &&
            std::system(("bindfs " + shell_quoted(real) + " " + shell_quoted(at) + " 2>/dev/null")
                            .c_str()) == 0;
    }
    ~FuseMount()
    {
        if (mounted) std::system(("umount " + shell_quoted(path) + " 2>/dev/null").c_str());
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;
    std::string path;
    bool mounted = false;
};

// A FUSE server may or may not pass a flush of the whole file system on to its files: there
// each copy is flushed on its own before it takes its name, and no syncfs is made.
TEST(BatchOnFuseEndToEnd, FlushesEachCopyBeforeItsName)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs bindfs, for a FUSE file system";
    }
    TempDir dir;
    TempDir logs;
    write_bytes(dir.file("source"), source_bytes());
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0777), 0);
    for (int i = 0; i < COPIES; i += 2) write_bytes(dir.file("real/" + copy_name(i)), OLD_BYTES);
    const FuseMount mount(dir.file("real"), dir.file("fuse"));
    if (!mount.mounted) GTEST_SKIP() << "bindfs could not mount a FUSE file system here";

    const ProbeRun run = run_words(
        logs, then(strace_words(logs.file("log"), {"-y", "-e", TRACED_SAVE_CALLS}),
                   probe_words(dir.file("source"), mount.path, COPIES)));
    ASSERT_EQ(run.status, 0) << run.err;
    const NamingOrder order = naming_order(logs.file("log"));
    EXPECT_EQ(order.named.size(), static_cast<std::size_t>(COPIES));
    EXPECT_EQ(order.too_early, std::vector<std::string>{});
    for (const Call& call : calls_of(logs.file("log"))) {
        EXPECT_NE(call.name, "syncfs") << call.line;
    }
    for (int i = 0; i < COPIES; ++i) {
        EXPECT_EQ(read_bytes(mount.path + "/" + copy_name(i)), saved_bytes(i)) << copy_name(i);
    }
    EXPECT_EQ(temporary_files(mount.path), std::vector<std::string>{});
}

// A batch holds two descriptors a copy until its names are given: a low soft limit is raised
// toward the hard one, so a batch far larger than the soft limit still saves.
TEST(BatchOpenFilesEndToEnd, SoftLimitRaisedForALargeBatch)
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

// ---- A collection rewritten in place ----------------------------------------------------------

// An image whose one entry -nice changes (a shifted B, 0xC2, becomes 0xDD), or leaves alone.
Bytes collection_image(bool changed)
{
    Bytes image = formatted_image();
    set_entry(image, 18, 1, 0, PRG, changed ? Bytes{0xC2, 'X'} : Bytes{'X'});
    return image;
}

Bytes nice_image()
{
    Bytes image = formatted_image();
    set_entry(image, 18, 1, 0, PRG, Bytes{0xDD, 'X'});
    return image;
}

std::string image_name(int index) { return "image-" + std::to_string(index) + ".d64"; }

struct CollectionCase {
    const char* label;
    std::vector<std::string> strace_options;
    bool saved;  // whether the changed images are saved, or the flush fails and none is
};

void PrintTo(const CollectionCase& c, std::ostream* os) { *os << c.label; }

class CollectionFlushEndToEnd : public testing::TestWithParam<CollectionCase> {};

// A folder of images, two in three changed by -nice: each changed image takes its name only
// once a flush after its last write has begun, and an unchanged one takes none. A flush that
// fails fails every image of its batch: all stay old, and no temporary file is left.
TEST_P(CollectionFlushEndToEnd, NamesEachImageAfterItsFlush)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    constexpr int IMAGES = 60;
    TempDir dir;
    TempDir logs;
    const std::string folder = dir.file("images");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    int changed = 0;
    for (int i = 0; i < IMAGES; ++i) {
        write_bytes(folder + "/" + image_name(i), collection_image(i % 3 != 0));
        if (i % 3 != 0) ++changed;
    }
    ToolCall call;
    call.args = {"-nice", "-inplace", folder};
    call.env = {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0:exitcode=99"}};
    call.wrapper = strace_words(logs.file("log"), GetParam().strace_options);
    const ToolResult result = run_tool(call);
    if (result.status == 1 &&
        result.err.find(expected_unknown_option("-inplace")) != std::string::npos) {
        GTEST_SKIP() << "this namswap has no collection mode";
    }
    EXPECT_EQ(result.status, GetParam().saved ? 0 : 1) << result.err;
    const NamingOrder order = naming_order(logs.file("log"));
    EXPECT_EQ(order.too_early, std::vector<std::string>{});
    EXPECT_EQ(order.named.size(), static_cast<std::size_t>(GetParam().saved ? changed : 0));
    for (int i = 0; i < IMAGES; ++i) {
        const bool rewritten = GetParam().saved && i % 3 != 0;
        EXPECT_EQ(read_bytes(folder + "/" + image_name(i)),
                  rewritten ? nice_image() : collection_image(i % 3 != 0))
            << image_name(i);
    }
    EXPECT_EQ(list_folder(folder).size(), static_cast<std::size_t>(IMAGES));
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{});
}

const CollectionCase COLLECTION_CASES[] = {
    {"Saved", {"-y", "-e", TRACED_SAVE_CALLS}, true},
    {"FlushFails", {"-y", "-e", TRACED_SAVE_CALLS, "-e", "inject=syncfs:error=EIO"}, false},
};

INSTANTIATE_TEST_SUITE_P(Flushes, CollectionFlushEndToEnd, testing::ValuesIn(COLLECTION_CASES),
                         [](const testing::TestParamInfo<CollectionCase>& info) {
                             return std::string(info.param.label);
                         });

// The JSON report of a failed flush: each image of the batch failed by the flush, named so by
// its code, and the one that needed no save unchanged.
TEST(CollectionUnflushedEndToEnd, JsonNamesEachImageOfTheBatchNotFlushed)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    constexpr int IMAGES = 3;
    TempDir dir;
    TempDir logs;
    const std::string folder = dir.file("images");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    for (int i = 0; i < IMAGES; ++i) {
        write_bytes(folder + "/" + image_name(i), collection_image(i != 0));
    }
    ToolCall call;
    call.args = {"-nice", "-inplace", "-json", folder};
    call.env = {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0:exitcode=99"}};
    call.wrapper =
        strace_words(logs.file("log"), {"-e", "trace=syncfs", "-e", "inject=syncfs:error=EIO"});
    const ToolResult result = run_tool(call);
    EXPECT_EQ(result.status, 1) << result.err;
    std::map<std::string, nlohmann::json> by_path;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(object.is_discarded()) << line;
        if (object.contains("path")) by_path[object["path"].get<std::string>()] = object;
    }
    ASSERT_EQ(by_path.size(), static_cast<std::size_t>(IMAGES)) << result.out;
    for (int i = 0; i < IMAGES; ++i) {
        const nlohmann::json& image = by_path[folder + "/" + image_name(i)];
        EXPECT_EQ(image["outcome"], i != 0 ? "failed" : "unchanged") << image;
        EXPECT_EQ(image["reason"], i != 0 ? nlohmann::json("not_flushed") : nlohmann::json())
            << image;
        EXPECT_EQ(read_bytes(folder + "/" + image_name(i)), collection_image(i != 0));
    }
}

// ---- A signal while the copies are made -------------------------------------------------

struct SignalCase {
    const char* label;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class BatchSignalEndToEnd : public testing::TestWithParam<SignalCase> {};

// Without /proc every copy starts under a temporary name, made by four threads at once; the
// signal comes at a random moment among them, and the handler, whichever thread it runs in,
// removes every one of them. The old files stay as they were.
TEST_P(BatchSignalEndToEnd, LeavesNoTemporaryFile)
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

        const pid_t pid =
            spawn_words(logs, then(WITHOUT_PROC, probe_words(dir.file("source"), folder, MANY)));
        ASSERT_GT(pid, 0);
        // The handlers are in place once the probe has printed its first line.
        wait_for_text(logs.file("out"), "\n");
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

INSTANTIATE_TEST_SUITE_P(Signals, BatchSignalEndToEnd, testing::ValuesIn(SIGNAL_CASES),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
