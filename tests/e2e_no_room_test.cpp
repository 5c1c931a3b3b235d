// A collection on a file system without room for a whole chunk of new copies at once: on a small
// tmpfs with room for only a few copies beside the images, and with the errors of a full file
// system or a spent quota injected by strace. Every image comes out as one run per image would
// leave it, the lines and the summary those of a run with room; only an image that cannot be
// written alone fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "expected_texts.hpp"
#include "test_image.hpp"
#include "tool_runner.hpp"

namespace {

const char* const POSIX_ONLY = "mounts and strace act on a native build";
const char* const NEEDS_ROOT = "needs root, to mount a small file system";
const char* const NEEDS_STRACE = "needs strace, to inject the errors";

// LeakSanitizer cannot run under a tracer; the tool's own failures still show by status.
const std::pair<std::string, std::string> NO_LEAK_CHECK = {
    "ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0:exitcode=99"};


std::string read_text(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}


// ---- The images -----------------------------------------------------------------------------

// An image -nice changes (a shifted B, 0xC2, in its one entry becomes 0xDD) or leaves alone,
// and what -nice makes of it.
Bytes collection_image(std::size_t size, bool changed)
{
    Bytes image = formatted_image(size);
    const TrackSector first = first_directory_sector(size);
    set_entry(image, first.track, first.sector, 0, PRG, changed ? Bytes{0xC2, 'X'} : Bytes{'X'});
    return image;
}

Bytes nice_image(std::size_t size)
{
    Bytes image = formatted_image(size);
    const TrackSector first = first_directory_sector(size);
    set_entry(image, first.track, first.sector, 0, PRG, Bytes{0xDD, 'X'});
    return image;
}

struct SetImage {
    std::string name;
    std::size_t size = D64_SIZE;
    bool changed = false;
};

// count images, one in three unchanged; the one at large_at, if any, a D81 that -nice changes.
std::vector<SetImage> image_set(int count, int large_at)
{
    std::vector<SetImage> images;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "img-%02d.%s", i, i == large_at ? "d81" : "d64");
        images.push_back({name, i == large_at ? D81_SIZE : D64_SIZE, i == large_at || i % 3 != 0});
    }
    return images;
}

// What a run should print and leave: a line for each image in its order, on standard output or
// error, the summary, and the status.
struct Outcome {
    std::string out;
    std::string err;
    int status = 0;
};

// With pictures, each image written has its picture's line, the picture under its name in
// that folder.
Outcome expected_outcome(const std::vector<SetImage>& images, const std::string& folder,
                         const std::vector<std::string>& failures,
                         const std::string& pictures = "")
{
    Outcome outcome;
    int changed = 0;
    int unchanged = 0;
    int failed = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::string path = folder + "/" + images[i].name;
        if (!failures[i].empty()) {
            outcome.err += expected_image_failed(path, failures[i]);
            ++failed;
        } else if (images[i].changed) {
            outcome.out += expected_image_changed(path, 1);
            ++changed;
        } else {
            outcome.out += expected_image_unchanged(path);
            ++unchanged;
        }
        if (failures[i].empty() && !pictures.empty()) {
            outcome.out += expected_image_picture(path, pictures + "/" + images[i].name + ".png");
        }
    }
    outcome.out += expected_summary(changed, unchanged, 0, failed);
    outcome.status = failed > 0 ? 1 : 0;
    return outcome;
}

// ---- A small file system ---------------------------------------------------------------------

std::size_t pages_of(std::size_t bytes)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page;
}

// The test's process in a mount namespace of its own, once, so that what it mounts goes with
// it whatever becomes of the test.
bool own_mount_namespace()
{
    static const bool made = unshare(CLONE_NEWNS) == 0 &&
                             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

// A tmpfs of pages pages mounted on a new folder, taken away when the test ends.
struct SmallFileSystem {
    SmallFileSystem(const std::string& at, std::size_t pages) : path(at)
    {
        const std::string size =
            "size=" + std::to_string(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
        mounted = own_mount_namespace() && mkdir(at.c_str(), 0777) == 0 &&
                  mount("none", at.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    std::string path;
    bool mounted = false;
};


// ---- Too little room for a chunk --------------------------------------------------------------

constexpr int IMAGES = 12;
constexpr int ROOM_IN_COPIES = 2;  // beside the files there, room for two new D64 images

struct RoomCase {
    const char* label;
    bool into;     // -into a folder on the small file system, replacing what is there; else -inplace
    int large_at;  // the image too large to be written alone there, or -1
    bool pictures = false;  // -picture into a folder beside the small file system
    // Descriptors for two chunks of two images in flight: the next chunk's copies are made
    // while the last one's still take their room.
    bool two_small_chunks = false;
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.label; }

const RoomCase ROOM_CASES[] = {
    {"InPlace", false, -1},
    {"Into", true, -1},
    {"InPlaceOneTooLarge", false, 5},
    {"IntoOneTooLarge", true, 5},
    // An image made again in a smaller chunk writes its picture again, over its own.
    {"InPlaceWithPictures", false, -1, true},
    {"InPlaceTwoChunksInFlight", false, -1, false, true},
    {"IntoOneTooLargeTwoChunksInFlight", true, 5, false, true},
};

class NoRoomEndToEnd : public testing::TestWithParam<RoomCase> {};

// In place, the images are on the small file system; with -into, the files they replace. Each
// image is rewritten as a run of its own would rewrite it; the one larger than the room there
// fails, alone, and stays as it was.
TEST_P(NoRoomEndToEnd, EveryImageAsARunOfItsOwn)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!running_as_root()) GTEST_SKIP() << NEEDS_ROOT;
    const RoomCase& c = GetParam();
    const std::vector<SetImage> images = image_set(IMAGES, c.large_at);
    TempDir dir;
    std::size_t pages = ROOM_IN_COPIES * pages_of(D64_SIZE);
    for (const SetImage& image : images) pages += pages_of(image.size);
    SmallFileSystem disk(dir.file("disk"), pages);
    ASSERT_TRUE(disk.mounted) << std::strerror(errno);
    // In place the images are the files on disk; with -into they come from a folder beside it,
    // and what they replace is blank.
    if (c.into) {
        ASSERT_EQ(mkdir(dir.file("images").c_str(), 0777), 0);
    }
    const std::string sources = c.into ? "images" : "disk";
    for (const SetImage& image : images) {
        const Bytes bytes = collection_image(image.size, image.changed);
        write_bytes(dir.file(sources + "/" + image.name), bytes);
        if (c.into) write_bytes(dir.file("disk/" + image.name), blank_image(image.size));
    }

    ToolCall call;
    call.cwd = dir.path;
    call.args = c.into ? std::vector<std::string>{"-nice", "-into", "disk", "-yes", "images"}
                       : std::vector<std::string>{"-nice", "-inplace", "disk"};
    if (c.pictures) call.args.insert(call.args.begin(), {"-picture", "pics"});
    if (c.two_small_chunks) call.wrapper = {"sh", "-c", "ulimit -n 40 && exec \"$@\"", "sh"};
    const ToolResult result = run_tool(call);

    std::vector<std::string> failures(images.size());
    if (c.large_at >= 0) {
        const std::string written = "disk/" + images[c.large_at].name;
        failures[c.large_at] = expected_write_reason(written, std::strerror(ENOSPC));
    }
    const Outcome expected = expected_outcome(images, sources, failures, c.pictures ? "pics" : "");
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, expected.err);
    EXPECT_EQ(result.status, expected.status);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const SetImage& image = images[i];
        const Bytes source = collection_image(image.size, image.changed);
        Bytes left = image.changed ? nice_image(image.size) : source;
        if (!failures[i].empty()) left = c.into ? blank_image(image.size) : source;
        EXPECT_EQ(read_bytes(dir.file("disk/" + image.name)), left) << image.name;
        if (c.into) {
            EXPECT_EQ(read_bytes(dir.file("images/" + image.name)), source) << image.name;
        }
    }
    EXPECT_EQ(list_folder(dir.file("disk")).size(), images.size());
    EXPECT_EQ(temporary_files(dir.file("disk")), std::vector<std::string>{});
    if (c.pictures) {
        EXPECT_EQ(list_folder(dir.file("pics")).size(), images.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Room, NoRoomEndToEnd, testing::ValuesIn(ROOM_CASES),
                         [](const testing::TestParamInfo<RoomCase>& info) {
                             return std::string(info.param.label);
                         });

// ---- Errors of a full file system injected -----------------------------------------------------

// Which failures the injection leaves, for the changed images (the unchanged are not written).
enum class Left {
    none,       // each image is saved in the end
    write,      // each changed image fails at its write, with the error injected
    not_flushed,  // each changed image fails by the flush of its batch
};

struct InjectCase {
    const char* label;
    const char* inject;  // strace's injection
    int error;
    Left left;
};

void PrintTo(const InjectCase& c, std::ostream* os) { *os << c.label; }

// strace counts a call for each thread apart, and each chunk's threads are new: from its second
// write on a thread finds no room, which a chunk of one image never meets. The flush is the
// main thread's.
const InjectCase INJECT_CASES[] = {
    {"QuotaFromEachThreadsSecondWrite", "inject=pwrite64:error=EDQUOT:when=2+", EDQUOT,
     Left::none},
    {"NoRoomAtEachThreadsSecondWrite", "inject=pwrite64:error=ENOSPC:when=2+", ENOSPC, Left::none},
    {"NoRoomAtTheFirstFlush", "inject=syncfs:error=ENOSPC:when=1", ENOSPC, Left::none},
    {"QuotaAtTheFirstFlush", "inject=syncfs:error=EDQUOT:when=1", EDQUOT, Left::none},
    {"QuotaAtEveryWrite", "inject=pwrite64:error=EDQUOT", EDQUOT, Left::write},
    {"NoRoomAtEveryFlush", "inject=syncfs:error=ENOSPC", ENOSPC, Left::not_flushed},
};

class NoRoomInjectedEndToEnd : public testing::TestWithParam<InjectCase> {};

// More changed images than threads, so that some thread writes twice in the first chunk. A
// write or a flush that finds no room beside others is made again in a smaller chunk; one that
// finds none alone fails its image. Each image's line and bytes say the same.
TEST_P(NoRoomInjectedEndToEnd, OutcomeMatchesTheDisk)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    if (!strace_available()) GTEST_SKIP() << NEEDS_STRACE;
    const InjectCase& c = GetParam();
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const std::vector<SetImage> images = image_set(3 * threads + 3, -1);
    TempDir dir;
    TempDir logs;
    ASSERT_EQ(mkdir(dir.file("images").c_str(), 0777), 0);
    for (const SetImage& image : images) {
        const Bytes bytes = collection_image(image.size, image.changed);
        write_bytes(dir.file("images/" + image.name), bytes);
    }
    const std::string log = logs.file("log");
    ToolCall call;
    call.cwd = dir.path;
    call.args = {"-nice", "-inplace", "images"};
    call.env = {NO_LEAK_CHECK};
    call.wrapper = {"strace", "-f", "-qq", "-e", "signal=none", "-o", log,
                    "-e", "trace=pwrite64,syncfs", "-e", c.inject, "--"};
    const ToolResult result = run_tool(call);
    ASSERT_NE(read_text(log).find("(INJECTED)"), std::string::npos) << read_text(log);

    std::vector<std::string> failures(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (!images[i].changed) continue;
        if (c.left == Left::write) {
            failures[i] =
                expected_write_reason("images/" + images[i].name, std::strerror(c.error));
        } else if (c.left == Left::not_flushed) {
            failures[i] = expected_batch_unflushed(std::strerror(c.error));
        }
    }
    const Outcome expected = expected_outcome(images, "images", failures);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(tool_lines(result.err), expected.err);
    EXPECT_EQ(result.status, expected.status);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const SetImage& image = images[i];
        const bool rewritten = image.changed && failures[i].empty();
        EXPECT_EQ(read_bytes(dir.file("images/" + image.name)),
                  rewritten ? nice_image(image.size) : collection_image(image.size, image.changed))
            << image.name;
    }
    EXPECT_EQ(list_folder(dir.file("images")).size(), images.size());
}

INSTANTIATE_TEST_SUITE_P(Injected, NoRoomInjectedEndToEnd, testing::ValuesIn(INJECT_CASES),
                         [](const testing::TestParamInfo<InjectCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
