// A collection run as a user runs it: one tree of images of every kind and of the things a
// collection meets (damaged and foreign files, links, a hard link, a file another user may not
// read), each mode run on it, and every output checked byte for byte; the JSON read back with
// the library; the progress bar on a terminal only; interrupted and killed runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "collection_fixture.hpp"
#include "expected_texts.hpp"
#include "g64_fixtures.hpp"
#include "gzip_data.hpp"
#include "pty_runner.hpp"
#include "tool_runner.hpp"

namespace {

const char* const POSIX_ONLY = "links, permissions and signals of a native build";

// Not UTF-8: the JSON report writes it with replacement characters and its bytes in hex, the
// text report shell-quoted.
const std::string ODD_NAME = "\xff\xfe.d64";
const std::string ODD_SHOWN = R"('tree/'$'\377\376''.d64')";

struct TreeImage {
    std::string path;  // below the test's folder
    Bytes before;
    Bytes after;  // as -nice leaves it
    bool hard_link = false;  // a second name of an image found before: an image of its own
    bool gzipped = false;    // the file is gzip, named and timed as GZIP_NAME and GZIP_TIME
};

const std::string GZIP_NAME = "z.d64";
constexpr std::uint32_t GZIP_TIME = 1234567890;

// The image a file holds: itself, or what its gzip member holds under the header it had.
Bytes image_in(const std::string& path, bool gzipped)
{
    const Bytes bytes = read_bytes(path);
    if (!gzipped) return bytes;
    const Gunzipped inside = zlib_gunzip(bytes);
    EXPECT_TRUE(inside.ok) << path;
    EXPECT_EQ(inside.name, GZIP_NAME) << path;
    EXPECT_EQ(inside.time, GZIP_TIME) << path;
    EXPECT_EQ(inside.member_length, bytes.size()) << path;
    return inside.bytes;
}

// The one fixture: tree/ (searched) and given.img (a file of any name, given by name).
struct Tree {
    std::vector<TreeImage> images;
    std::vector<std::string> kind_paths;  // tree/kinds/..., in name order
    std::string listed_out;  // the lines a run prints, "changed" or "would change" in place
    std::string dry_out;
    std::string err;
    int changed = 0;
};

void write_image(const TempDir& dir, Tree* tree, const std::string& path, const Bytes& before,
                 const Bytes& after)
{
    write_bytes(dir.file(path), before);
    tree->images.push_back({path, before, after});
}

// Built fresh for each run; when root runs the tests, everything is the throwaway user's but
// sub/locked.d64, which stays root's and unreadable to others.
Tree build_tree(const TempDir& dir, ToolCall* call)
{
    Tree tree;
    for (const char* folder : {"tree", "tree/kinds", "tree/sub"}) {
        mkdir(dir.file(folder).c_str(), 0755);
    }
    write_image(dir, &tree, "tree/a.d64", image_with(D64_SIZE, {LINE_NAME, PLAIN_NAME, LINE_NAME}),
                image_with(D64_SIZE, {LINE_NICE, PLAIN_NAME, LINE_NICE}));
    for (const ImageKind* kind = image_kinds_begin(); kind != image_kinds_end(); ++kind) {
        if (kind->file_size == 0) continue;  // a container: the G64 below
        std::string extension = kind->extension;
        // One upper-case extension: a search takes any case.
        if (extension == ".d71") extension = ".D71";
        const std::string path = "tree/kinds/k" + std::to_string(kind->track_count) +
                                 (kind->error_bytes ? "e" : "") + extension;
        write_image(dir, &tree, path, image_with(kind->file_size, {LINE_NAME}),
                    image_with(kind->file_size, {LINE_NICE}));
        tree.kind_paths.push_back(path);
    }
    // A G64 as cc1541 writes it, and as it writes the disk -nice makes of it.
    EXPECT_TRUE(cc1541_found()) << "the G64 of the tree is made by cc1541 (apt-get install cc1541)";
    write_image(dir, &tree, "tree/kinds/g35.g64",
                cc1541_g64_of(image_with(D64_SIZE, {LINE_NAME})),
                cc1541_g64_of(image_with(D64_SIZE, {LINE_NICE})));
    tree.kind_paths.push_back("tree/kinds/g35.g64");
    std::sort(tree.kind_paths.begin(), tree.kind_paths.end());
    const Bytes plain = image_with(D81_SIZE, {PLAIN_NAME});
    write_image(dir, &tree, "tree/plain.d81", plain, plain);
    // A directory sector that links to itself: the walk warns and stops, the name before is kept.
    Bytes looped = image_with(D64_SIZE, {LINE_NAME});
    Bytes looped_nice = image_with(D64_SIZE, {LINE_NICE});
    set_link(looped, 18, 1, 18, 1);
    set_link(looped_nice, 18, 1, 18, 1);
    write_image(dir, &tree, "tree/sub/warn.d64", looped, looped_nice);
    const Bytes zipped = image_with(D64_SIZE, {PLAIN_NAME, LINE_NAME});
    write_bytes(dir.file("tree/sub/z.d64.gz"), zlib_gzip(zipped, GZIP_NAME, GZIP_TIME));
    tree.images.push_back(
        {"tree/sub/z.d64.gz", zipped, image_with(D64_SIZE, {PLAIN_NAME, LINE_NICE}), false, true});
    write_bytes(dir.file("tree/sub/broken.d64.gz"), Bytes{0x1f, 0x8b, 8, 0, 1, 2, 3});
    const Bytes odd = image_with(D64_SIZE, {PLAIN_NAME});
    write_image(dir, &tree, "tree/" + ODD_NAME, odd, odd);
    write_image(dir, &tree, "given.img", image_with(D64_SIZE, {LINE_NAME}),
                image_with(D64_SIZE, {LINE_NICE}));
    write_bytes(dir.file("tree/trunc.d64"), Bytes(D64_SIZE - 256, 0));
    write_bytes(dir.file("tree/fake.d71"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    write_bytes(dir.file("tree/notes.txt"), Bytes{'n', 'o', 't', 'e', '\n'});
    link(dir.file("tree/a.d64").c_str(), dir.file("tree/sub/hard.d64").c_str());
    tree.images.push_back(
        {"tree/sub/hard.d64", tree.images[0].before, tree.images[0].after, true});
    symlink("../a.d64", dir.file("tree/sub/link.d64").c_str());
    write_bytes(dir.file("tree/sub/locked.d64"), image_with(D64_SIZE, {LINE_NAME}));
    EXPECT_TRUE(run_unprivileged(dir, call));
    if (running_as_root()) {
        EXPECT_EQ(chown(dir.file("tree/sub/locked.d64").c_str(), 0, 0), 0);
        chmod(dir.file("tree/sub/locked.d64").c_str(), 0600);
    } else {
        chmod(dir.file("tree/sub/locked.d64").c_str(), 0);
    }
    // The unchanged images get an old time, which an in-place run must leave.
    for (const char* path : {"tree/plain.d81", "tree/\xff\xfe.d64"}) {
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, dir.file(path).c_str(), old, 0);
    }

    // The order found: the sources as given, each folder's entries by name.
    const auto line = [&tree](const std::string& path, int names) {
        tree.listed_out += expected_image_changed(path, names);
        tree.dry_out += expected_image_would_change(path, names);
        ++tree.changed;
    };
    const auto same = [&tree](const std::string& text) {
        tree.listed_out += text;
        tree.dry_out += text;
    };
    line("tree/a.d64", 2);
    tree.err += expected_image_failed("tree/fake.d71", expected_no_image_reason(6));
    for (const std::string& path : tree.kind_paths) line(path, 1);
    same(expected_image_unchanged("tree/plain.d81"));
    tree.err += expected_image_failed("tree/sub/broken.d64.gz", "damaged or incomplete gzip data");
    line("tree/sub/hard.d64", 2);
    same(expected_image_skipped_link("tree/sub/link.d64"));
    tree.err += expected_image_failed("tree/sub/locked.d64", "Permission denied");
    tree.err += expected_link_warning_in("tree/sub/warn.d64", 18, 1,
                                         "returns to a sector already visited");
    line("tree/sub/warn.d64", 1);
    line("tree/sub/z.d64.gz", 1);
    tree.err += expected_image_failed("tree/trunc.d64", expected_no_image_reason(D64_SIZE - 256));
    same(expected_image_unchanged(ODD_SHOWN));
    line("given.img", 1);
    // tree/notes.txt is passed over.
    tree.listed_out += expected_summary(tree.changed, 2, 1, 4, 1);
    tree.dry_out += expected_dry_summary(tree.changed, 2, 1, 4, 1);
    return tree;
}

std::time_t modified_time(const std::string& path)
{
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mtime;
}

std::string output_path(const std::string& path)
{
    if (path.rfind("tree/", 0) == 0) return "out/" + path.substr(5);
    return "out/" + path;
}

enum class Written { nothing, in_place, into };

struct ModeCase {
    const char* name;
    std::vector<std::string> args;
    Written written;
};

class CollectionModeEndToEnd : public testing::TestWithParam<ModeCase> {};

TEST_P(CollectionModeEndToEnd, PrintsALineAnImageInOrderAndWritesWhatItSays)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const ModeCase& c = GetParam();
    TempDir dir;
    ToolCall call{c.args, std::nullopt, dir.path, {}};
    const Tree tree = build_tree(dir, &call);
    call.args.push_back("tree");
    call.args.push_back("given.img");
    const ToolResult result = run_tool(call);
    EXPECT_EQ(result.out, c.written == Written::nothing ? tree.dry_out : tree.listed_out);
    EXPECT_EQ(result.err, tree.err);
    EXPECT_EQ(result.status, 1);
    for (const TreeImage& image : tree.images) {
        SCOPED_TRACE(image.path);
        // A hard link is rewritten under its own name, as its first name is: each name gets a
        // file of its own.
        const bool rewritten = c.written == Written::in_place;
        EXPECT_EQ(image_in(dir.file(image.path), image.gzipped),
                  rewritten ? image.after : image.before);
        if (image.before == image.after) {
            EXPECT_EQ(modified_time(dir.file(image.path)), 1000000000);
        }
        if (c.written == Written::in_place && image.hard_link) {
            struct stat info {};
            EXPECT_EQ(stat(dir.file(image.path).c_str(), &info), 0);
            EXPECT_EQ(info.st_nlink, 1u);
        }
        if (c.written == Written::into) {
            EXPECT_EQ(image_in(dir.file(output_path(image.path)), image.gzipped), image.after);
            // An unchanged copy keeps its image's time, as cp -p keeps it; a changed one is new.
            const std::time_t written = modified_time(dir.file(output_path(image.path)));
            if (image.before == image.after) {
                EXPECT_EQ(written, 1000000000);
            } else {
                EXPECT_NE(written, 1000000000);
            }
        }
    }
    if (c.written == Written::into) {
        EXPECT_EQ(list_folder(dir.file("out/sub")),
                  (std::vector<std::string>{"hard.d64", "warn.d64", "z.d64.gz"}));
    } else {
        EXPECT_FALSE(path_exists(dir.file("out")));
    }
    // No temporary file is left anywhere.
    for (const char* folder : {"", "tree", "tree/sub", "tree/kinds"}) {
        for (const std::string& name : list_folder(dir.file(folder))) {
            EXPECT_EQ(name.find(".namswap"), std::string::npos) << folder << "/" << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CollectionModeEndToEnd,
    testing::Values(ModeCase{"DryRun", {"-nice", "-dryrun"}, Written::nothing},
                    ModeCase{"InPlace", {"-nice", "-inplace"}, Written::in_place},
                    ModeCase{"Into", {"-nice", "-into", "out"}, Written::into},
                    ModeCase{"IntoFolderMadeWithItsFolders", {"-into", "out", "-nice"},
                             Written::into}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// -into: an output already there is replaced only with -yes; two sources landing on one name
// fail the second; the output folder inside a folder searched is never a source.
TEST(CollectionEndToEnd, IntoRefusesExistingOutputsWithoutYesAndASecondSourceOfOneName)
{
    TempDir dir;
    mkdir(dir.file("tree").c_str(), 0755);
    mkdir(dir.file("other").c_str(), 0755);
    const Bytes before = image_with(D64_SIZE, {LINE_NAME});
    const Bytes after = image_with(D64_SIZE, {LINE_NICE});
    write_bytes(dir.file("tree/a.d64"), before);
    write_bytes(dir.file("other/a.d64"), image_with(D71_SIZE, {LINE_NAME}));
    const std::vector<std::string> into = {"-nice", "-into", "tree/out", "tree", "other/a.d64"};

    const ToolResult first = run_in(dir, into);
    EXPECT_EQ(first.out, expected_image_changed("tree/a.d64", 1) + expected_summary(1, 0, 0, 1));
    EXPECT_EQ(first.err,
              expected_image_failed("other/a.d64", expected_output_taken("tree/out/a.d64")));
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(read_bytes(dir.file("tree/out/a.d64")), after);

    write_bytes(dir.file("tree/out/a.d64"), before);
    const ToolResult again = run_in(dir, {"-nice", "-into", "tree/out", "tree"});
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, expected_outputs_present({"tree/out/a.d64"}));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(read_bytes(dir.file("tree/out/a.d64")), before);

    const ToolResult yes = run_in(dir, {"-nice", "-yes", "-into", "tree/out", "tree"});
    EXPECT_EQ(yes.out, expected_image_changed("tree/a.d64", 1) + expected_summary(1, 0, 0, 0));
    EXPECT_EQ(yes.err, "");
    EXPECT_EQ(yes.status, 0);
    EXPECT_EQ(read_bytes(dir.file("tree/out/a.d64")), after);
    EXPECT_EQ(read_bytes(dir.file("tree/a.d64")), before);
}

TEST(CollectionEndToEnd, JsonLinesReadBackWithTheLibrary)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    TempDir dir;
    ToolCall call{{"-nice", "-json", "-dryrun", "tree", "given.img"}, std::nullopt, dir.path, {}};
    const Tree tree = build_tree(dir, &call);
    const ToolResult result = run_tool(call);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    const std::vector<nlohmann::json> lines = json_lines(result.out);
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(lines.empty());
    std::map<std::string, nlohmann::json> by_path;
    std::vector<std::string> order;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        order.push_back(lines[i]["path"].get<std::string>());
        by_path[order.back()] = lines[i];
    }
    const nlohmann::json summary = lines.back()["summary"];
    EXPECT_EQ(summary["images"], lines.size() - 1);
    EXPECT_EQ(summary["changed"], tree.changed);
    EXPECT_EQ(summary["unchanged"], 2);
    EXPECT_EQ(summary["skipped"], 1);
    EXPECT_EQ(summary["failed"], 4);
    EXPECT_EQ(order.front(), "tree/a.d64");
    EXPECT_EQ(order.back(), "given.img");

    const nlohmann::json& a = by_path["tree/a.d64"];
    EXPECT_EQ(a["outcome"], "changed");
    EXPECT_EQ(a["kind"]["family"], "D64");
    EXPECT_EQ(a["kind"]["tracks"], 35);
    EXPECT_EQ(a["kind"]["error_bytes"], false);
    ASSERT_EQ(a["names_changed"].size(), 2u);
    const nlohmann::json& second = a["names_changed"][1];
    EXPECT_EQ(second["index"], 2);
    EXPECT_EQ(second["before"]["hex"], "624c494e4563a0a0a0a0a0a0a0a0a0a0");
    EXPECT_EQ(second["after"]["hex"], "dd4c494e45c0a0a0a0a0a0a0a0a0a0a0");
    EXPECT_EQ(second["before"]["upper"], "\U0001FB72LINE\U0001FB78");
    EXPECT_EQ(second["before"]["lower"], "BlineC");
    EXPECT_EQ(second["after"]["upper"], "\u2502LINE\u2500");
    EXPECT_EQ(second["after"]["lower"], "\u2502line\u2500");
    EXPECT_EQ(a["error"], nullptr);
    EXPECT_EQ(a["reason"], nullptr);

    const nlohmann::json& locked = by_path["tree/sub/locked.d64"];
    EXPECT_EQ(locked["outcome"], "failed");
    EXPECT_EQ(locked["error"], "Permission denied");
    EXPECT_EQ(locked["kind"], nullptr);
    EXPECT_EQ(locked["reason"], "system");
    EXPECT_EQ(by_path["tree/sub/link.d64"]["outcome"], "skipped");
    EXPECT_EQ(by_path["tree/sub/link.d64"]["reason"], "symbolic_link");
    EXPECT_EQ(by_path["tree/sub/warn.d64"]["warnings"].size(), 1u);
    EXPECT_EQ(by_path["tree/sub/warn.d64"]["reason"], nullptr);
    EXPECT_EQ(by_path["tree/plain.d81"]["outcome"], "unchanged");
    EXPECT_EQ(by_path["tree/plain.d81"]["reason"], nullptr);
    EXPECT_EQ(by_path["tree/fake.d71"]["reason"], "no_image_kind");
    EXPECT_EQ(by_path["tree/sub/broken.d64.gz"]["reason"], "gzip_damaged");

    const std::string replaced = "tree/\uFFFD\uFFFD.d64";
    ASSERT_EQ(by_path.count(replaced), 1u) << result.out;
    EXPECT_EQ(by_path[replaced]["path_hex"], "747265652ffffe2e643634");
    EXPECT_EQ(by_path["tree/a.d64"].count("path_hex"), 0u);
}

// What one run of a reason's case meets, in its folder.
struct ReasonCase {
    const char* name;
    void (*make)(const TempDir& dir);
    std::vector<std::string> args;  // the options, then the sources
    std::string path;               // the image whose object is read
    const char* outcome;
    const char* reason;  // null for none
};

void write_d64(const TempDir& dir, const std::string& path)
{
    write_bytes(dir.file(path), image_with(D64_SIZE, {LINE_NAME}));
}

void make_tree(const TempDir& dir)
{
    mkdir(dir.file("tree").c_str(), 0755);
    write_d64(dir, "tree/a.d64");
}

const Bytes NO_KIND_INSIDE(100, 0);

const ReasonCase REASON_CASES[] = {
    {"Missing", [](const TempDir&) {}, {"-dryrun", "none.d64"}, "none.d64", "failed", "missing"},
    {"ThroughAFile", [](const TempDir& dir) { write_d64(dir, "a.d64"); },
     {"-dryrun", "a.d64/x.d64"}, "a.d64/x.d64", "failed", "missing"},
    {"NotRegular",
     [](const TempDir& dir) { mkfifo(dir.file("pipe.d64").c_str(), 0600); },
     {"-dryrun", "pipe.d64"}, "pipe.d64", "failed", "not_regular"},
    {"NoImageKind",
     [](const TempDir& dir) { write_bytes(dir.file("fake.d71"), Bytes{'h', 'i', '\n'}); },
     {"-dryrun", "fake.d71"}, "fake.d71", "failed", "no_image_kind"},
    {"GzipDamaged",
     [](const TempDir& dir) { write_bytes(dir.file("z.d64.gz"), Bytes{0x1f, 0x8b, 8, 0, 1}); },
     {"-dryrun", "z.d64.gz"}, "z.d64.gz", "failed", "gzip_damaged"},
    {"GzipNoImageKindInside",
     [](const TempDir& dir) { write_bytes(dir.file("z.d64.gz"), zlib_gzip(NO_KIND_INSIDE)); },
     {"-dryrun", "z.d64.gz"}, "z.d64.gz", "failed", "gzip_no_image_kind"},
    {"GzipTrailingData",
     [](const TempDir& dir) {
         Bytes bytes = zlib_gzip(image_with(D64_SIZE, {LINE_NAME}));
         bytes.push_back('x');
         write_bytes(dir.file("z.d64.gz"), bytes);
     },
     {"-dryrun", "z.d64.gz"}, "z.d64.gz", "failed", "gzip_trailing_data"},
    {"G64BadGcr",
     [](const TempDir& dir) { write_bytes(dir.file("g.g64"), bad_gcr_18_1(shared_twin().g64)); },
     {"-dryrun", "g.g64"}, "g.g64", "failed", "bad_gcr"},
    {"IntoOutputExists",
     [](const TempDir& dir) {
         make_tree(dir);
         mkdir(dir.file("out").c_str(), 0755);
         write_d64(dir, "out/a.d64");
     },
     {"-nice", "-into", "out", "tree"}, "tree/a.d64", "failed", "exists"},
    {"IntoOutputIsAFolder",
     [](const TempDir& dir) {
         make_tree(dir);
         mkdir(dir.file("out").c_str(), 0755);
         mkdir(dir.file("out/a.d64").c_str(), 0755);
     },
     {"-nice", "-yes", "-into", "out", "tree"}, "tree/a.d64", "failed", "is_folder"},
    {"IntoOutputTaken",
     [](const TempDir& dir) {
         make_tree(dir);
         mkdir(dir.file("other").c_str(), 0755);
         write_d64(dir, "other/a.d64");
     },
     {"-nice", "-into", "out", "tree", "other/a.d64"}, "other/a.d64", "failed", "output_taken"},
    {"SymbolicLink",
     [](const TempDir& dir) {
         make_tree(dir);
         symlink("a.d64", dir.file("tree/link.d64").c_str());
     },
     {"-dryrun", "tree"}, "tree/link.d64", "skipped", "symbolic_link"},
    {"OutputFolder",
     [](const TempDir& dir) {
         make_tree(dir);
         mkdir(dir.file("out").c_str(), 0755);
     },
     {"-nice", "-into", "out", "tree", "out"}, "out", "skipped", "output_folder"},
    {"Changed", make_tree, {"-nice", "-dryrun", "tree"}, "tree/a.d64", "changed", nullptr},
    {"Unchanged", make_tree, {"-dryrun", "tree"}, "tree/a.d64", "unchanged", nullptr},
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class CollectionReasonEndToEnd : public testing::TestWithParam<ReasonCase> {};

// Each cause an image fails or is skipped for, met alone: its object names it by its code, and
// the error's words stay beside it.
TEST_P(CollectionReasonEndToEnd, JsonNamesTheReasonByItsCode)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const ReasonCase& c = GetParam();
    TempDir dir;
    c.make(dir);
    std::vector<std::string> args = {"-json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult result = run_in(dir, args);
    EXPECT_EQ(result.err, "");
    const std::vector<nlohmann::json> lines = json_lines(result.out);
    ASSERT_FALSE(HasFailure());
    std::size_t found = 0;
    for (const nlohmann::json& line : lines) {
        if (!line.contains("path") || line["path"] != c.path) continue;
        ++found;
        EXPECT_EQ(line["outcome"], c.outcome) << line;
        EXPECT_EQ(line["reason"], c.reason == nullptr ? nlohmann::json() : nlohmann::json(c.reason))
            << line;
        EXPECT_EQ(line["error"].is_string(), std::string(c.outcome) == "failed") << line;
    }
    EXPECT_EQ(found, 1u) << result.out;
    EXPECT_EQ(result.status, std::string(c.outcome) == "failed" ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CollectionReasonEndToEnd, testing::ValuesIn(REASON_CASES),
    [](const testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

// The bar goes to a terminal only, and is cleared before the summary.
TEST(CollectionEndToEnd, ProgressBarOnATerminalOnlyAndClearedAtTheEnd)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    TempDir dir;
    ToolCall call{{"-nice", "-dryrun", "tree", "given.img"}, std::nullopt, dir.path, {}};
    const Tree tree = build_tree(dir, &call);
    const ToolResult piped = run_tool(call);
    EXPECT_EQ(piped.err, tree.err);
    EXPECT_EQ(piped.err.find('\r'), std::string::npos);

    PtyCall on_terminal{{"-nice", "-dryrun", "tree", "given.img"}, dir.path, {}};
    on_terminal.raw_terminal = true;
    const PtyRun run = run_on_pty(on_terminal);
    EXPECT_EQ(run.status, 1);
    const std::size_t bar = run.out.find("\r[");
    ASSERT_NE(bar, std::string::npos) << run.out;
    // Run as the test's own user here, sub/locked.d64 may be readable: the counts are not checked.
    const std::string summary_start =
        std::to_string(tree.changed + 2 + 1 + 4) + " images: ";
    EXPECT_NE(run.out.find("/" + std::to_string(tree.changed + 2 + 1 + 4)), std::string::npos)
        << run.out;
    // Cleared before the lines are printed, and the summary last.
    const std::size_t cleared = run.out.rfind("\r\x1b[K");
    const std::size_t summary = run.out.rfind(summary_start);
    ASSERT_NE(cleared, std::string::npos);
    ASSERT_NE(summary, std::string::npos) << run.out;
    EXPECT_LT(cleared, summary);
    EXPECT_EQ(run.out.find('\r', summary), std::string::npos);
}

// ---- An entry that cannot be looked at ----------------------------------------------------

// strace fails one call of the search on one entry or folder: the ERROR line is that entry's
// alone, in its place in the order found, and every other image is worked on.
const char* const NEEDS_STRACE = "needs strace on the tool's own process";
const char* const ENTRY_STAT = "inject=newfstatat,fstatat64,statx:error=EIO";

// Every image -nice changes; notes.txt is no image. In the order found.
const std::vector<std::string> ENTRY_TREE = {"tree/a.d64", "tree/b.d64", "tree/sub/c.d64",
                                             "tree/sub/d.d64", "tree/z.d64"};

struct EntryFaultCase {
    const char* name;
    std::string traced;  // strace's -P: a name as the call gives it, or a folder below the test's
    bool in_folder;      // traced is below the test's folder (a descriptor's path)
    std::string inject;
    std::vector<std::string> failed;     // the ERROR line's path and the images it stands before
    std::vector<std::string> untouched;  // images never worked on, as they were
    int passed_over = 1;                 // notes.txt, unless its entry fails
};

void PrintTo(const EntryFaultCase& c, std::ostream* os) { *os << c.name; }

class EntryFaultEndToEnd : public testing::TestWithParam<EntryFaultCase> {};

TEST_P(EntryFaultEndToEnd, FailsThatEntryInItsPlaceAndWorksOnTheRest)
{
    if (tool_is_launched() || !path_exists("/usr/bin/strace")) GTEST_SKIP() << NEEDS_STRACE;
    const EntryFaultCase& c = GetParam();
    TempDir dir;
    mkdir(dir.file("tree").c_str(), 0755);
    mkdir(dir.file("tree/sub").c_str(), 0755);
    const Bytes before = image_with(D64_SIZE, {LINE_NAME});
    const Bytes after = image_with(D64_SIZE, {LINE_NICE});
    for (const std::string& path : ENTRY_TREE) write_bytes(dir.file(path), before);
    write_bytes(dir.file("tree/notes.txt"), Bytes{'n', 'o', 't', 'e', '\n'});

    ToolCall call{{"-nice", "-inplace", "tree"}, std::nullopt, dir.path, {}};
    call.merge_streams = true;
    call.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-P",
                    c.in_folder ? dir.file(c.traced) : c.traced, "-e", c.inject, "--"};
    const ToolResult result = run_tool(call);

    const auto untouched = [&c](const std::string& path) {
        return std::find(c.untouched.begin(), c.untouched.end(), path) != c.untouched.end();
    };
    std::string expected;
    int changed = 0;
    for (const std::string& path : ENTRY_TREE) {
        if (!c.failed.empty() && path == c.failed[1]) {
            expected += expected_image_failed(c.failed[0], IO_ERROR);
        }
        if (untouched(path)) continue;
        expected += expected_image_changed(path, 1);
        ++changed;
    }
    const int failed = c.failed.empty() ? 0 : 1;
    expected += expected_summary(changed, 0, 0, failed, c.passed_over);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, failed);
    for (const std::string& path : ENTRY_TREE) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read_bytes(dir.file(path)), untouched(path) ? before : after);
    }
    EXPECT_EQ(list_folder(dir.file("tree")),
              (std::vector<std::string>{"a.d64", "b.d64", "notes.txt", "sub", "z.d64"}));
    EXPECT_EQ(list_folder(dir.file("tree/sub")), (std::vector<std::string>{"c.d64", "d.d64"}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EntryFaultEndToEnd,
    testing::Values(
        EntryFaultCase{"ImageNamedEntry", "b.d64", false, ENTRY_STAT,
                       {"tree/b.d64", "tree/b.d64"}, {"tree/b.d64"}},
        EntryFaultCase{"FolderEntry", "sub", false, ENTRY_STAT, {"tree/sub", "tree/sub/c.d64"},
                       {"tree/sub/c.d64", "tree/sub/d.d64"}},
        EntryFaultCase{"OtherEntryPassedOver", "notes.txt", false, ENTRY_STAT, {}, {}, 0},
        EntryFaultCase{"FolderUnread", "tree/sub", true, "inject=getdents64:error=EIO:when=1",
                       {"tree/sub", "tree/sub/c.d64"}, {"tree/sub/c.d64", "tree/sub/d.d64"}},
        EntryFaultCase{"FolderReadingStopsAfterItsEntries", "tree/sub", true,
                       "inject=getdents64:error=EIO:when=2", {"tree/sub", "tree/sub/c.d64"}, {}}),
    [](const testing::TestParamInfo<EntryFaultCase>& info) {
        return std::string(info.param.name);
    });

// More entries than one read of the folder gives: the reading fails after the first, and each
// image is reported changed exactly when it was, the ones the first read gave.
TEST(CollectionEndToEnd, AFolderWhoseReadingStopsWorksOnTheEntriesItGave)
{
    if (tool_is_launched() || !path_exists("/usr/bin/strace")) GTEST_SKIP() << NEEDS_STRACE;
    TempDir dir;
    mkdir(dir.file("big").c_str(), 0755);
    // Far more than the C library's 32 KiB read takes; the file system orders them its own way.
    for (int i = 0; i < 2000; ++i) {
        write_bytes(dir.file("big/f" + std::to_string(1000 + i) + ".txt"), Bytes{});
    }
    const Bytes before = image_with(D64_SIZE, {LINE_NAME});
    const Bytes after = image_with(D64_SIZE, {LINE_NICE});
    std::vector<std::string> images;
    for (int i = 0; i < 40; ++i) {
        images.push_back("big/i" + std::to_string(10 + i) + ".d64");
        write_bytes(dir.file(images.back()), before);
    }
    ToolCall call{{"-nice", "-inplace", "big"}, std::nullopt, dir.path, {}};
    call.merge_streams = true;
    call.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", dir.file("big"),
                    "-e", "inject=getdents64:error=EIO:when=2", "--"};
    const ToolResult result = run_tool(call);

    std::string expected = expected_image_failed("big", IO_ERROR);
    int changed = 0;
    for (const std::string& path : images) {
        const Bytes now = read_bytes(dir.file(path));
        EXPECT_TRUE(now == before || now == after) << path;
        if (now != after) continue;
        expected += expected_image_changed(path, 1);
        ++changed;
    }
    // The .txt files read before the reading stopped are passed over.
    const std::string tail = " other files passed over\n";
    std::string out = result.out;
    const std::size_t count_at = out.rfind(", ");
    if (out.size() > tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0) {
        const int passed_over = std::stoi(out.substr(count_at + 2));
        EXPECT_GT(passed_over, 1);
        EXPECT_LE(passed_over, 2000);
        out.erase(count_at);
        out += "\n";
    }
    expected += expected_summary(changed, 0, 0, 1);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(result.status, 1);
    EXPECT_GT(changed, 0);
    EXPECT_LT(changed, 40);
}

constexpr int MANY = 200;

std::string many_name(int i) { return "m/" + std::to_string(1000 + i) + ".d64"; }

// A folder of MANY images that -nice changes, each told apart by a name of its own.
std::vector<std::pair<Bytes, Bytes>> write_many(const TempDir& dir)
{
    mkdir(dir.file("m").c_str(), 0755);
    std::vector<std::pair<Bytes, Bytes>> images;
    for (int i = 0; i < MANY; ++i) {
        const Bytes own = petscii(std::to_string(i));
        images.push_back(
            {image_with(D64_SIZE, {LINE_NAME, own}), image_with(D64_SIZE, {LINE_NICE, own})});
        write_bytes(dir.file(many_name(i)), images.back().first);
    }
    return images;
}

// Each image old or new by content, whenever the run ended; how many are new.
int count_new(const TempDir& dir, const std::vector<std::pair<Bytes, Bytes>>& images)
{
    int rewritten = 0;
    for (int i = 0; i < MANY; ++i) {
        const Bytes now = read_bytes(dir.file(many_name(i)));
        const bool old = now == images[i].first;
        const bool fresh = now == images[i].second;
        EXPECT_TRUE(old || fresh) << many_name(i);
        rewritten += fresh ? 1 : 0;
    }
    return rewritten;
}

// Far fewer descriptors than images: the chunks are made small enough, and none fails.
TEST(CollectionEndToEnd, ALowOpenFileLimitOnlyMakesTheChunksSmaller)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    TempDir dir;
    const std::vector<std::pair<Bytes, Bytes>> images = write_many(dir);
    ToolCall call{{"-nice", "-inplace", "m"}, std::nullopt, dir.path, {}};
    call.wrapper = {"sh", "-c", "ulimit -n 24 && exec \"$@\"", "sh"};
    const ToolResult result = run_tool(call);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(expected_summary(MANY, 0, 0, 0)), std::string::npos);
    EXPECT_EQ(count_new(dir, images), MANY);
}

// Descriptors for two chunks of two images in flight: the next chunk's copies are made while
// the last one's are flushed and named.
const char* const TWO_SMALL_CHUNKS = "ulimit -n 40 && exec \"$@\"";

// The unnamed file behind a descriptor as strace -y shows it ("7</m/#1234>(deleted)"): "#1234".
std::string unnamed_file(const std::string& call)
{
    const std::size_t at = call.find("/#");
    const std::size_t end = call.find('>', at);
    if (at == std::string::npos || end == std::string::npos) return "";
    return call.substr(at + 1, end - at - 1);
}

bool begins_with(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// With two chunks in flight, each copy takes its name (linkat of the unnamed file) only after a
// flush that began once the copy was complete (its write-back begun) and has ended; the lines
// stay in the folder's order, and every image is written.
TEST(CollectionEndToEnd, TwoChunksInFlightNameEachCopyOnlyAfterAFlushBegunOnceItWasMade)
{
    if (tool_is_launched() || !path_exists("/usr/bin/strace")) GTEST_SKIP() << NEEDS_STRACE;
    TempDir dir;
    TempDir logs;
    const std::vector<std::pair<Bytes, Bytes>> images = write_many(dir);
    ToolCall call{{"-nice", "-inplace", "m"}, std::nullopt, dir.path, {}};
    call.wrapper = {"sh", "-c", TWO_SMALL_CHUNKS, "sh", "strace", "-f", "-qq", "-y", "-o",
                    logs.file("log"), "-e", "trace=sync_file_range,syncfs,linkat", "--"};
    const ToolResult result = run_tool(call);
    std::string expected;
    for (int i = 0; i < MANY; ++i) expected += expected_image_changed(many_name(i), 1);
    EXPECT_EQ(result.out, expected + expected_summary(MANY, 0, 0, 0));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(count_new(dir, images), MANY);

    // An unnamed file's number may come again once its file is named: each stage forgets it.
    std::set<std::string> made;     // complete, flushed by no flush begun since
    std::set<std::string> covered;  // complete when the flush under way began
    std::set<std::string> flushed;  // by a flush begun once complete and ended since
    int flushes = 0;
    int named = 0;
    const Bytes log_bytes = read_bytes(logs.file("log"));
    std::istringstream log(std::string(log_bytes.begin(), log_bytes.end()));
    for (std::string line; std::getline(log, line);) {
        const std::size_t at = line.find_first_not_of(' ', line.find(' '));
        if (at == std::string::npos) continue;
        const std::string call_text = line.substr(at);
        const bool flush_begins = begins_with(call_text, "syncfs(");
        const bool flush_ends =
            (flush_begins && call_text.find("<unfinished") == std::string::npos) ||
            begins_with(call_text, "<... syncfs resumed>");
        if (begins_with(call_text, "sync_file_range(")) {
            const std::string file = unnamed_file(call_text);
            flushed.erase(file);
            covered.erase(file);
            made.insert(file);
        }
        if (flush_begins) {
            covered.insert(made.begin(), made.end());
            made.clear();
            ++flushes;
        }
        if (flush_ends) {
            EXPECT_NE(call_text.find(" = 0"), std::string::npos) << line;
            flushed.insert(covered.begin(), covered.end());
            covered.clear();
        }
        if (begins_with(call_text, "linkat(")) {
            const std::string file = unnamed_file(call_text);
            EXPECT_EQ(flushed.count(file), 1U) << line;
            flushed.erase(file);
            ++named;
        }
    }
    EXPECT_EQ(named, MANY);
    EXPECT_GE(flushes, MANY / 2);
}

TEST(CollectionEndToEnd, KilledAtAnyMomentLeavesEachImageOldOrNew)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    std::mt19937 random(20261223);
    // A run of them takes about a quarter of a second here: the kill comes anywhere in it.
    std::uniform_int_distribution<int> delay_us(0, 250000);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        const std::vector<std::pair<Bytes, Bytes>> images = write_many(dir);
        RunningTool tool = start_tool({{"-nice", "-inplace", "m"}, std::nullopt, dir.path, {}});
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        kill(tool.pid, SIGKILL);
        finish_tool(&tool);
        count_new(dir, images);
    }
}

// Interrupted: what was done stays done and is reported, what was under way stays old, no
// temporary file remains, and the tool ends by the signal.
TEST(CollectionEndToEnd, InterruptedLeavesNoTemporaryFileAndReportsWhatWasDone)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    struct Interrupt {
        int sig;
        int after_ms;
        bool two_small_chunks;  // else one chunk of them all
    };
    for (const Interrupt& c :
         {Interrupt{SIGINT, 10, false}, Interrupt{SIGTERM, 60, false},
          Interrupt{SIGINT, 150, false}, Interrupt{SIGINT, 40, true},
          Interrupt{SIGTERM, 120, true}, Interrupt{SIGINT, 200, true}}) {
        const int sig = c.sig;
        SCOPED_TRACE(std::to_string(c.after_ms) + (c.two_small_chunks ? " ms, two chunks" : " ms"));
        TempDir dir;
        const std::vector<std::pair<Bytes, Bytes>> images = write_many(dir);
        ToolCall call{{"-nice", "-inplace", "m"}, std::nullopt, dir.path, {}};
        if (c.two_small_chunks) call.wrapper = {"sh", "-c", TWO_SMALL_CHUNKS, "sh"};
        RunningTool tool = start_tool(call);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.after_ms));
        kill(tool.pid, sig);
        const ToolResult result = finish_tool(&tool);
        const int rewritten = count_new(dir, images);
        if (result.signal == sig && result.out.empty() && rewritten == 0) {
            // It came before the collection had begun: the tool ended as any program would.
            continue;
        }
        if (result.signal == 0) {
            // It had finished before the signal came.
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(rewritten, MANY);
            continue;
        }
        EXPECT_EQ(result.signal, sig);
        std::size_t lines = 0;
        for (const char c : result.out) lines += c == '\n' ? 1 : 0;
        EXPECT_EQ(lines, static_cast<std::size_t>(rewritten) + 1) << result.out;
        EXPECT_NE(result.out.find(expected_summary_of(
                      {rewritten, 0, 0, 0, 0, false, rewritten < MANY ? MANY : -1})),
                  std::string::npos)
            << result.out;
        for (const std::string& name : list_folder(dir.file("m"))) {
            EXPECT_EQ(name.find(".namswap"), std::string::npos) << name;
        }
    }
}

// ---- Signals while the report waits on its reader ------------------------------------------

// The smallest a pipe may be made: the report soon fills it, and then each write blocks until
// the test reads.
constexpr int SMALL_PIPE = 4096;

// A run of write_many's images in place, its standard output a pipe the test has made small;
// false when the pipe could not be made small.
bool start_in_small_pipe(const TempDir& dir, bool json, RunningTool* tool)
{
    std::vector<std::string> args = {"-nice", "-inplace", "m"};
    if (json) args.insert(args.begin(), "-json");
    *tool = start_tool({args, std::nullopt, dir.path, {}});
#ifdef F_SETPIPE_SZ
    // Made small before the first chunk is saved and reported, which takes far longer.
    return fcntl(tool->out_fd, F_SETPIPE_SZ, SMALL_PIPE) == SMALL_PIPE;
#else
    return false;
#endif
}

// Waits, reading nothing, until the pipe holds all it can; false when it did not fill.
bool wait_until_full(const RunningTool& tool)
{
    for (int waited_ms = 0; waited_ms < 20000; ++waited_ms) {
        int held = 0;
        if (ioctl(tool.out_fd, FIONREAD, &held) == 0 && held >= SMALL_PIPE) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// What the test reads of the pipe, slowly: chunks of a few bytes, each a moment apart, so that
// the tool's write is under way (or cut short) when the signal comes.
std::string read_slowly(const RunningTool& tool, int chunks)
{
    std::string out;
    for (int i = 0; i < chunks; ++i) {
        char buffer[300];
        const ssize_t n = read(tool.out_fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return out;
}

struct BlockedCase {
    const char* label;
    bool json;
    int sig;
    unsigned seed;  // of how much is read before the signal and when it comes
};

// A signal while the report's write blocks on a reader that has stopped reading: once the
// reader reads on, every line of what was done arrives whole, and the summary after them, and
// the tool ends by the signal.
TEST(CollectionEndToEnd, ASignalWhileTheReportWaitsOnItsReaderLosesNoLine)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    for (const BlockedCase& c : {BlockedCase{"JsonTerminated", true, SIGTERM, 20260101},
                                 BlockedCase{"JsonInterrupted", true, SIGINT, 20260102},
                                 BlockedCase{"TextTerminated", false, SIGTERM, 20260103},
                                 BlockedCase{"TextInterrupted", false, SIGINT, 20260104}}) {
        std::mt19937 random(c.seed);
        std::uniform_int_distribution<int> chunks(0, 12);
        std::uniform_int_distribution<int> pause_ms(0, 20);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(c.label) + " round " + std::to_string(round));
            TempDir dir;
            const std::vector<std::pair<Bytes, Bytes>> images = write_many(dir);
            RunningTool tool;
            if (!start_in_small_pipe(dir, c.json, &tool)) {
                finish_tool(&tool);
                GTEST_SKIP() << "needs a pipe made small (F_SETPIPE_SZ)";
            }
            ASSERT_TRUE(wait_until_full(tool));
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
            std::string out = read_slowly(tool, chunks(random));
            kill(tool.pid, c.sig);
            out += read_slowly(tool, chunks(random));
            const ToolResult result = finish_tool(&tool);
            out += result.out;
            EXPECT_EQ(result.signal, c.sig);
            EXPECT_EQ(result.err, "");
            const int rewritten = count_new(dir, images);
            EXPECT_GT(rewritten, 0);
            for (const std::string& name : list_folder(dir.file("m"))) {
                EXPECT_EQ(name.find(".namswap"), std::string::npos) << name;
            }
            if (!c.json) {
                std::size_t lines = 0;
                for (const char ch : out) lines += ch == '\n' ? 1 : 0;
                EXPECT_EQ(lines, static_cast<std::size_t>(rewritten) + 1) << out;
                EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
                          expected_summary_of(
                              {rewritten, 0, 0, 0, 0, false, rewritten < MANY ? MANY : -1}));
                continue;
            }
            const std::vector<nlohmann::json> lines = json_lines(out);
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(rewritten) + 1) << out;
            std::vector<std::string> paths;
            for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
                EXPECT_EQ(lines[i].value("outcome", ""), "changed") << lines[i].dump();
                paths.push_back(lines[i].value("path", ""));
            }
            std::sort(paths.begin(), paths.end());
            EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
            const nlohmann::json& summary = lines.back()["summary"];
            ASSERT_TRUE(summary.is_object()) << lines.back().dump();
            EXPECT_EQ(summary.value("changed", -1), rewritten);
            EXPECT_EQ(summary.value("failed", -1), 0);
            EXPECT_EQ(summary.value("found", -1), MANY);
            if (rewritten < MANY) {
                EXPECT_EQ(summary["interrupted"], c.sig == SIGINT ? "SIGINT" : "SIGTERM");
            } else {
                EXPECT_EQ(summary["interrupted"], nullptr);
            }
        }
    }
}

// A second ending signal ends a run at once that waits on a reader who never reads, its
// temporary files gone; the first one only asked it to finish what it had begun.
TEST(CollectionEndToEnd, ASecondSignalEndsARunWaitingOnItsReaderAtOnce)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const std::vector<std::pair<Bytes, Bytes>> images = write_many(dir);
        RunningTool tool;
        if (!start_in_small_pipe(dir, true, &tool)) {
            finish_tool(&tool);
            GTEST_SKIP() << "needs a pipe made small (F_SETPIPE_SZ)";
        }
        ASSERT_TRUE(wait_until_full(tool));
        kill(tool.pid, sig);
        // Still waiting on the reader after the first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        siginfo_t info{};
        EXPECT_EQ(waitid(P_PID, tool.pid, &info, WEXITED | WNOHANG | WNOWAIT), 0);
        EXPECT_EQ(info.si_pid, 0);
        kill(tool.pid, sig);
        // Ended without a byte read, and not reaped here: finish_tool tells how it ended.
        bool ended = false;
        for (int waited_ms = 0; waited_ms < 5000 && !ended; ++waited_ms) {
            info = siginfo_t{};
            ended = waitid(P_PID, tool.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == tool.pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(ended);
        const ToolResult result = finish_tool(&tool);
        EXPECT_EQ(result.signal, sig);
        count_new(dir, images);
        for (const std::string& name : list_folder(dir.file("m"))) {
            EXPECT_EQ(name.find(".namswap"), std::string::npos) << name;
        }
    }
}

}  // namespace
