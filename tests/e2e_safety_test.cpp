// The destination under faults and attacks: failed writes, unwritable and hostile places,
// damaged directories, kept permissions, owners and links, signals, output that cannot be
// written, and the overwrite question asked on a real terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include "expected_texts.hpp"
#include "gzip_data.hpp"
#include "image/dir_entry.hpp"
#include "pty_runner.hpp"
#include "rewrite/rules.hpp"
#include "test_image.hpp"
#include "tool_runner.hpp"

namespace {

const char* const POSIX_ONLY =
    "needs POSIX file modes, links, limits or terminals of the tool's own process; a launched "
    "build runs under another system's rules";
const std::string PROMPT = expected_overwrite_prompt();
const std::string OVERWRITE = expected_overwritten();

// A source whose one entry opens with the Koala mark, so that "-fromkoala" changes one byte.
Bytes koala_source(std::size_t size = D64_SIZE)
{
    Bytes image = formatted_image(size);
    const TrackSector first = first_directory_sector(size);
    set_entry(image, first.track, first.sector, 0, PRG, Bytes{KOALA_MARK, 'P', 'I', 'C'});
    return image;
}

// What "-fromkoala" makes of koala_source().
Bytes rewritten_source(std::size_t size = D64_SIZE)
{
    Bytes image = koala_source(size);
    const TrackSector first = first_directory_sector(size);
    image[offset_in(size, first.track, first.sector) + NAME_OFFSET] = DEFAULT_KOALA_ALT;
    return image;
}

// Bytes that no run writes: what an untouched older destination holds.
Bytes old_destination(std::size_t size = D64_SIZE) { return Bytes(size, 0x55); }

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// "-fromkoala in.d64 DEST" in dir; input answers the question if one is asked.
ToolCall rewrite_call(const TempDir& dir, const std::string& dest,
                      const std::optional<std::string>& input)
{
    return ToolCall{{"-fromkoala", "in.d64", dest}, input, dir.path, {}};
}

ToolResult rewrite_into(const TempDir& dir, const std::string& dest,
                        const std::optional<std::string>& input)
{
    return run_tool(rewrite_call(dir, dest, input));
}

// The line a failed write of dest ends the run with, for the reason the system gives.
std::string write_error_line(const std::string& dest, const std::string& reason)
{
    return expected_write_error(dest, reason) + "\n";
}

// A terminal's line ends, as it shows text written with bare line feeds.
std::string on_terminal(const std::string& text)
{
    std::string shown;
    for (const char c : text) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return shown;
}

// A shell that runs the tool after the given commands ("ulimit -f 100") or with the given
// redirections ("exec \"$@\" >/dev/full" as the whole script).
std::vector<std::string> shell_wrapper(const std::string& script)
{
    return {"/bin/sh", "-c", script, "sh"};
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

// How the limit is set: by the process that starts the tool, or by a user's shell with
// "ulimit -f" (in 512-byte blocks, as POSIX says); neither ignores SIGXFSZ for the tool.
enum class LimitBy { runner, shell };

class FailedWriteEndToEnd : public testing::TestWithParam<std::tuple<FailedWriteCase, LimitBy>> {};

// Under a file-size limit below the image size the write stops part way with an error, as on
// a full disk; whatever was there before must still be there, and nothing else.
TEST_P(FailedWriteEndToEnd, LeavesTheFolderAsItWas)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const auto& [c, limit_by] = GetParam();
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    if (c.dest_exists) write_bytes(dir.file(c.dest), old_destination());
    const std::vector<std::string> names_before = list_folder(dir.path);
    const Bytes dest_before = read_bytes(dir.file(c.dest));

    ToolCall call = rewrite_call(dir, c.dest, "y");
    if (limit_by == LimitBy::runner) {
        call.file_size_limit = 100000;
    } else {
        call.wrapper = shell_wrapper("ulimit -f 100 && exec \"$@\"");
    }
    const ToolResult result = run_tool(call);

    EXPECT_EQ(result.signal, 0) << "ended by the size limit's signal";
    EXPECT_EQ(result.status, 1);
    const std::string warned = c.dest_exists ? expected_replaces_image(c.dest) + "\n" : "";
    EXPECT_EQ(result.err, warned + write_error_line(c.dest, FILE_TOO_LARGE));
    EXPECT_EQ(list_folder(dir.path), names_before) << "a temporary file was left behind";
    EXPECT_EQ(read_bytes(dir.file(c.dest)), dest_before);
    EXPECT_EQ(read_bytes(dir.file("in.d64")), koala_source());
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, FailedWriteEndToEnd,
    testing::Combine(testing::Values(FailedWriteCase{"OlderImage", "out.d64", true},
                                     FailedWriteCase{"SourceItself", "in.d64", false},
                                     FailedWriteCase{"NewFile", "out.d64", false}),
                     testing::Values(LimitBy::runner, LimitBy::shell)),
    [](const testing::TestParamInfo<std::tuple<FailedWriteCase, LimitBy>>& info) {
        return std::string(std::get<0>(info.param).label) +
               (std::get<1>(info.param) == LimitBy::runner ? "LimitFromRunner" : "UlimitInShell");
    });

// A gzip image is saved by the steps a plain one is: a write that fails leaves the folder as
// it was, and a replaced file keeps its mode, with no temporary file left either way.
TEST(GzipSaveEndToEnd, KeepsWhatAPlainSaveKeeps)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const Bytes source = zlib_gzip(koala_source(), "in.d64", 1);
    const struct {
        const char* label;
        std::optional<unsigned long> file_size_limit;  // below the gzip file's size
        bool written;
    } cases[] = {{"failed write", 100, false}, {"replaced", std::nullopt, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        write_bytes(dir.file("in.d64.gz"), source);
        write_bytes(dir.file("out.gz"), old_destination());
        ASSERT_EQ(chmod(dir.file("out.gz").c_str(), 0640), 0);
        ToolCall call{{"-fromkoala", "in.d64.gz", "out.gz"}, "y", dir.path, {}};
        call.file_size_limit = c.file_size_limit;
        const ToolResult result = run_tool(call);

        EXPECT_EQ(result.status, c.written ? 0 : 1);
        EXPECT_EQ(result.err, c.written ? "" : write_error_line("out.gz", FILE_TOO_LARGE));
        const Gunzipped written = zlib_gunzip(read_bytes(dir.file("out.gz")));
        if (c.written) {
            EXPECT_EQ(written.bytes, rewritten_source());
        } else {
            EXPECT_EQ(read_bytes(dir.file("out.gz")), old_destination());
        }
        EXPECT_EQ(mode_of(dir.file("out.gz")), 0640u);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64.gz", "out.gz"}));
        EXPECT_EQ(read_bytes(dir.file("in.d64.gz")), source);
    }
}

// ---- Places that can't take a file ---------------------------------------------------------

TEST(UnwritableDestinationEndToEnd, FolderThatDoesNotExist)
{
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    const std::string dest = "missing/out.d64";
    const ToolResult result = rewrite_into(dir, dest, std::nullopt);
    const std::string err = lf_lines(result.err);
    EXPECT_EQ(result.status, 1);
    const std::string reason = system_reason(err, write_error_start(dest), NO_SUCH_FILE);
    EXPECT_EQ(err, write_error_line(dest, reason));
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"in.d64"});
}

// A folder takes the image under the source's file name; the tool says the name it made.
TEST(UnwritableDestinationEndToEnd, DestinationIsAFolder)
{
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    std::filesystem::create_directory(dir.file("sub"));
    const ToolResult result = rewrite_into(dir, "sub", "y");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lf_lines(result.out),
              expected_destination_set("sub/in.d64") + expected_progress("."));
    EXPECT_EQ(lf_lines(result.err), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("sub")));
    EXPECT_EQ(list_folder(dir.file("sub")), std::vector<std::string>{"in.d64"});
    EXPECT_EQ(read_bytes(dir.file("sub/in.d64")), rewritten_source());
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64", "sub"}));
    EXPECT_EQ(read_bytes(dir.file("in.d64")), koala_source());
}

// ---- Damaged directories ------------------------------------------------------------------

struct DamagedCase {
    const char* label;
    int next_track;  // where directory sector 18/4 links to
    int next_sector;
    std::string warning;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.label; }

class DamagedDirectoryEndToEnd : public testing::TestWithParam<DamagedCase> {};

// A chain 18/1 -> 18/4 -> bad link: both sectors' names are rewritten and saved, the walk
// says where it stopped, and the run still succeeds.
TEST_P(DamagedDirectoryEndToEnd, KeepsWhatWasRewrittenAndSaysWhereItStopped)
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
    EXPECT_EQ(result.out, expected_progress(".."));
    EXPECT_EQ(lf_lines(result.err), c.warning + "\n");
    EXPECT_EQ(read_bytes(dir.file("out.d64")), expected);
}

INSTANTIATE_TEST_SUITE_P(
    BadLinks, DamagedDirectoryEndToEnd,
    testing::Values(
        DamagedCase{"TrackAbove40", 41, 0, expected_link_warning(41, 0, link_above(40))},
        DamagedCase{"OutsideTheImage", 36, 0, expected_link_warning(36, 0, LINK_OUTSIDE)},
        DamagedCase{"BackToVisited", 18, 1, expected_link_warning(18, 1, LINK_VISITED)}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.label; });

// ---- What a replaced file keeps ------------------------------------------------------------

class KeptModeEndToEnd : public testing::TestWithParam<mode_t> {};

TEST_P(KeptModeEndToEnd, ReplacedFileKeepsItsPermissionBits)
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

INSTANTIATE_TEST_SUITE_P(Modes, KeptModeEndToEnd, testing::Values(0640, 0600, 0604, 0755),
                         [](const testing::TestParamInfo<mode_t>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Mode0%o", info.param);
                             return std::string(name);
                         });

// A temporary file starts private (0600); a new destination must still get the usual mode.
TEST(NewDestinationEndToEnd, GetsTheModeTheUmaskAllows)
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
    Names top_after;  // the test's folder after the run
    Names sub_after;  // its subfolder "sub" after the run
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class LinkDestinationEndToEnd : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkDestinationEndToEnd, ReplacesTheFileTheLinkPointsTo)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const LinkCase& c = GetParam();
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    std::filesystem::create_directory(dir.file("sub"));
    write_bytes(dir.file(c.target), old_destination());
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
    Links, LinkDestinationEndToEnd,
    testing::Values(
        LinkCase{"SameFolder", {{"out.d64", "real.d64"}}, "real.d64",
                 {"in.d64", "out.d64", "real.d64", "sub"}, {}},
        // The temporary file belongs beside the target, where the rename can reach it.
        LinkCase{"IntoSubfolder", {{"out.d64", "sub/real.d64"}}, "sub/real.d64",
                 {"in.d64", "out.d64", "sub"}, {"real.d64"}},
        LinkCase{"LinkToLink", {{"out.d64", "mid.d64"}, {"mid.d64", "sub/real.d64"}},
                 "sub/real.d64", {"in.d64", "mid.d64", "out.d64", "sub"}, {"real.d64"}}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.label; });

// A device can't be renamed over; it is written directly and stays the device it was.
TEST(DeviceDestinationEndToEnd, WritesToTheDevice)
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

// ---- Hostile destinations -----------------------------------------------------------------

// Every entry below a folder, by its path from there: a regular file's bytes, and for anything
// else what it is ("-> text" for a link).
using Tree = std::map<std::string, std::string>;

// A file the test's own user may not read (mode 0200) is made readable for a moment.
std::string file_text(const std::string& path)
{
    if (access(path.c_str(), R_OK) == 0) return text_of(read_bytes(path));
    const mode_t mode = mode_of(path);
    EXPECT_EQ(chmod(path.c_str(), mode | S_IRUSR), 0);
    const std::string text = text_of(read_bytes(path));
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return text;
}

Tree snapshot(const std::string& root)
{
    namespace fs = std::filesystem;
    Tree tree;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        const std::string name = it->path().lexically_relative(root).string();
        const fs::file_status status = it->symlink_status(ignored);
        if (fs::is_symlink(status)) {
            tree[name] = "-> " + fs::read_symlink(it->path(), ignored).string();
        } else if (fs::is_fifo(status)) {
            tree[name] = "<fifo>";
        } else if (fs::is_directory(status)) {
            tree[name] = "<folder>";
        } else {
            tree[name] = file_text(it->path().string());
        }
    }
    return tree;
}

// Short texts as they are; long ones (images) by their size and where they first differ from
// the image a run writes, so that a failure says what is wrong without printing the image.
std::string summary(const std::string& text)
{
    if (text.size() <= 200) return "\"" + text + "\"";
    const std::string fresh = text_of(rewritten_source());
    const std::string old = text_of(old_destination());
    if (text == fresh) return "the new image";
    if (text == old) return "the old image";
    std::size_t at = 0;
    while (at < text.size() && at < fresh.size() && text[at] == fresh[at]) ++at;
    return std::to_string(text.size()) + " bytes, differing from the new image at " +
           std::to_string(at);
}

// Empty when the trees are the same; otherwise one line for each entry that differs.
std::string tree_difference(const Tree& expected, const Tree& found)
{
    std::string lines;
    for (const auto& [name, value] : expected) {
        const auto it = found.find(name);
        if (it == found.end()) {
            lines += "missing: " + name + "\n";
        } else if (it->second != value) {
            lines += name + ": " + summary(it->second) + " instead of " + summary(value) + "\n";
        }
    }
    for (const auto& [name, value] : found) {
        if (expected.count(name) == 0) {
            lines += "left behind: " + name + " " + summary(value) + "\n";
        }
    }
    return lines;
}

bool links_protected_in_sticky_folders()
{
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int value = 0;
    return static_cast<bool>(setting >> value) && value != 0;
}

// What a run in a prepared folder must do: its status, its output, and every file after.
struct Hostile {
    ToolCall call;
    std::string skip;  // why the case cannot be tried here; empty: it runs
    std::optional<std::string> fifo = std::nullopt;  // a FIFO that a reader drains meanwhile
    int status = 0;
    std::string out;
    std::string err;
    Tree after;             // the test's folder after the run
    std::string fifo_read;  // what the reader got
};

struct HostileCase {
    const char* label;
    Hostile (*lay_out)(const TempDir& dir);  // makes the files beside in.d64
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

const std::string UPDATED = expected_progress(".");
// 250 bytes: the largest names a file system takes are 255 bytes long.
const std::string LONG_NAME = std::string(246, 'n') + ".d64";

// The tool's own user may write but not read it; whether it exists is not a question of
// reading it.
Hostile write_only_file(const TempDir& dir)
{
    write_bytes(dir.file("out.d64"), old_destination());
    EXPECT_EQ(chmod(dir.file("out.d64").c_str(), 0200), 0);
    Hostile h;
    h.call = rewrite_call(dir, "out.d64", "y");
    EXPECT_TRUE(run_unprivileged(dir, &h.call));
    h.out = OVERWRITE + UPDATED;
    h.after = snapshot(dir.path);
    h.after["out.d64"] = text_of(rewritten_source());
    return h;
}

Hostile link_to_write_only_file(const TempDir& dir)
{
    write_bytes(dir.file("real.d64"), old_destination());
    EXPECT_EQ(chmod(dir.file("real.d64").c_str(), 0200), 0);
    EXPECT_EQ(symlink("real.d64", dir.file("out.d64").c_str()), 0);
    Hostile h;
    h.call = rewrite_call(dir, "out.d64", "y");
    EXPECT_TRUE(run_unprivileged(dir, &h.call));
    h.out = OVERWRITE + UPDATED;
    h.after = snapshot(dir.path);
    h.after["real.d64"] = text_of(rewritten_source());
    return h;
}

// Refused before the question: writing through it would make a file where the link points.
Hostile dangling_link(const TempDir& dir)
{
    std::filesystem::create_directory(dir.file("sub"));
    EXPECT_EQ(symlink("sub/made.d64", dir.file("out.d64").c_str()), 0);
    Hostile h;
    h.call = rewrite_call(dir, "out.d64", "y");
    h.status = 1;
    h.err = expected_dangling_destination("out.d64") + "\n";
    h.after = snapshot(dir.path);
    return h;
}

// Another user's link in a sticky folder that everyone may write, as /tmp: the kernel stops
// root from following it when fs.protected_symlinks is on (Debian's, Ubuntu's and Fedora's
// default), and the tool must leave that decision to the kernel. With the protection off it is
// a link like any other.
Hostile link_of_another_user_in_sticky_folder(const TempDir& dir)
{
    Hostile h;
    if (!running_as_root()) {
        h.skip = "needs root: the link must belong to another user, and root is whom the "
                 "kernel's protection of such links guards";
        return h;
    }
    std::filesystem::create_directory(dir.file("tmp"));
    EXPECT_EQ(chmod(dir.file("tmp").c_str(), 01777), 0);
    write_bytes(dir.file("victim.d64"), old_destination());
    EXPECT_EQ(symlink("../victim.d64", dir.file("tmp/out.d64").c_str()), 0);
    EXPECT_EQ(lchown(dir.file("tmp/out.d64").c_str(), THROWAWAY_UID, THROWAWAY_GID), 0);
    h.call = rewrite_call(dir, "tmp/out.d64", "y");
    h.out = OVERWRITE + UPDATED;
    h.after = snapshot(dir.path);
    if (links_protected_in_sticky_folders()) {
        h.status = 1;
        h.err = write_error_line("tmp/out.d64", PERMISSION_DENIED);
    } else {
        // Followed, the link leads to an older image, which is warned of.
        h.err = expected_replaces_image("tmp/out.d64") + "\n";
        h.after["victim.d64"] = text_of(rewritten_source());
    }
    return h;
}

// Root may write any file, so a write-protected one is replaced as cp would replace it; for
// anyone else it is refused.
Hostile write_protected_file(const TempDir& dir)
{
    write_bytes(dir.file("out.d64"), old_destination());
    EXPECT_EQ(chmod(dir.file("out.d64").c_str(), 0444), 0);
    Hostile h;
    h.call = rewrite_call(dir, "out.d64", "y");
    h.out = OVERWRITE + UPDATED;
    h.after = snapshot(dir.path);
    // Readable, it is seen to be an older image.
    h.err = expected_replaces_image("out.d64") + "\n";
    if (running_as_root()) {
        h.after["out.d64"] = text_of(rewritten_source());
    } else {
        h.status = 1;
        h.err += write_error_line("out.d64", PERMISSION_DENIED);
    }
    return h;
}

// Opened for writing only after the question, and then written as it is.
Hostile fifo_with_reader(const TempDir& dir)
{
    EXPECT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    Hostile h;
    h.call = rewrite_call(dir, "pipe", "y");
    h.fifo = "pipe";
    h.out = OVERWRITE + UPDATED;
    h.after = snapshot(dir.path);
    h.fifo_read = text_of(rewritten_source());
    return h;
}

// The tool's own descriptor: written where it stands, unasked, and the tool's text goes to
// standard error so that the output is the image alone.
Hostile stdout_into_pipe(const TempDir& dir)
{
    Hostile h;
    h.call = rewrite_call(dir, "/dev/stdout", std::nullopt);
    h.out = text_of(rewritten_source());
    h.err = UPDATED;
    h.after = snapshot(dir.path);
    return h;
}

Hostile stdout_appending_to_file(const TempDir& dir)
{
    write_bytes(dir.file("log.txt"), petscii("older lines\n"));
    Hostile h;
    h.call = rewrite_call(dir, "/dev/stdout", std::nullopt);
    h.call.wrapper = shell_wrapper("exec \"$@\" >> log.txt");
    h.err = UPDATED;
    h.after = snapshot(dir.path);
    h.after["log.txt"] = "older lines\n" + text_of(rewritten_source());
    return h;
}

Hostile long_name_new(const TempDir& dir)
{
    Hostile h;
    h.call = rewrite_call(dir, LONG_NAME, std::nullopt);
    h.out = UPDATED;
    h.after = snapshot(dir.path);
    h.after[LONG_NAME] = text_of(rewritten_source());
    return h;
}

Hostile long_name_existing(const TempDir& dir)
{
    write_bytes(dir.file(LONG_NAME), old_destination());
    Hostile h;
    h.call = rewrite_call(dir, LONG_NAME, "y");
    h.out = OVERWRITE + UPDATED;
    h.err = expected_replaces_image(LONG_NAME) + "\n";
    h.after = snapshot(dir.path);
    h.after[LONG_NAME] = text_of(rewritten_source());
    return h;
}

// Reads a FIFO to its end once a writer has opened it.
std::string drain_fifo(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "";
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

class HostileDestinationEndToEnd : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileDestinationEndToEnd, DoesWhatTheSystemAllowsAndNothingElse)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    Hostile h = GetParam().lay_out(dir);
    if (!h.skip.empty()) GTEST_SKIP() << h.skip;

    std::string fifo_read;
    std::atomic<bool> drained{false};
    std::thread reader;
    if (h.fifo) {
        reader = std::thread([&] {
            fifo_read = drain_fifo(dir.file(*h.fifo));
            drained = true;
        });
    }
    h.call.timeout_ms = 10000;
    const ToolResult result = run_tool(h.call);
    if (h.fifo) {
        // A tool that never opened the FIFO leaves the reader waiting for a writer.
        while (!drained) {
            const int fd = open(dir.file(*h.fifo).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reader.join();
    }

    EXPECT_EQ(result.status, h.status);
    EXPECT_EQ(summary(result.out), summary(h.out));
    EXPECT_EQ(result.err, h.err);
    EXPECT_EQ(tree_difference(h.after, snapshot(dir.path)), "");
    if (h.fifo) {
        EXPECT_EQ(summary(fifo_read), summary(h.fifo_read));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, HostileDestinationEndToEnd,
    testing::Values(HostileCase{"WriteOnlyFile", write_only_file},
                    HostileCase{"LinkToWriteOnlyFile", link_to_write_only_file},
                    HostileCase{"DanglingLink", dangling_link},
                    HostileCase{"LinkOfAnotherUserInStickyFolder",
                                link_of_another_user_in_sticky_folder},
                    HostileCase{"WriteProtectedFile", write_protected_file},
                    HostileCase{"FifoWithReader", fifo_with_reader},
                    HostileCase{"StdoutIntoPipe", stdout_into_pipe},
                    HostileCase{"StdoutAppendingToFile", stdout_appending_to_file},
                    HostileCase{"NameOf250BytesNew", long_name_new},
                    HostileCase{"NameOf250BytesExisting", long_name_existing}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.label; });

// ---- Owner, group and extended attributes --------------------------------------------------

// The owner of the shared file, and the group its users share.
constexpr unsigned SHARED_OWNER_UID = THROWAWAY_UID + 1;
constexpr unsigned SHARED_GID = THROWAWAY_GID + 10;
// Another user the file's ACL names.
constexpr unsigned NAMED_UID = THROWAWAY_UID + 2;

void put_le(std::string* text, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) text->push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// An access ACL as the kernel stores it in system.posix_acl_access: version 2, then each entry
// as tag, permission bits and id, sorted by tag. Owner and group rw-, NAMED_UID r--, mask rw-,
// others nothing: mode 0660 with one more reader.
std::string shared_acl()
{
    constexpr std::uint32_t NO_ID = 0xFFFFFFFF;
    const struct {
        std::uint16_t tag;
        std::uint16_t perm;
        std::uint32_t id;
    } entries[] = {{0x01, 6, NO_ID}, {0x02, 4, NAMED_UID}, {0x04, 6, NO_ID}, {0x10, 6, NO_ID},
                   {0x20, 0, NO_ID}};
    std::string acl;
    put_le(&acl, 2, 4);
    for (const auto& e : entries) {
        put_le(&acl, e.tag, 2);
        put_le(&acl, e.perm, 2);
        put_le(&acl, e.id, 4);
    }
    return acl;
}

std::optional<std::string> attribute_of(const std::string& path, const char* name)
{
    char value[256];
    const ssize_t got = getxattr(path.c_str(), name, value, sizeof value);
    if (got < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(got));
}

struct SharedCase {
    const char* label;
    bool group_member;  // run as a member of the file's group; else as root
    unsigned uid_after;
};

void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.label; }

class SharedFileEndToEnd : public testing::TestWithParam<SharedCase> {};

// Folder 0770 and file 0660 of a shared group: a member that replaces the file cannot make
// it its owner's again, but must leave it in the group, or the owner and the other members
// are locked out. The attributes, an ACL among them, go with it.
TEST_P(SharedFileEndToEnd, KeepsTheGroupAndTheAttributes)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!running_as_root()) GTEST_SKIP() << "needs root, to make the users and their group";
    const SharedCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    write_bytes(dir.file("in.d64"), koala_source());
    const std::string folder = dir.file("shared");
    const std::string file = dir.file("shared/disk.d64");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), SHARED_OWNER_UID, SHARED_GID), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
    write_bytes(file, old_destination());
    ASSERT_EQ(chown(file.c_str(), SHARED_OWNER_UID, SHARED_GID), 0);
    ASSERT_EQ(chmod(file.c_str(), 0660), 0);
    const std::string note = "kept with the image";
    const std::string acl = shared_acl();
    if (setxattr(file.c_str(), "user.namswap.note", note.data(), note.size(), 0) != 0 ||
        setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        const int error = errno;  // before the skip's message is made
        GTEST_SKIP() << "this file system takes no user attributes or ACLs: "
                     << std::strerror(error);
    }

    ToolCall call = rewrite_call(dir, "shared/disk.d64", "y");
    if (c.group_member) {
        call.wrapper = {"setpriv", "--reuid=" + std::to_string(THROWAWAY_UID),
                        "--regid=" + std::to_string(THROWAWAY_GID),
                        "--groups=" + std::to_string(SHARED_GID), "--"};
    }
    const ToolResult result = run_tool(call);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_bytes(file), rewritten_source());
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.uid_after);
    EXPECT_EQ(info.st_gid, SHARED_GID);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(attribute_of(file, "user.namswap.note"), note);
    EXPECT_EQ(attribute_of(file, "system.posix_acl_access"), acl);
    EXPECT_EQ(list_folder(folder), std::vector<std::string>{"disk.d64"});
}

INSTANTIATE_TEST_SUITE_P(
    Users, SharedFileEndToEnd,
    testing::Values(SharedCase{"GroupMember", true, THROWAWAY_UID},
                    SharedCase{"Root", false, SHARED_OWNER_UID}),
    [](const testing::TestParamInfo<SharedCase>& info) { return info.param.label; });

// ---- Text that cannot be written ------------------------------------------------------------

struct LostTextCase {
    const char* label;
    std::vector<std::string> args;
    const char* script;  // how the shell starts the tool
    int status;
    std::string reason;  // a native build's, for the text it lost; empty: standard error is empty
};

void PrintTo(const LostTextCase& c, std::ostream* os) { *os << c.label; }

class LostTextEndToEnd : public testing::TestWithParam<LostTextCase> {};

// Where text is the product it must arrive; a run's product is the image, and a run whose
// progress text is lost still succeeds.
TEST_P(LostTextEndToEnd, IsAnErrorWhereTextIsTheProduct)
{
    // A launched build sees what its launcher gives it: Wine hands on the full disk's error
    // and the closed descriptor.
    if (!path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const LostTextCase& c = GetParam();
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    ToolCall call{c.args, "x", dir.path, {}};
    call.wrapper = shell_wrapper(c.script);
    const ToolResult result = run_tool(call);
    EXPECT_EQ(result.status, c.status);
    const std::string err =
        c.reason.empty()
            ? ""
            : expected_output_error(system_reason(result.err, output_error_start(), c.reason)) +
                  "\n";
    EXPECT_EQ(result.err, err);
    const bool run = c.args.size() == 3;
    const std::vector<std::string> files =
        run ? std::vector<std::string>{"in.d64", "out.d64"} : std::vector<std::string>{"in.d64"};
    EXPECT_EQ(list_folder(dir.path), files);
    if (run) {
        EXPECT_EQ(read_bytes(dir.file("out.d64")), rewritten_source());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, LostTextEndToEnd,
    testing::Values(
        LostTextCase{"ListToFullDisk", {"-list", "in.d64"}, "exec \"$@\" >/dev/full", 1, NO_SPACE},
        LostTextCase{"ExamplesToFullDisk", {"-examples"}, "exec \"$@\" >/dev/full", 1, NO_SPACE},
        LostTextCase{"ExamplesToClosedOutput", {"-examples"}, "exec \"$@\" >&-", 1,
                     BAD_DESCRIPTOR},
        LostTextCase{"HelpToFullDisk", {"-h"}, "exec \"$@\" >/dev/full", 1, NO_SPACE},
        LostTextCase{"PetsciiToFullDisk", {"-petscii"}, "exec \"$@\" >/dev/full", 1, NO_SPACE},
        LostTextCase{"RunToFullDisk", {"-fromkoala", "in.d64", "out.d64"},
                     "exec \"$@\" >/dev/full", 0, ""},
        LostTextCase{"RunToClosedOutput", {"-fromkoala", "in.d64", "out.d64"}, "exec \"$@\" >&-",
                     0, ""}),
    [](const testing::TestParamInfo<LostTextCase>& info) { return info.param.label; });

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

class TerminalPromptEndToEnd : public testing::TestWithParam<KeyCase> {};

// The terminal turns "\n" into "\r\n"; an echoed key would show between the question and
// the answer's line break.
TEST_P(TerminalPromptEndToEnd, OneKeyWithoutEchoDecides)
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

    EXPECT_EQ(run.before_key,
              on_terminal(expected_replaces_image("out.d64") + "\n" + expected_question()));
    if (c.overwrite) {
        EXPECT_EQ(run.after_key, on_terminal(expected_answer(true) + UPDATED));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_bytes(dir.file("out.d64")), rewritten_source());
    } else {
        EXPECT_EQ(run.after_key, on_terminal(expected_answer(false)));
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(read_bytes(dir.file("out.d64")), old_destination());
    }
    expect_same_settings(run.settings_before, run.settings_after);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalPromptEndToEnd,
    testing::Values(KeyCase{"LowerY", "y", true}, KeyCase{"UpperY", "Y", true},
                    KeyCase{"LowerN", "n", false},
                    // Ctrl-C is read as a key, not a signal that leaves the terminal raw.
                    KeyCase{"CtrlC", "\x03", false}, KeyCase{"Enter", "\r", false},
                    // Ctrl-Z too: a key, not a stop that leaves the terminal raw.
                    KeyCase{"CtrlZ", "\x1a", false}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.label; });

// ---- Signals --------------------------------------------------------------------------------

std::string signal_label(int sig)
{
    switch (sig) {
    case SIGINT: return "Interrupt";
    case SIGTERM: return "Terminate";
    case SIGHUP: return "HangUp";
    case SIGQUIT: return "Quit";
    case SIGKILL: return "Kill";
    case SIGUSR1: return "User1";
    case SIGUSR2: return "User2";
    case SIGALRM: return "Alarm";
    case SIGVTALRM: return "VirtualAlarm";
    case SIGPROF: return "Profiling";
    case SIGXCPU: return "CpuLimit";
    case SIGXFSZ: return "FileSizeLimit";
    case SIGPWR: return "PowerFailure";
    case SIGIO: return "InputOutput";
    case SIGTSTP: return "TerminalStop";
    case SIGTTIN: return "BackgroundRead";
    case SIGTTOU: return "BackgroundWrite";
    case SIGSTOP: return "Stop";
    default:
        if (sig == SIGRTMIN) return "RealTime";
        return "Signal" + std::to_string(sig);
    }
}

// Every signal whose default action ends the process, and which a user may send.
const int ENDING_SIGNALS[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,  SIGIO,   SIGRTMIN};

class SignalWhileAskingEndToEnd : public testing::TestWithParam<int> {};

// Sent by pid while the terminal is raw for the key: the terminal is put back, and the tool
// ends by that signal, so that a shell reports status 128 + its number.
TEST_P(SignalWhileAskingEndToEnd, RestoresTheTerminalAndEndsByTheSignal)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    write_bytes(dir.file("out.d64"), old_destination());

    PtyCall call{{"-fromkoala", "in.d64", "out.d64"}, dir.path, {}};
    call.key_after_text = PROMPT;
    call.signal = GetParam();
    const PtyRun run = run_on_pty(call);

    ASSERT_TRUE(run.signal_sent) << "the tool never waited for the key";
    EXPECT_EQ(run.signal, GetParam());
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.after_key, "");
    expect_same_settings(run.settings_before, run.settings_after);
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64", "out.d64"}));
    EXPECT_EQ(read_bytes(dir.file("out.d64")), old_destination());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileAskingEndToEnd, testing::ValuesIn(ENDING_SIGNALS),
                         [](const testing::TestParamInfo<int>& info) {
                             return signal_label(info.param);
                         });

struct StopCase {
    const char* label;
    int signal;  // sent by pid at the raw question; 0: the tool starts in the background
    bool continue_in_background_first;
    int stopped_by;
    bool restored_while_stopped;  // only SIGSTOP is never seen by the tool
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

class StopWhileAskingEndToEnd : public testing::TestWithParam<StopCase> {};

// The tool as a job of a shell: while it is stopped the terminal is as before the question,
// and once it is back in the foreground the question reads one key without echo or Enter
// again, though the shell has set its own settings meanwhile. In the background it stops
// rather than touch the terminal.
TEST_P(StopWhileAskingEndToEnd, PutsTheTerminalBackWhileStoppedAndReadsRawAgainInTheForeground)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const StopCase& c = GetParam();
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    write_bytes(dir.file("out.d64"), old_destination());

    PtyCall call{{"-fromkoala", "in.d64", "out.d64"}, dir.path, {}};
    call.key_after_text = PROMPT;
    call.key = "y";
    call.signal = c.signal;
    call.job_control = true;
    call.started_in_background = c.signal == 0;
    call.continue_in_background_first = c.continue_in_background_first;
    const PtyRun run = run_on_pty(call);

    ASSERT_FALSE(run.stops.empty()) << "the tool never stopped";
    EXPECT_EQ(run.stops[0].signal, c.stopped_by);
    if (c.restored_while_stopped) expect_same_settings(run.settings_before, run.stops[0].settings);
    if (c.continue_in_background_first) {
        // Continued in the background, it stops at its read of the terminal, untouched.
        ASSERT_EQ(run.stops.size(), 2U);
        EXPECT_EQ(run.stops[1].signal, SIGTTIN);
        expect_same_settings(run.settings_before, run.stops[1].settings);
    }
    ASSERT_TRUE(run.key_typed) << "back in the foreground, the tool never read single keys";
    EXPECT_EQ(run.before_key,
              on_terminal(expected_replaces_image("out.d64") + "\n" + expected_question()));
    EXPECT_EQ(run.after_key, on_terminal(expected_answer(true) + UPDATED));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_bytes(dir.file("out.d64")), rewritten_source());
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64", "out.d64"}));
    expect_same_settings(run.settings_before, run.settings_after);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopWhileAskingEndToEnd,
    testing::Values(StopCase{"TerminalStop", SIGTSTP, false, SIGTSTP, true},
                    StopCase{"BackgroundRead", SIGTTIN, false, SIGTTIN, true},
                    StopCase{"BackgroundWrite", SIGTTOU, false, SIGTTOU, true},
                    StopCase{"Stop", SIGSTOP, false, SIGSTOP, false},
                    StopCase{"TerminalStopThenBackground", SIGTSTP, true, SIGTSTP, true},
                    StopCase{"StartedInBackground", 0, false, SIGTTOU, true}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.label; });

struct SaveSignalCase {
    int signal;
    // The tool runs in a mount namespace whose /proc is an empty folder, where a file without
    // a name cannot be given one, so that it makes a named temporary file instead.
    bool without_proc;
};

void PrintTo(const SaveSignalCase& c, std::ostream* os)
{
    *os << signal_label(c.signal) << (c.without_proc ? " without /proc" : "");
}

class SignalDuringSaveEndToEnd : public testing::TestWithParam<SaveSignalCase> {};

// Whether the process holds a file in folder open that is neither the source nor the
// destination: the new image, named or not ("#1234 (deleted)" for a file without a name).
bool holds_new_file(int pid, const std::string& folder, const std::vector<std::string>& known)
{
    std::error_code ignored;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        if (target.compare(0, folder.size() + 1, folder + "/") != 0) continue;
        const std::string name = target.substr(folder.size() + 1);
        if (std::find(known.begin(), known.end(), name) == known.end()) return true;
    }
    return false;
}

// Without waiting for it, and leaving it to be waited for.
bool has_ended(int pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// The largest image, so that the save (its write and the flush to disk) takes a while. The
// save is seen to start when the tool holds a new file in the folder; the signal is then sent
// at moments spread evenly over the save's length, which a first, whole run gives. Whatever
// the moment, the destination is the whole old or the whole new image and no temporary file
// is left; only SIGKILL, which no handler sees, may leave a whole image under a temporary
// name: the new one, when it comes between the naming of the new file and its rename, or the
// old one, when it comes between the exchange that puts the new file in place and the removal
// of the file it swapped out.
TEST_P(SignalDuringSaveEndToEnd, LeavesNoTemporaryFile)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const SaveSignalCase& c = GetParam();
    if (c.without_proc && !running_as_root()) {
        GTEST_SKIP() << "needs root, for a mount namespace without /proc";
    }
    constexpr int ROUNDS = 16;
    using Clock = std::chrono::steady_clock;
    TempDir dir;
    const std::string folder = std::filesystem::canonical(dir.path).string();
    const std::vector<std::string> known = {"in.d81", "out.d81"};
    const Bytes old = old_destination(D81_SIZE);
    const Bytes fresh = rewritten_source(D81_SIZE);
    write_bytes(dir.file("in.d81"), koala_source(D81_SIZE));
    ToolCall call{{"-fromkoala", "in.d81", "out.d81"}, "y", dir.path, {}};
    if (c.without_proc) {
        call.wrapper = {"unshare", "--mount", "/bin/sh", "-c",
                        "mount -t tmpfs none /proc && exec \"$@\"", "sh"};
    }
    // Starts the tool and returns once its save has begun (or it has ended).
    const auto start_save = [&] {
        write_bytes(dir.file("out.d81"), old);
        RunningTool tool = start_tool(call);
        while (!holds_new_file(tool.pid, folder, known) && !has_ended(tool.pid)) {
        }
        return tool;
    };

    RunningTool first = start_save();
    const Clock::time_point save_started = Clock::now();
    const ToolResult whole = finish_tool(&first);
    const Clock::duration save_length = Clock::now() - save_started;
    if (c.without_proc && whole.status != 0 && whole.err.find("ERROR") == std::string::npos) {
        GTEST_SKIP() << "no mount namespace of its own here: " << whole.err;
    }
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(read_bytes(dir.file("out.d81")), fresh);

    for (int round = 0; round < ROUNDS && !HasFailure(); ++round) {
        SCOPED_TRACE("signal after " + std::to_string(round) + "/" + std::to_string(ROUNDS) +
                     " of the save");
        RunningTool tool = start_save();
        const Clock::time_point moment = Clock::now() + save_length * round / ROUNDS;
        while (Clock::now() < moment) {
            // A sleep would overshoot the shorter delays.
        }
        kill(tool.pid, c.signal);
        const ToolResult result = finish_tool(&tool);

        EXPECT_TRUE(result.signal == c.signal || (result.signal == 0 && result.status == 0))
            << "status " << result.status << ", signal " << result.signal << ": " << result.err;
        const Bytes now = read_bytes(dir.file("out.d81"));
        EXPECT_TRUE(now == old || now == fresh) << "the destination is a mix";
        for (const std::string& name : list_folder(dir.path)) {
            if (name == "in.d81" || name == "out.d81") continue;
            const Bytes left = read_bytes(dir.file(name));
            const bool whole = left == fresh || left == old;
            if (c.signal != SIGKILL || !whole) ADD_FAILURE() << "left behind: " << name;
            std::filesystem::remove(dir.file(name));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalDuringSaveEndToEnd,
    testing::Values(SaveSignalCase{SIGINT, false}, SaveSignalCase{SIGTERM, false},
                    SaveSignalCase{SIGHUP, false}, SaveSignalCase{SIGQUIT, false},
                    SaveSignalCase{SIGKILL, false}, SaveSignalCase{SIGTERM, true},
                    SaveSignalCase{SIGHUP, true}, SaveSignalCase{SIGUSR1, true},
                    SaveSignalCase{SIGUSR2, true}, SaveSignalCase{SIGALRM, true},
                    SaveSignalCase{SIGVTALRM, true}, SaveSignalCase{SIGPROF, true},
                    SaveSignalCase{SIGXCPU, true}, SaveSignalCase{SIGUSR1, false},
                    SaveSignalCase{SIGALRM, false}),
    [](const testing::TestParamInfo<SaveSignalCase>& info) {
        return signal_label(info.param.signal) + (info.param.without_proc ? "WithoutProc" : "");
    });

struct NamedSignalCase {
    int signal;
    bool without_proc;  // as in SignalDuringSaveEndToEnd: the new file is named from the start
    bool ignored_at_start;
};

void PrintTo(const NamedSignalCase& c, std::ostream* os)
{
    *os << signal_label(c.signal) << (c.without_proc ? " without /proc" : "")
        << (c.ignored_at_start ? ", ignored" : "");
}

class SignalWhileNamedEndToEnd : public testing::TestWithParam<NamedSignalCase> {};

// strace sends the signal as the call that gives the new file its temporary name returns (the
// link of the unnamed file, or, where the file is named from its creation, the flush before
// its rename), so the moment comes at the same place in every run: the new file is complete
// and under a temporary name. It is removed, and the tool ends by the signal with the old
// destination kept; a signal ignored from the start (nohup) stays ignored, and a file size
// limit's signal is ignored as ever, so the run goes on to its end.
TEST_P(SignalWhileNamedEndToEnd, RemovesTheTemporaryFileAndEndsByTheSignal)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!path_exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace on the tool's own process";
    const NamedSignalCase& c = GetParam();
    if (c.without_proc && !running_as_root()) {
        GTEST_SKIP() << "needs root, for a mount namespace without /proc";
    }
#ifdef NAMSWAP_SANITIZED
    if (c.without_proc) GTEST_SKIP() << "the sanitizers read the process's own files in /proc";
#endif
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    write_bytes(dir.file("out.d64"), old_destination());
    const std::string call_named = c.without_proc ? "fsync" : "linkat";
    const std::string strace = "exec strace -qq -o /dev/null -e trace=" + call_named +
                               " -e inject=" + call_named + ":signal=" +
                               std::to_string(c.signal) + " \"$@\"";
    // No core file from a quit or CPU-limit signal among the files compared; and a leak check,
    // which cannot work under ptrace, left out of a sanitized build.
    std::string script =
        "ulimit -c 0 && export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" && ";
    if (c.ignored_at_start) script += "trap '' " + std::to_string(c.signal) + " && ";
    if (c.without_proc) script += "mount -t tmpfs none /proc && ";
    script += strace;
    ToolCall call{{"-fromkoala", "in.d64", "out.d64"}, "y", dir.path, {}};
    call.wrapper = shell_wrapper(script);
    if (c.without_proc) call.wrapper.insert(call.wrapper.begin(), {"unshare", "--mount"});
    const ToolResult result = run_tool(call);

    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64", "out.d64"}));
    EXPECT_EQ(result.err, expected_replaces_image("out.d64") + "\n");
    if (c.ignored_at_start || c.signal == SIGXFSZ) {
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_bytes(dir.file("out.d64")), rewritten_source());
    } else {
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(read_bytes(dir.file("out.d64")), old_destination());
    }
}

std::vector<NamedSignalCase> named_signal_cases()
{
    std::vector<NamedSignalCase> cases;
    for (const int sig : ENDING_SIGNALS) {
        cases.push_back({sig, false, false});
        cases.push_back({sig, true, false});
    }
    cases.push_back({SIGXFSZ, false, false});
    cases.push_back({SIGXFSZ, true, false});
    cases.push_back({SIGUSR1, false, true});
    cases.push_back({SIGHUP, true, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileNamedEndToEnd, testing::ValuesIn(named_signal_cases()),
                         [](const testing::TestParamInfo<NamedSignalCase>& info) {
                             return signal_label(info.param.signal) +
                                    (info.param.without_proc ? "WithoutProc" : "") +
                                    (info.param.ignored_at_start ? "Ignored" : "");
                         });

// ---- A reader that has gone -----------------------------------------------------------------

// Standard output (descriptor 5, given to the tool as what the case names) is a pipe whose
// reader has gone before the tool starts: a FIFO opened for reading and writing, then for
// writing, and its reader closed.
const char* const LOST_READER = "mkfifo pipe && exec 4<>pipe 5>pipe 4<&- && ";

struct LostReaderCase {
    const char* label;
    std::vector<std::string> args;
    const char* script;  // after LOST_READER
    int signal;          // what the tool ends by; 0: it exits with status 0
    bool image_written;  // out.d64 is the rewritten image
    bool progress_in_err;
};

void PrintTo(const LostReaderCase& c, std::ostream* os) { *os << c.label; }

class LostReaderEndToEnd : public testing::TestWithParam<LostReaderCase> {};

// A pipe that carries the image ends the tool once its reader has gone, as it ends cat; so
// does the listing, whose product is its text. A run's progress text is not its product, and a
// run whose text is lost still writes its image.
TEST_P(LostReaderEndToEnd, EndsByTheSignalOnlyWhereTheProductIsLost)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    const LostReaderCase& c = GetParam();
    TempDir dir;
    write_bytes(dir.file("in.d64"), koala_source());
    ToolCall call{c.args, "", dir.path, {}};
    call.wrapper = shell_wrapper(std::string(LOST_READER) + c.script);
    const ToolResult result = run_tool(call);

    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.status, c.signal == 0 ? 0 : -1);
    EXPECT_EQ(result.err, c.progress_in_err ? UPDATED : "");
    std::vector<std::string> files = {"in.d64", "pipe"};
    if (c.image_written) {
        files.insert(files.begin() + 1, "out.d64");
        EXPECT_EQ(read_bytes(dir.file("out.d64")), rewritten_source());
    }
    EXPECT_EQ(list_folder(dir.path), files);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, LostReaderEndToEnd,
    testing::Values(
        LostReaderCase{"ImageToStandardOutput", {"-fromkoala", "in.d64", "/dev/stdout"},
                       "exec \"$@\" >&5 5>&-", SIGPIPE, false, true},
        LostReaderCase{"ImageToDescriptor5", {"-fromkoala", "in.d64", "/dev/fd/5"},
                       "exec \"$@\" >/dev/null", SIGPIPE, false, false},
        LostReaderCase{"Listing", {"-list", "in.d64"}, "exec \"$@\" >&5 5>&-", SIGPIPE, false,
                       false},
        LostReaderCase{"ProgressOfARun", {"-fromkoala", "in.d64", "out.d64"},
                       "exec \"$@\" >&5 5>&-", 0, true, false},
        // The image goes where standard output went; its progress to the lost pipe.
        LostReaderCase{"ProgressBesideTheImage", {"-fromkoala", "in.d64", "/dev/fd/6"},
                       "exec 6>out.d64 && exec \"$@\" >&5 5>&-", 0, true, false}),
    [](const testing::TestParamInfo<LostReaderCase>& info) { return info.param.label; });

}  // namespace
