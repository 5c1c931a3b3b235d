// Runs that meet images another run holds locked: the waiting line, the time limit and its
// error, a signal while waiting, and a seeded harness of collections and a single run at its
// question sharing images at once, each of which must end in time with every change applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "collection_fixture.hpp"
#include "expected_texts.hpp"
#include "image/dir_entry.hpp"
#include "pty_runner.hpp"
#include "rewrite/rules.hpp"
#include "tool_runner.hpp"

namespace {

const char* const POSIX_ONLY = "flock(1), fork and POSIX signals with a native build";

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether another process holds the lock the tool takes on the file.
bool lock_is_held(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// `flock <file> sleep 60`, as a user holds an image: in a process group of its own, so that the
// sleep it starts, which keeps the lock, is killed with it.
struct LockHolder {
    pid_t pid = -1;

    LockHolder() = default;
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() { release(); }

    void release()
    {
        if (pid <= 0) return;
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// Starts the holder on path and waits until it holds the lock; false when it never did.
bool hold_lock(const std::string& path, LockHolder* holder)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execlp("flock", "flock", path.c_str(), "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return false;
    setpgid(pid, pid);
    holder->pid = pid;
    const Clock::time_point start = Clock::now();
    while (seconds_since(start) < 10) {
        if (lock_is_held(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool flock_available()
{
    return system("flock --version >/dev/null 2>&1") == 0;
}

// Reads what a started tool writes to fd until it holds wanted or the time is up; what was
// read is kept in got, since the tool's finish no longer sees it.
bool read_until(int fd, const std::string& wanted, double most_seconds, std::string* got)
{
    const Clock::time_point start = Clock::now();
    while (lf_lines(*got).find(wanted) == std::string::npos) {
        const double left = most_seconds - seconds_since(start);
        if (left <= 0) return false;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        char buffer[4096];
        const ssize_t length = read(fd, buffer, sizeof buffer);
        if (length <= 0) return false;
        got->append(buffer, static_cast<std::size_t>(length));
    }
    return true;
}

// One name each rule of these tests changes, in slots of their own, so that the rules of runs
// at once change apart: a Koala mark for -fromkoala, a vertical-line code for -nice, and Q
// (81) for -from 81 -to 82.
Bytes three_rule_image()
{
    Bytes image = formatted_image();
    set_entry(image, 18, 1, 0, PRG, Bytes{KOALA_MARK, 'P', 'I', 'C'});
    set_entry(image, 18, 1, 1, PRG, Bytes{0x62, 'B', 'A', 'R'});
    set_entry(image, 18, 1, 2, PRG, Bytes{'Q', 'Q', 'Q'});
    return image;
}

enum class Rule { nice, from_koala, q_to_r };

std::vector<std::string> rule_words(Rule rule)
{
    switch (rule) {
    case Rule::nice:
        return {"-nice"};
    case Rule::from_koala:
        return {"-fromkoala"};
    case Rule::q_to_r:
        return {"-from", "81", "-to", "82"};
    }
    return {};
}

void apply(Rule rule, Bytes* image)
{
    const std::size_t names = offset_of(18, 1) + NAME_OFFSET;
    switch (rule) {
    case Rule::nice:
        (*image)[names + ENTRY_SIZE] = 0xDD;
        break;
    case Rule::from_koala:
        (*image)[names] = DEFAULT_KOALA_ALT;
        break;
    case Rule::q_to_r:
        for (std::size_t i = 0; i < 3; ++i) (*image)[names + 2 * ENTRY_SIZE + i] = 'R';
        break;
    }
}

std::vector<std::string> with(std::vector<std::string> words, const std::vector<std::string>& more)
{
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// ---- An image held by another program ----------------------------------------------------

struct HeldCase {
    const char* label;
    std::vector<std::string> args;  // on x.d64, which flock holds
    long timeout;                   // the -lock-timeout given
    bool collection;
    bool json;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.label; }

class HeldImageEndToEnd : public testing::TestWithParam<HeldCase> {};

// Held for longer than the run waits: the waiting line (none when it is not to wait), then
// the image given up as locked, status 1, and nothing written.
TEST_P(HeldImageEndToEnd, WaitsItsTimeThenFailsItLeftAsItIs)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!flock_available()) GTEST_SKIP() << "needs flock(1)";
    const HeldCase& c = GetParam();
    TempDir dir;
    write_bytes(dir.file("x.d64"), three_rule_image());
    LockHolder holder;
    ASSERT_TRUE(hold_lock(dir.file("x.d64"), &holder));

    ToolCall call{with({"-lock-timeout", std::to_string(c.timeout)}, c.args), std::nullopt,
                  dir.path, {}};
    const Clock::time_point start = Clock::now();
    const ToolResult result = run_tool(call);
    const double took = seconds_since(start);
    holder.release();

    const std::string locked = expected_locked("x.d64", c.timeout) + "\n";
    const std::string waiting =
        c.timeout == 0 ? "" : expected_waiting_for_lock("x.d64", c.timeout) + "\n";
    EXPECT_EQ(result.status, 1);
    EXPECT_GE(took, static_cast<double>(c.timeout));
    EXPECT_LT(took, c.timeout + 3.0);
    if (c.json) {
        EXPECT_EQ(result.err, waiting);
        const std::vector<nlohmann::json> lines = json_lines(result.out);
        ASSERT_EQ(lines.size(), 2u) << result.out;
        EXPECT_EQ(lines[0]["path"], "x.d64");
        EXPECT_EQ(lines[0]["outcome"], "failed");
        EXPECT_EQ(lines[0]["reason"], "locked");
        EXPECT_EQ(lines[0]["error"], "locked by another namswap run for " +
                                         std::to_string(c.timeout) + " s; left as it is");
        EXPECT_EQ(lines[1]["summary"]["failed"], 1);
    } else {
        EXPECT_EQ(result.err, waiting + locked);
        const bool dry = std::find(c.args.begin(), c.args.end(), "-dryrun") != c.args.end();
        EXPECT_EQ(result.out, !c.collection ? ""
                              : dry         ? expected_dry_summary(0, 0, 0, 1)
                                            : expected_summary(0, 0, 0, 1));
    }
    EXPECT_EQ(read_bytes(dir.file("x.d64")), three_rule_image());
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"x.d64"});
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HeldImageEndToEnd,
    testing::Values(HeldCase{"Single", {"-nice", "x.d64", "y.d64"}, 1, false, false},
                    HeldCase{"SingleInPlace", {"-nice", "-yes", "x.d64", "x.d64"}, 1, false, false},
                    HeldCase{"SingleNoWait", {"-nice", "x.d64", "y.d64"}, 0, false, false},
                    HeldCase{"InPlace", {"-nice", "-inplace", "x.d64"}, 1, true, false},
                    HeldCase{"Into", {"-nice", "-into", "out", "x.d64"}, 2, true, false},
                    HeldCase{"DryRun", {"-nice", "-dryrun", "x.d64"}, 1, true, false},
                    HeldCase{"InPlaceNoWait", {"-nice", "-inplace", "x.d64"}, 0, true, false},
                    HeldCase{"Json", {"-nice", "-inplace", "-json", "x.d64"}, 1, true, true}),
    [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.label); });

// The holder lets go while the collection waits: the image is done after the others, its line
// last, and the wait is said once.
TEST(LockWaitEndToEnd, ImageLetGoIsDoneAfterTheOthers)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!flock_available()) GTEST_SKIP() << "needs flock(1)";
    TempDir dir;
    for (const char* name : {"1.d64", "2.d64", "3.d64"}) {
        write_bytes(dir.file(name), three_rule_image());
    }
    LockHolder holder;
    ASSERT_TRUE(hold_lock(dir.file("2.d64"), &holder));
    RunningTool tool = start_tool({{"-nice", "-inplace", "1.d64", "2.d64", "3.d64"},
                                   std::nullopt, dir.path, {}});
    std::string err;
    const bool waited =
        read_until(tool.err_fd, expected_waiting_for_lock("2.d64", 30) + "\n", 20, &err);
    holder.release();
    const ToolResult result = finish_tool(&tool);
    ASSERT_TRUE(waited) << err << result.err;

    Bytes nice = three_rule_image();
    apply(Rule::nice, &nice);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(err + result.err, expected_waiting_for_lock("2.d64", 30) + "\n");
    EXPECT_EQ(result.out, expected_image_changed("1.d64", 1) + expected_image_changed("3.d64", 1) +
                              expected_image_changed("2.d64", 1) +
                              expected_summary(3, 0, 0, 0));
    for (const char* name : {"1.d64", "2.d64", "3.d64"}) {
        EXPECT_EQ(read_bytes(dir.file(name)), nice) << name;
    }
    EXPECT_EQ(temporary_files(dir.path), std::vector<std::string>{});
}

// On a terminal the waiting line stands in the bar's place, its seconds counting down, and is
// cleared before the image's line; in a single run as in a collection.
TEST(LockWaitEndToEnd, OnATerminalTheLineCountsDownAndIsCleared)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!flock_available()) GTEST_SKIP() << "needs flock(1)";
    for (const bool collection : {true, false}) {
        SCOPED_TRACE(collection ? "collection" : "single run");
        TempDir dir;
        write_bytes(dir.file("x.d64"), three_rule_image());
        LockHolder holder;
        ASSERT_TRUE(hold_lock(dir.file("x.d64"), &holder));
        PtyCall call{collection ? std::vector<std::string>{"-lock-timeout", "2", "-nice",
                                                           "-inplace", "x.d64"}
                                : std::vector<std::string>{"-lock-timeout", "2", "-nice",
                                                           "x.d64", "y.d64"},
                     dir.path, {}};
        call.raw_terminal = true;
        const PtyRun run = run_on_pty(call);
        holder.release();

        const std::string line = "\r" + expected_waiting_for_lock("x.d64", 2) + "\x1b[K" + "\r" +
                                 expected_waiting_for_lock("x.d64", 1) + "\x1b[K" + "\r\x1b[K";
        const std::string error = expected_locked("x.d64", 2) + "\n";
        EXPECT_EQ(run.status, 1);
        if (collection) {
            const std::string summary = expected_summary(0, 0, 0, 1);
            // The bar may have been drawn first, and is cleared before the wait.
            const std::size_t wait = run.out.find(line);
            ASSERT_NE(wait, std::string::npos) << run.out;
            EXPECT_EQ(run.out.substr(wait), line + error + summary);
        } else {
            EXPECT_EQ(run.out, line + error);
        }
        EXPECT_EQ(read_bytes(dir.file("x.d64")), three_rule_image());
    }
}

// A single run holds its image while it waits at its question: a collection meanwhile waits
// for it and gives it up after its time. Only the tool's own runs take part, so this runs with
// a Windows build too, where the lock is LockFileEx's.
TEST(LockWaitEndToEnd, SingleRunAtItsQuestionHoldsItsImage)
{
    TempDir dir;
    write_bytes(dir.file("x.d64"), three_rule_image());
    const std::string answer = dir.file("answer");
    ASSERT_EQ(mkfifo(answer.c_str(), 0600), 0);
    // The key comes through the fifo, once the collection has ended.
    ToolCall single{{"-from", "81", "-to", "82", "x.d64", "x.d64"}, std::nullopt, dir.path, {}};
    single.wrapper = {"sh", "-c", "f=$1; shift; cat \"$f\" | exec \"$@\"", "sh", answer};
    RunningTool held = start_tool(single);
    // Opened once cat reads it; never waited for without end.
    int key = -1;
    for (const Clock::time_point start = Clock::now(); key < 0 && seconds_since(start) < 10;) {
        key = open(answer.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (key < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string asked;
    const bool at_question = read_until(held.out_fd, expected_question(), 30, &asked);

    const ToolResult other = run_tool(
        {{"-lock-timeout", "1", "-nice", "-inplace", "x.d64"}, std::nullopt, dir.path, {}});
    if (key >= 0) {
        EXPECT_EQ(write(key, "y\n", 2), 2);
        close(key);
    }
    const ToolResult first = finish_tool(&held);
    ASSERT_GE(key, 0);
    ASSERT_TRUE(at_question) << asked << first.err;

    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err, expected_waiting_for_lock("x.d64", 1) + "\n" +
                             expected_locked("x.d64", 1) + "\n");
    EXPECT_EQ(other.out, expected_summary(0, 0, 0, 1));
    EXPECT_EQ(first.status, 0) << first.err;
    Bytes renamed = three_rule_image();
    apply(Rule::q_to_r, &renamed);
    EXPECT_EQ(read_bytes(dir.file("x.d64")), renamed);
}

struct SignalCase {
    const char* label;
    int signal;
    bool collection;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class LockWaitSignalEndToEnd : public testing::TestWithParam<SignalCase> {};

// An ending signal while the run waits ends it within a second, by that signal: a collection
// has printed what it did and its summary, and left no temporary file.
TEST_P(LockWaitSignalEndToEnd, EndsTheRunAtOnce)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!flock_available()) GTEST_SKIP() << "needs flock(1)";
    const SignalCase& c = GetParam();
    TempDir dir;
    for (const char* name : {"1.d64", "2.d64", "3.d64"}) {
        write_bytes(dir.file(name), three_rule_image());
    }
    LockHolder holder;
    ASSERT_TRUE(hold_lock(dir.file("2.d64"), &holder));
    const std::vector<std::string> args =
        c.collection ? std::vector<std::string>{"-nice", "-inplace", "1.d64", "2.d64", "3.d64"}
                     : std::vector<std::string>{"-nice", "-yes", "2.d64", "2.d64"};
    RunningTool tool = start_tool({args, std::nullopt, dir.path, {}});
    std::string err;
    const bool waited =
        read_until(tool.err_fd, expected_waiting_for_lock("2.d64", 30) + "\n", 20, &err);
    const Clock::time_point sent = Clock::now();
    kill(tool.pid, c.signal);
    const ToolResult result = finish_tool(&tool);
    const double took = seconds_since(sent);
    holder.release();
    ASSERT_TRUE(waited) << err << result.err;

    EXPECT_LT(took, 1.0);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(err + result.err, expected_waiting_for_lock("2.d64", 30) + "\n");
    Bytes nice = three_rule_image();
    apply(Rule::nice, &nice);
    if (c.collection) {
        EXPECT_EQ(result.out, expected_image_changed("1.d64", 1) +
                                  expected_image_changed("3.d64", 1) +
                                  expected_summary_of({2, 0, 0, 0, 0, false, 3}));
        EXPECT_EQ(read_bytes(dir.file("1.d64")), nice);
        EXPECT_EQ(read_bytes(dir.file("3.d64")), nice);
    } else {
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(read_bytes(dir.file("2.d64")), three_rule_image());
    EXPECT_EQ(temporary_files(dir.path), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LockWaitSignalEndToEnd,
    testing::Values(SignalCase{"CollectionInterrupted", SIGINT, true},
                    SignalCase{"CollectionTerminated", SIGTERM, true},
                    SignalCase{"CollectionAlarmed", SIGALRM, true},
                    SignalCase{"SingleInterrupted", SIGINT, false},
                    SignalCase{"SingleTerminated", SIGTERM, false}),
    [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.label); });

// ---- Runs at once over shared images -------------------------------------------------------

// A run of a round: a collection over the shared folder, in place or into a folder of its
// own, or a single run in place on one image that waits at its question for a while.
struct RaceRun {
    Rule rule;
    bool in_place = true;
    std::string into;         // with a collection into a folder
    bool single = false;      // the single run, on the image single_image
    int key_after_ms = 0;     // when the single run's answer comes
};

struct RaceRound {
    std::vector<RaceRun> runs;
    int images = 0;
    int single_image = 0;
    std::vector<int> start_gaps_ms;  // before each run after the first
};

// The seconds a run may wait for a lock, and the most any run of a round may take.
constexpr long RACE_LOCK_TIMEOUT = 10;
constexpr double RACE_RUN_LIMIT = RACE_LOCK_TIMEOUT + 5.0;

std::string image_name(int i) { return std::to_string(i) + ".d64"; }

// The shapes of a round: two and three collections at once, in place, into folders and mixed,
// and collections with a single run at its question in between.
RaceRound make_round(std::mt19937* random)
{
    RaceRound round;
    round.images = std::uniform_int_distribution<int>(2, 24)(*random);
    round.single_image = std::uniform_int_distribution<int>(1, round.images)(*random);
    const int key_ms = std::uniform_int_distribution<int>(50, 600)(*random);
    const RaceRun nice_in_place{Rule::nice, true, "", false, 0};
    const RaceRun koala_in_place{Rule::from_koala, true, "", false, 0};
    const RaceRun nice_into_o1{Rule::nice, false, "o1", false, 0};
    const RaceRun nice_into_o2{Rule::nice, false, "o2", false, 0};
    const RaceRun koala_into_o1{Rule::from_koala, false, "o1", false, 0};
    const RaceRun q_into_o2{Rule::q_to_r, false, "o2", false, 0};
    const RaceRun single{Rule::q_to_r, true, "", true, key_ms};
    const std::vector<std::vector<RaceRun>> shapes = {
        {nice_in_place, koala_in_place},
        {nice_into_o1, nice_into_o2},
        {nice_in_place, koala_into_o1},
        {nice_in_place, koala_in_place, q_into_o2},
        {nice_into_o1, nice_into_o2, koala_in_place},
        {single, nice_in_place, koala_in_place},
        {single, nice_in_place, koala_into_o1},
    };
    round.runs = shapes[std::uniform_int_distribution<std::size_t>(0, shapes.size() - 1)(*random)];
    for (std::size_t i = 1; i < round.runs.size(); ++i) {
        round.start_gaps_ms.push_back(std::uniform_int_distribution<int>(0, 30)(*random));
    }
    return round;
}

std::string describe(const RaceRound& round)
{
    std::ostringstream text;
    text << round.images << " images;";
    for (const RaceRun& run : round.runs) {
        text << " [";
        for (const std::string& word : rule_words(run.rule)) text << word << " ";
        if (run.single) {
            text << "single on " << image_name(round.single_image) << ", key after "
                 << run.key_after_ms << " ms";
        } else {
            text << (run.in_place ? "-inplace" : "-into " + run.into);
        }
        text << "]";
    }
    return text.str();
}

ToolCall race_call(const RaceRound& round, const RaceRun& run, const TempDir& dir)
{
    std::vector<std::string> args = {"-lock-timeout", std::to_string(RACE_LOCK_TIMEOUT)};
    args = with(args, rule_words(run.rule));
    ToolCall call{{}, std::nullopt, dir.path, {}};
    call.timeout_ms = static_cast<int>(RACE_RUN_LIMIT * 1000) + 5000;
    if (run.single) {
        const std::string image = "dl/" + image_name(round.single_image);
        call.args = with(args, {image, image});
        // The answer comes only after a while: the run holds its image meanwhile.
        const std::string pause = std::to_string(run.key_after_ms / 1000.0);
        call.wrapper = {"sh", "-c", "p=$1; shift; (sleep \"$p\"; echo y) | exec \"$@\"", "sh",
                        pause};
        return call;
    }
    call.args = with(args, run.in_place ? std::vector<std::string>{"-inplace", "dl"}
                                        : std::vector<std::string>{"-into", run.into, "dl"});
    return call;
}

// Each error line a run may print: the waiting line, nothing else.
void expect_only_waiting(const std::string& err)
{
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("namswap: waiting for another namswap run on 'dl/", 0), 0u) << line;
    }
}

// A collection's lines, in whatever order the images came free: one for each image, the
// summary last.
void expect_every_line(const RaceRound& round, const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) lines.push_back(line + "\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), expected_summary(round.images, 0, 0, 0));
    lines.pop_back();
    std::vector<std::string> wanted;
    for (int i = 1; i <= round.images; ++i) {
        wanted.push_back(expected_image_changed("dl/" + image_name(i), 1));
    }
    std::sort(lines.begin(), lines.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(lines, wanted);
}

// What a round leaves: each image with every change made in place on it, in any order; each
// output the image as its run read it (before or after any change in place) with its own rule.
void expect_every_change(const RaceRound& round, const TempDir& dir)
{
    for (int i = 1; i <= round.images; ++i) {
        SCOPED_TRACE(image_name(i));
        std::vector<Rule> in_place;
        for (const RaceRun& run : round.runs) {
            if (run.single ? round.single_image == i : run.in_place) in_place.push_back(run.rule);
        }
        Bytes all = three_rule_image();
        for (const Rule rule : in_place) apply(rule, &all);
        EXPECT_EQ(read_bytes(dir.file("dl/" + image_name(i))), all) << "a change was lost";
        for (const RaceRun& run : round.runs) {
            if (run.single || run.in_place) continue;
            const Bytes out = read_bytes(dir.file(run.into + "/" + image_name(i)));
            bool matched = false;
            for (unsigned subset = 0; subset < (1u << in_place.size()); ++subset) {
                Bytes read = three_rule_image();
                for (std::size_t r = 0; r < in_place.size(); ++r) {
                    if ((subset & (1u << r)) != 0) apply(in_place[r], &read);
                }
                apply(run.rule, &read);
                matched = matched || out == read;
            }
            EXPECT_TRUE(matched) << run.into << ": not the image with its own rule";
        }
    }
    for (const std::string folder : {"dl", "o1", "o2"}) {
        if (path_exists(dir.file(folder))) {
            EXPECT_EQ(temporary_files(dir.file(folder)), std::vector<std::string>{}) << folder;
        }
    }
}

void run_round(const RaceRound& round)
{
    TempDir dir;
    mkdir(dir.file("dl").c_str(), 0755);
    for (int i = 1; i <= round.images; ++i) {
        write_bytes(dir.file("dl/" + image_name(i)), three_rule_image());
    }
    std::vector<RunningTool> tools;
    std::vector<Clock::time_point> starts;
    std::vector<std::string> outs(round.runs.size());
    for (std::size_t r = 0; r < round.runs.size(); ++r) {
        if (r > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(round.start_gaps_ms[r - 1]));
        }
        starts.push_back(Clock::now());
        tools.push_back(start_tool(race_call(round, round.runs[r], dir)));
        // The others start once the single run holds its image and asks.
        if (round.runs[r].single) {
            const bool asked = read_until(tools[r].out_fd, expected_question(), 20, &outs[r]);
            EXPECT_TRUE(asked) << outs[r];
        }
    }
    for (std::size_t r = 0; r < round.runs.size(); ++r) {
        SCOPED_TRACE(r);
        const ToolResult result = finish_tool(&tools[r]);
        // At most: it may have ended before the earlier runs were waited for.
        const double took = seconds_since(starts[r]);
        EXPECT_LT(took, RACE_RUN_LIMIT);
        EXPECT_EQ(result.status, 0) << result.err;
        expect_only_waiting(result.err);
        if (!round.runs[r].single) expect_every_line(round, result.out);
    }
    expect_every_change(round, dir);
}

// How many rounds, and from which seed: a short seeded run by default, more by hand with
// NAMSWAP_LOCK_RACE_ROUNDS and NAMSWAP_LOCK_RACE_SEED.
long environment_number(const char* name, long otherwise)
{
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0' ? otherwise : std::strtol(value, nullptr, 0);
}

}  // namespace

TEST(LockRaceEndToEnd, RunsAtOnceEndInTimeWithEveryChangeApplied)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const long rounds = environment_number("NAMSWAP_LOCK_RACE_ROUNDS", 48);
    std::mt19937 random(static_cast<std::mt19937::result_type>(
        environment_number("NAMSWAP_LOCK_RACE_SEED", 20261226)));
    for (long i = 0; i < rounds; ++i) {
        const RaceRound round = make_round(&random);
        SCOPED_TRACE("round " + std::to_string(i) + ": " + describe(round));
        run_round(round);
        if (testing::Test::HasFailure()) break;
    }
}
