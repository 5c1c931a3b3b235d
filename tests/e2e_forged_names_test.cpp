// File names that would forge a report line or reach the terminal: a collection over them in
// text and in JSON Lines, and a single run on one, in the C and the UTF-8 locale alike.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "expected_texts.hpp"
#include "tool_runner.hpp"

namespace {

const char* const POSIX_ONLY = "names with control characters on a native build";

struct ForgedName {
    std::string name;   // in the folder "tree"
    std::string shown;  // "tree/<name>" as the tool shows it
};

// In the order the search finds them (by their bytes).
const ForgedName FORGED[] = {
    {"esc\x1b[2J.d64", R"('tree/esc'$'\033''[2J.d64')"},
    {"ls\u2028.d64", R"('tree/ls'$'\342\200\250''.d64')"},
    {"nl\nFAKE.d64: unchanged\nx.d64", R"('tree/nl'$'\n''FAKE.d64: unchanged'$'\n''x.d64')"},
    {"odd\xff.d64", R"('tree/odd'$'\377''.d64')"},
};
const std::string BROKEN = "tree/zz\n.d64";  // too small to be an image
const std::string BROKEN_SHOWN = R"('tree/zz'$'\n''.d64')";
const char* const LOCALES[] = {"C", "C.UTF-8"};

// The tree, with each name the file system can hold; false when it holds none of them.
bool write_tree(const TempDir& dir, std::vector<ForgedName>* held)
{
    mkdir(dir.file("tree").c_str(), 0755);
    for (const ForgedName& forged : FORGED) {
        if (!std::ofstream(dir.file("tree/" + forged.name))) continue;
        write_bytes(dir.file("tree/" + forged.name), formatted_image());
        held->push_back(forged);
    }
    write_bytes(dir.file(BROKEN), Bytes(5, 0));
    return !held->empty() && path_exists(dir.file(BROKEN));
}

TEST(ForgedNamesEndToEnd, TheTextReportQuotesEachNameAndPrintsNoLineOfItsOwn)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    TempDir dir;
    std::vector<ForgedName> held;
    if (!write_tree(dir, &held)) GTEST_SKIP() << "the file system holds none of the names";
    std::string out;
    for (const ForgedName& forged : held) out += expected_image_unchanged(forged.shown);
    out += expected_dry_summary(0, static_cast<int>(held.size()), 0, 1);
    for (const char* locale : LOCALES) {
        SCOPED_TRACE(locale);
        const ToolResult result =
            run_tool({{"-nice", "-dryrun", "tree"}, std::nullopt, dir.path, {{"LC_ALL", locale}}});
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, expected_image_failed(BROKEN_SHOWN, expected_no_image_reason(5)));
        EXPECT_EQ(result.status, 1);
    }
}

TEST(ForgedNamesEndToEnd, JsonReadsBackAsOneObjectALineWithTheSeparatorsEscaped)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    TempDir dir;
    std::vector<ForgedName> held;
    if (!write_tree(dir, &held)) GTEST_SKIP() << "the file system holds none of the names";
    const ToolResult result = run_in(dir, {"-nice", "-json", "-dryrun", "tree"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.find("\u2028"), std::string::npos);
    EXPECT_EQ(result.out.find("\u2029"), std::string::npos);
    std::vector<nlohmann::json> lines;
    for (std::size_t start = 0, end; start < result.out.size(); start = end + 1) {
        end = result.out.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "unfinished: " << result.out.substr(start);
        const std::string line = result.out.substr(start, end - start);
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
        ASSERT_TRUE(lines.back().is_object()) << line;
    }
    ASSERT_EQ(lines.size(), held.size() + 2);
    for (std::size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(held[i].shown);
        const std::string path = "tree/" + held[i].name;
        EXPECT_EQ(lines[i]["outcome"], "unchanged");
        if (lines[i].contains("path_hex")) continue;  // not UTF-8: written with replacements
        EXPECT_EQ(lines[i]["path"], path);
    }
    EXPECT_NE(result.out.find(R"("path":"tree/ls\u2028.d64")"), std::string::npos) << result.out;
    EXPECT_EQ(lines[held.size()]["path"], BROKEN);
    EXPECT_EQ(lines[held.size()]["error"], expected_no_image_reason(5));
}

// The run's source and the destination made from it, quoted where they are named.
TEST(ForgedNamesEndToEnd, ASingleRunQuotesItsSourceAndDestination)
{
    if (tool_is_launched()) GTEST_SKIP() << POSIX_ONLY;
    TempDir dir;
    const std::string source = "a\nFAKE\x1b[2J.d64";
    if (!std::ofstream(dir.file(source))) GTEST_SKIP() << "the file system cannot hold the name";
    write_bytes(dir.file(source), formatted_image());
    for (const char* locale : LOCALES) {
        SCOPED_TRACE(locale);
        const ToolResult written =
            run_tool({{"-nice", "-yes", source}, std::nullopt, dir.path, {{"LC_ALL", locale}}});
        EXPECT_EQ(written.out.substr(0, written.out.find('\n') + 1),
                  expected_destination_set(R"(a'$'\n''FAKE'$'\033''[2J.out.d64)"));
        EXPECT_EQ(written.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(written.err, "");
        EXPECT_EQ(written.status, 0);
        EXPECT_EQ(read_bytes(dir.file("a\nFAKE\x1b[2J.out.d64")), formatted_image());

        const ToolResult missing =
            run_tool({{"-nice", "x" + source}, std::nullopt, dir.path, {{"LC_ALL", locale}}});
        EXPECT_EQ(missing.err, expected_not_found(R"(xa'$'\n''FAKE'$'\033''[2J.d64)"));
        EXPECT_EQ(missing.out, expected_fail_stdout());
        EXPECT_NE(missing.status, 0);
    }
}

}  // namespace
