// Each command walks an image's directory once: under strace, the reads (pread64, as the
// tool reads its files) that reach into the directory are counted over every file in the
// folder, the source and any copy of it alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "g64_fixtures.hpp"
#include "test_image.hpp"
#include "tool_runner.hpp"

namespace {

using Args = std::vector<std::string>;

// A D64 whose name -nice changes.
Bytes nice_d64()
{
    Bytes image = formatted_image(D64_SIZE);
    const TrackSector first = first_directory_sector(D64_SIZE);
    set_entry(image, first.track, first.sector, 0, PRG, Bytes{0xC2, 0xC3, 'A'});
    return image;
}

struct WalkCase {
    const char* label;
    Args args;
    int walks;  // images the command works on: one walk each
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.label; }

class OneWalkEndToEnd : public testing::TestWithParam<WalkCase> {};

// Whether a read reaches the byte every walk reads: the header sector 18/0 of a D64, read
// with the rest of its track, which the whole-file read of a G64 covers too (its head, read
// first to tell its kind, does not).
bool reaches_header(long long offset, long long length)
{
    const auto header = static_cast<long long>(offset_of(18, 0));
    return offset <= header && header < offset + length;
}

}  // namespace

TEST_P(OneWalkEndToEnd, ReadsTheDirectoryOnce)
{
    const WalkCase& c = GetParam();
    if (tool_is_launched() || !std::filesystem::exists("/usr/bin/strace")) {
        GTEST_SKIP() << "needs strace on the tool's own process";
    }
    ASSERT_FALSE(shared_twin().g64.empty());
    TempDir dir;
    std::filesystem::create_directory(dir.file("disks"));
    write_bytes(dir.file("a.d64"), nice_d64());
    write_bytes(dir.file("t.g64"), shared_twin().g64);
    write_bytes(dir.file("disks/one.d64"), nice_d64());
    write_bytes(dir.file("disks/two.g64"), shared_twin().g64);
    for (const char* image : {"a.d64", "t.g64"}) {
        const std::string names = std::string(image) + ".txt";
        ToolCall exported{{"-export", names, image}, std::nullopt, dir.path, {}};
        ASSERT_EQ(run_tool(exported).status, 0);
    }
    // A log for each thread (-ff), so that no call is split by another thread's.
    TempDir logs;
    ToolCall call{c.args, "y", dir.path, {}};
    call.wrapper = {"strace", "-ff", "-qq", "-y", "-e", "trace=pread64", "-o",
                    logs.file("log"), "--"};
    const ToolResult result = run_tool(call);
    ASSERT_EQ(result.status, 0) << result.err;

    std::string line;
    // pread64(5</folder/file>, "..."..., length, offset) = length; a file without a name yet
    // reads "</folder/#12345>(deleted)".
    const std::regex read_call(
        R"(pread64\(\d+<([^>]*)>(?:\(deleted\))?, .*, (\d+), (\d+)\) = \d+)");
    int walks = 0;
    std::string reads;
    for (const auto& entry : std::filesystem::directory_iterator(logs.path)) {
        std::ifstream lines(entry.path());
        while (std::getline(lines, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, read_call)) continue;
            const std::string path = m[1];
            if (path.rfind(dir.path, 0) != 0) continue;
            if (reaches_header(std::stoll(m[3]), std::stoll(m[2]))) {
                ++walks;
                reads += line + "\n";
            }
        }
    }
    EXPECT_EQ(walks, c.walks) << reads;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OneWalkEndToEnd,
    testing::Values(WalkCase{"Run", {"-nice", "a.d64", "b.d64"}, 1},
                    WalkCase{"RunOfAG64", {"-nice", "t.g64", "u.g64"}, 1},
                    WalkCase{"Import", {"-import", "a.d64.txt", "a.d64", "b.d64"}, 1},
                    WalkCase{"ImportIntoAG64", {"-import", "t.g64.txt", "-nice", "t.g64", "u.g64"},
                             1},
                    WalkCase{"Listing", {"-nice", "-list", "a.d64"}, 1},
                    WalkCase{"Export", {"-nice", "-export", "out.txt", "a.d64"}, 1},
                    WalkCase{"InPlace", {"-nice", "-inplace", "disks"}, 2},
                    WalkCase{"Into", {"-nice", "-into", "out", "disks"}, 2},
                    WalkCase{"DryRun", {"-nice", "-dryrun", "disks"}, 2},
                    WalkCase{"CollectionListing", {"-nice", "-list", "disks", "a.d64"}, 3}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.label); });
