// A collection as a user meets it: every name an image (hard links included), the same name
// reached twice worked on once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "collection_fixture.hpp"
#include "expected_texts.hpp"
#include "gzip_data.hpp"
#include "pty_runner.hpp"
#include "tool_runner.hpp"

namespace {

const char* const POSIX_ONLY = "links and times of a native build";

const Bytes BEFORE = image_with(D64_SIZE, {LINE_NAME});
const Bytes AFTER = image_with(D64_SIZE, {LINE_NICE});

// a/demo.d64 and its hard link a/same.d64; l.d64, a link to a/demo.d64.
void make_linked(const TempDir& dir)
{
    mkdir(dir.file("a").c_str(), 0755);
    write_bytes(dir.file("a/demo.d64"), BEFORE);
    ASSERT_EQ(link(dir.file("a/demo.d64").c_str(), dir.file("a/same.d64").c_str()), 0);
    ASSERT_EQ(symlink("a/demo.d64", dir.file("l.d64").c_str()), 0);
}

nlink_t link_count(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_nlink : 0;
}

struct SourcesCase {
    const char* name;
    std::vector<std::string> sources;
    std::vector<std::string> worked_on;  // in the order found
};

void PrintTo(const SourcesCase& c, std::ostream* os) { *os << c.name; }

class HardLinkEndToEnd : public testing::TestWithParam<SourcesCase> {};

// Each hard link is an image of its own, in place and into a folder; the same name reached
// twice, however, once.
TEST_P(HardLinkEndToEnd, EveryNameIsAnImageAndTheSameNameOnce)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const SourcesCase& c = GetParam();
    std::string lines;
    for (const std::string& path : c.worked_on) lines += expected_image_changed(path, 1);
    const int count = static_cast<int>(c.worked_on.size());
    {
        TempDir dir;
        make_linked(dir);
        std::vector<std::string> args = {"-nice", "-inplace"};
        args.insert(args.end(), c.sources.begin(), c.sources.end());
        const ToolResult result = run_in(dir, args);
        EXPECT_EQ(result.out, lines + expected_summary(count, 0, 0, 0));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        for (const char* path : {"a/demo.d64", "a/same.d64"}) {
            EXPECT_EQ(read_bytes(dir.file(path)), AFTER) << path;
            EXPECT_EQ(link_count(dir.file(path)), 1u) << path;
        }
    }
    {
        TempDir dir;
        make_linked(dir);
        std::vector<std::string> args = {"-nice", "-into", "out"};
        args.insert(args.end(), c.sources.begin(), c.sources.end());
        const ToolResult result = run_in(dir, args);
        EXPECT_EQ(result.out, lines + expected_summary(count, 0, 0, 0));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        std::vector<std::string> outputs;
        for (const std::string& path : c.worked_on) {
            outputs.push_back(path.substr(path.rfind('/') + 1));
            EXPECT_EQ(read_bytes(dir.file("out/" + outputs.back())), AFTER) << path;
        }
        std::sort(outputs.begin(), outputs.end());
        EXPECT_EQ(list_folder(dir.file("out")), outputs);
        EXPECT_EQ(read_bytes(dir.file("a/demo.d64")), BEFORE);
        EXPECT_EQ(link_count(dir.file("a/demo.d64")), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, HardLinkEndToEnd,
    testing::Values(
        SourcesCase{"AFolder", {"a"}, {"a/demo.d64", "a/same.d64"}},
        SourcesCase{"ByName", {"a/demo.d64", "a/same.d64"}, {"a/demo.d64", "a/same.d64"}},
        SourcesCase{"GivenTwice", {"a/same.d64", "./a/same.d64", "a"},
                    {"a/same.d64", "a/demo.d64"}},
        SourcesCase{"OverlappingFolders", {"a", "./a", "a/"}, {"a/demo.d64", "a/same.d64"}},
        SourcesCase{"ALinkToAFileFoundAfter", {"a/same.d64", "l.d64", "a"},
                    {"a/same.d64", "l.d64"}},
        SourcesCase{"ALinkToAFileFoundBefore", {"a", "l.d64"}, {"a/demo.d64", "a/same.d64"}}),
    [](const testing::TestParamInfo<SourcesCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- Honest summaries -----------------------------------------------------------------------

// A dry run says "would change" where a run says "changed", and every JSON object of it says
// that nothing was written.
TEST(SummaryEndToEnd, ADryRunSaysWouldChangeAndEachObjectSaysDryRun)
{
    TempDir dir;
    mkdir(dir.file("m").c_str(), 0755);
    write_bytes(dir.file("m/a.d64"), BEFORE);
    write_bytes(dir.file("m/b.d64"), AFTER);
    const ToolResult text = run_in(dir, {"-nice", "-dryrun", "m"});
    EXPECT_EQ(text.out, expected_image_would_change("m/a.d64", 1) +
                            expected_image_unchanged("m/b.d64") + expected_dry_summary(1, 1, 0, 0));
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.status, 0);
    for (const bool dry : {true, false}) {
        SCOPED_TRACE(dry);
        std::vector<std::string> args = {"-nice", "-json", dry ? "-dryrun" : "-inplace", "m"};
        const ToolResult json = run_in(dir, args);
        EXPECT_EQ(json.status, 0);
        const std::vector<nlohmann::json> lines = json_lines(json.out);
        ASSERT_EQ(lines.size(), 3u) << json.out;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (dry) {
                EXPECT_EQ(lines[i]["dry_run"], true) << lines[i].dump();
            } else {
                EXPECT_EQ(lines[i].count("dry_run"), 0u) << lines[i].dump();
            }
        }
        const nlohmann::json& summary = lines.back()["summary"];
        EXPECT_EQ(summary["dry_run"], dry);
        EXPECT_EQ(summary["found"], 2);
        EXPECT_EQ(summary["interrupted"], nullptr);
        EXPECT_EQ(summary["passed_over"], 0);
    }
    EXPECT_EQ(read_bytes(dir.file("m/a.d64")), AFTER);
}

// ---- Passed-over files ------------------------------------------------------------------------

struct PassedOverCase {
    const char* name;
    std::vector<std::string> files;  // in m/, each a small file of no image
    std::vector<std::string> sources;
    int passed_over;
};

void PrintTo(const PassedOverCase& c, std::ostream* os) { *os << c.name; }

class PassedOverEndToEnd : public testing::TestWithParam<PassedOverCase> {};

// Files a folder's search passes over are counted in the summary; one given by name is an
// image that fails, never passed over.
TEST_P(PassedOverEndToEnd, TheSummaryCountsTheOtherFiles)
{
    const PassedOverCase& c = GetParam();
    TempDir dir;
    mkdir(dir.file("m").c_str(), 0755);
    for (const std::string& name : c.files) write_bytes(dir.file("m/" + name), Bytes{'P', 'K'});
    std::vector<std::string> args = {"-nice", "-inplace"};
    args.insert(args.end(), c.sources.begin(), c.sources.end());
    const ToolResult text = run_in(dir, args);
    EXPECT_EQ(text.out, expected_summary(0, 0, 0, 0, c.passed_over));
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.status, 0);
    args.insert(args.begin(), "-json");
    const ToolResult json = run_in(dir, args);
    const std::vector<nlohmann::json> lines = json_lines(json.out);
    ASSERT_EQ(lines.size(), 1u) << json.out;
    EXPECT_EQ(lines[0]["summary"]["passed_over"], c.passed_over);
    EXPECT_EQ(lines[0]["summary"]["images"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, PassedOverEndToEnd,
    testing::Values(PassedOverCase{"ArchivesOnly", {"a.zip", "b.tap"}, {"m"}, 2},
                    PassedOverCase{"One", {"notes.txt"}, {"m"}, 1},
                    PassedOverCase{"AnotherRunsNewFile", {".namswap-Ab12Cd", "notes.txt"}, {"m"}, 1},
                    PassedOverCase{"ABareExtension", {".d64"}, {"m"}, 1},
                    PassedOverCase{"AFolderTwiceCountsOnce", {"a.zip", "b.tap"}, {"m", "./m"}, 2},
                    PassedOverCase{"None", {}, {"m"}, 0}),
    [](const testing::TestParamInfo<PassedOverCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace

namespace {

// ---- -into refused at once ------------------------------------------------------------------

// Without -yes, every output is looked at before any image is worked on: one ERROR names how
// many are there and the first few, and nothing is written; with -json each refused image has
// its object and its code. With -yes all are written.
TEST(IntoEndToEnd, OutputsThereAlreadyAreRefusedOnceBeforeAnythingIsWritten)
{
    TempDir dir;
    mkdir(dir.file("m").c_str(), 0755);
    mkdir(dir.file("out").c_str(), 0755);
    const std::vector<std::string> names = {"a.d64", "b.d64", "c.d64", "d.d64", "e.d64"};
    for (const std::string& name : names) write_bytes(dir.file("m/" + name), BEFORE);
    const Bytes old = image_with(D64_SIZE, {PLAIN_NAME});
    for (const char* name : {"b.d64", "c.d64", "d.d64", "e.d64"}) {
        write_bytes(dir.file(std::string("out/") + name), old);
    }
    const auto untouched = [&] {
        EXPECT_EQ(list_folder(dir.file("out")),
                  (std::vector<std::string>{"b.d64", "c.d64", "d.d64", "e.d64"}));
        for (const char* name : {"b.d64", "c.d64", "d.d64", "e.d64"}) {
            EXPECT_EQ(read_bytes(dir.file(std::string("out/") + name)), old) << name;
        }
    };

    const ToolResult text = run_in(dir, {"-nice", "-into", "out", "m"});
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err,
              expected_outputs_present({"out/b.d64", "out/c.d64", "out/d.d64", "out/e.d64"}));
    EXPECT_EQ(text.status, 1);
    untouched();

    const ToolResult one = run_in(dir, {"-nice", "-into", "out", "m/a.d64", "m/c.d64"});
    EXPECT_EQ(one.out, "");
    EXPECT_EQ(one.err, expected_outputs_present({"out/c.d64"}));
    EXPECT_EQ(one.status, 1);
    untouched();

    const ToolResult json = run_in(dir, {"-json", "-nice", "-into", "out", "m"});
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(json.status, 1);
    const std::vector<nlohmann::json> lines = json_lines(json.out);
    ASSERT_EQ(lines.size(), 5u) << json.out;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i]["path"], "m/" + names[i + 1]);
        EXPECT_EQ(lines[i]["outcome"], "failed");
        EXPECT_EQ(lines[i]["reason"], "exists");
        EXPECT_EQ(lines[i]["error"], expected_output_exists("out/" + names[i + 1]));
    }
    EXPECT_EQ(lines[4]["summary"]["failed"], 4);
    EXPECT_EQ(lines[4]["summary"]["found"], 5);
    untouched();

    const ToolResult yes = run_in(dir, {"-nice", "-yes", "-into", "out", "m"});
    EXPECT_EQ(yes.status, 0);
    EXPECT_EQ(yes.err, "");
    for (const std::string& name : names) EXPECT_EQ(read_bytes(dir.file("out/" + name)), AFTER);
}

// An option of one image beside a collection's way and one source names the two options.
TEST(IntoEndToEnd, AClashOfOptionsNamesBoth)
{
    TempDir dir;
    write_bytes(dir.file("a.d64"), BEFORE);
    const ToolResult result = run_in(dir, {"-nice", "-export", "x.txt", "-inplace", "a.d64"});
    EXPECT_EQ(result.err, "ERROR: -export works on one image; it cannot be given with -inplace.");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(path_exists(dir.file("x.txt")));
    EXPECT_EQ(read_bytes(dir.file("a.d64")), BEFORE);
}

}  // namespace

namespace {

// ---- -into keeps an unchanged image's time ---------------------------------------------------

timespec modified(const std::string& path)
{
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mtim;
}

// An unchanged copy has its image's time of last change to the nanosecond, as cp -p gives it;
// a changed one the time of the run.
TEST(IntoEndToEnd, AnUnchangedCopyKeepsItsImagesTime)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    TempDir dir;
    mkdir(dir.file("m").c_str(), 0755);
    write_bytes(dir.file("m/changed.d64"), BEFORE);
    write_bytes(dir.file("m/same.d64"), AFTER);
    write_bytes(dir.file("m/same.d64.gz"), zlib_gzip(AFTER, "same.d64", 1234567890));
    const timespec old[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
    for (const char* path : {"m/changed.d64", "m/same.d64", "m/same.d64.gz"}) {
        ASSERT_EQ(utimensat(AT_FDCWD, dir.file(path).c_str(), old, 0), 0);
    }
    const ToolResult result = run_in(dir, {"-nice", "-into", "out", "m"});
    EXPECT_EQ(result.out, expected_image_changed("m/changed.d64", 1) +
                              expected_image_unchanged("m/same.d64") +
                              expected_image_unchanged("m/same.d64.gz") +
                              expected_summary(1, 2, 0, 0));
    EXPECT_EQ(result.status, 0);
    for (const char* path : {"out/same.d64", "out/same.d64.gz"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(modified(dir.file(path)).tv_sec, 1000000000);
        EXPECT_EQ(modified(dir.file(path)).tv_nsec, 123456789);
    }
    EXPECT_GT(modified(dir.file("out/changed.d64")).tv_sec, 1000000000);
    EXPECT_EQ(read_bytes(dir.file("out/changed.d64")), AFTER);
    EXPECT_EQ(read_bytes(dir.file("out/same.d64")), AFTER);
}

}  // namespace

namespace {

// ---- The bar fits the terminal ----------------------------------------------------------------

// Each drawing of the bar in what the terminal got: the text between a line's start and the
// erasure of the rest of the line.
std::vector<std::string> bar_drawings(const std::string& out)
{
    std::vector<std::string> drawn;
    for (std::size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1)) {
        const std::size_t end = out.find("\x1b[K", at);
        if (end == std::string::npos) break;
        if (end > at + 1) drawn.push_back(out.substr(at + 1, end - at - 1));
    }
    return drawn;
}

struct BarCase {
    const char* name;
    unsigned short columns;
    unsigned short resize_to;  // 0: never resized
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class ProgressBarEndToEnd : public testing::TestWithParam<BarCase> {};

// In a 30- or 50-column terminal, and after a resize, no drawing reaches the last column; below
// 30 columns only the counts are drawn. One image a chunk (a low limit of open files) draws the
// bar often.
TEST_P(ProgressBarEndToEnd, NeverReachesTheLastColumn)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const BarCase& c = GetParam();
    TempDir dir;
    mkdir(dir.file("folder-with-a-long-name").c_str(), 0755);
    constexpr int IMAGES = 60;
    for (int i = 0; i < IMAGES; ++i) {
        write_bytes(dir.file("folder-with-a-long-name/image-" + std::to_string(100 + i) + ".d64"),
                    BEFORE);
    }
    PtyCall call{{"-nice", "-dryrun", "folder-with-a-long-name"}, dir.path, {}};
    call.raw_terminal = true;
    call.columns = c.columns;
    call.resize_to = c.resize_to;
    call.resize_after_text = "\r";
    call.open_file_limit = 12;
    const PtyRun run = run_on_pty(call);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(expected_dry_summary(IMAGES, 0, 0, 0)), std::string::npos) << run.out;
    const std::size_t resized = c.resize_to != 0 ? run.resized_at : run.out.size();
    ASSERT_NE(resized, std::string::npos) << "not resized";
    const std::vector<std::string> before = bar_drawings(run.out.substr(0, resized));
    const std::vector<std::string> after = bar_drawings(run.out.substr(resized));
    ASSERT_FALSE(before.empty()) << run.out;
    for (const std::string& line : before) {
        EXPECT_LT(line.size(), c.columns) << line;
        EXPECT_EQ(line.find('['), 0u) << line;
    }
    if (c.resize_to == 0) return;
    // A drawing under way when the terminal changed (its width taken, its text not yet
    // written) may still come out at the old width; every one after it fits the new one.
    ASSERT_GE(after.size(), 2u) << run.out;
    for (std::size_t i = 1; i < after.size(); ++i) {
        const std::string& line = after[i];
        EXPECT_LT(line.size(), c.resize_to) << line;
        EXPECT_EQ(line.find('[') == 0, c.resize_to >= 30) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, ProgressBarEndToEnd,
    testing::Values(BarCase{"Columns30", 30, 0}, BarCase{"Columns50", 50, 0},
                    BarCase{"From50To29", 50, 29}, BarCase{"From30To80", 30, 80}),
    [](const testing::TestParamInfo<BarCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- Paths that paste back ---------------------------------------------------------------------

// A path that is no UTF-8 is shell-quoted in every line of a collection, the refusal of -into
// and the bar included, and never shown with replacement characters; JSON keeps both forms.
TEST(PathsEndToEnd, ACollectionShowsAPathThatIsNoUtf8ShellQuoted)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const std::string replacement = "\xef\xbf\xbd";
    TempDir dir;
    mkdir(dir.file("m").c_str(), 0755);
    mkdir(dir.file("out").c_str(), 0755);
    write_bytes(dir.file("m/a\xff.d64"), BEFORE);
    write_bytes(dir.file("m/b\xfe.d64"), Bytes(1000, 0));
    const std::string a = R"('m/a'$'\377''.d64')";
    const std::string b = R"('m/b'$'\376''.d64')";

    const ToolResult dry = run_in(dir, {"-nice", "-dryrun", "m"});
    EXPECT_EQ(dry.out, expected_image_would_change(a, 1) + expected_dry_summary(1, 0, 0, 1));
    EXPECT_EQ(dry.err, expected_image_failed(b, expected_no_image_reason(1000)));

    write_bytes(dir.file("out/a\xff.d64"), BEFORE);
    const ToolResult refused = run_in(dir, {"-nice", "-into", "out", "m"});
    EXPECT_EQ(refused.err, "ERROR: 1 output is there already: 'out/a'$'\\377''.d64'; -yes "
                           "replaces it. Nothing was written.\n");

    PtyCall call{{"-nice", "-dryrun", "m"}, dir.path, {}};
    call.raw_terminal = true;
    const PtyRun run = run_on_pty(call);
    EXPECT_EQ(run.out.find(replacement), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(a), std::string::npos) << run.out;

    const ToolResult json = run_in(dir, {"-json", "-nice", "-dryrun", "m"});
    const std::vector<nlohmann::json> lines = json_lines(json.out);
    ASSERT_EQ(lines.size(), 3u) << json.out;
    EXPECT_EQ(lines[0]["path"], "m/a" + replacement + ".d64");
    EXPECT_EQ(lines[0]["path_hex"], "6d2f61ff2e643634");
}

}  // namespace

namespace {

// ---- An interrupted run says so ----------------------------------------------------------------

// A signal part way: the text summary begins "Interrupted: <done> of <found> images done", the
// JSON summary names the signal and the images found. A signal that came before the run began,
// or after its end, is passed over.
TEST(SummaryEndToEnd, AnInterruptedRunSaysSoAndHowManyWereFound)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    constexpr int IMAGES = 150;
    int checked = 0;
    for (int round = 0; round < 6 && checked < 2; ++round) {
        SCOPED_TRACE(round);
        const bool json = round % 2 == 1;
        TempDir dir;
        mkdir(dir.file("m").c_str(), 0755);
        for (int i = 0; i < IMAGES; ++i) {
            write_bytes(dir.file("m/" + std::to_string(1000 + i) + ".d64"), BEFORE);
        }
        std::vector<std::string> args = {"-nice", "-inplace", "m"};
        if (json) args.insert(args.begin(), "-json");
        RunningTool tool = start_tool({args, std::nullopt, dir.path, {}});
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 20 * round));
        kill(tool.pid, SIGINT);
        const ToolResult result = finish_tool(&tool);
        if (result.signal != SIGINT || result.out.empty()) continue;
        int done = 0;
        for (int i = 0; i < IMAGES; ++i) {
            done += read_bytes(dir.file("m/" + std::to_string(1000 + i) + ".d64")) == AFTER;
        }
        if (done == IMAGES) continue;
        ++checked;
        if (!json) {
            EXPECT_NE(result.out.find(expected_summary_of({done, 0, 0, 0, 0, false, IMAGES})),
                      std::string::npos)
                << result.out;
            continue;
        }
        const std::vector<nlohmann::json> lines = json_lines(result.out);
        ASSERT_FALSE(lines.empty());
        const nlohmann::json& summary = lines.back()["summary"];
        EXPECT_EQ(summary["interrupted"], "SIGINT") << lines.back();
        EXPECT_EQ(summary["found"], IMAGES);
        EXPECT_EQ(summary["changed"], done);
    }
}

}  // namespace
