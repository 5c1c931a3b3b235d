// A collection as a user meets it: every name an image (hard links included), the same name
// reached twice worked on once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "collection_fixture.hpp"
#include "expected_texts.hpp"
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
        SourcesCase{"GivenTwice", {"a/same.d64", "./a/same.d64", "a"}, {"a/same.d64", "a/demo.d64"}},
        SourcesCase{"OverlappingFolders", {"a", "./a", "a/"}, {"a/demo.d64", "a/same.d64"}},
        SourcesCase{"ALinkToAFileFoundAfter", {"a/same.d64", "l.d64", "a"},
                    {"a/same.d64", "l.d64"}},
        SourcesCase{"ALinkToAFileFoundBefore", {"a", "l.d64"}, {"a/demo.d64", "a/same.d64"}}),
    [](const testing::TestParamInfo<SourcesCase>& info) { return std::string(info.param.name); });

}  // namespace
