// "-" as the source (the image read from standard input) and as the destination (written to
// standard output): the bytes a run on files writes, gzip kept, the tool's text out of the
// image's way, and what it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "e2e_fixture.hpp"
#include "expected_texts.hpp"
#include "gzip_data.hpp"

namespace {

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What the run on files writes and prints: "namswap OPTIONS a.d64 b.d64".
struct FileRun {
    Bytes image;
    std::string out;
};

FileRun file_run(const Args& options, const Bytes& source)
{
    TempDir dir;
    write_bytes(dir.file("a.d64"), source);
    Args args = options;
    args.insert(args.end(), {"a.d64", "b.d64"});
    const ToolResult result = run_in(dir, args);
    EXPECT_EQ(result.status, 0) << result.err;
    return {read_bytes(dir.file("b.d64")), result.out};
}

// The tool run in dir on args with the file input of dir on standard input, through a pipe as
// "cat input | namswap ..." gives it (the runner's own input is for a few bytes only).
ToolResult run_piped(const TempDir& dir, const Args& args, const Bytes& input, bool raw = true)
{
    write_bytes(dir.file("input"), input);
    EXPECT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ToolCall call{args, std::nullopt, dir.path, {}, raw};
    call.wrapper = {"/bin/sh", "-c", "cat input > pipe & exec \"$@\" < pipe", "sh"};
    const ToolResult result = run_tool(call);
    std::remove(dir.file("input").c_str());
    std::remove(dir.file("pipe").c_str());
    return result;
}

}  // namespace

// "namswap -nice - - < a.d64 > b.d64" writes what "namswap -nice a.d64 b.d64" does, on every
// kind; with no destination the image goes to standard output too, and no question is asked.
TEST(StreamsEndToEnd, StandardInputToStandardOutputGivesTheBytesOfARunOnFiles)
{
    const Args rule_sets[] = {{"-nice"}, {"-koala", "-map", "65=66,66=65"}};
    for (const std::size_t size : EVERY_KIND) {
        for (const Args& rules : rule_sets) {
            SCOPED_TRACE(std::to_string(size) + " " + rules[0]);
            const FileRun expected = file_run(rules, fixture(size));
            for (const Args& words : {Args{"-", "-"}, Args{"-"}}) {
                TempDir dir;
                Args args = rules;
                args.insert(args.end(), words.begin(), words.end());
                const ToolResult result = run_piped(dir, args, fixture(size));
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(bytes_of(result.out), expected.image);
                // The progress the run on files printed, on standard error.
                EXPECT_EQ(lf_lines(result.err), expected.out);
                EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{});
            }
        }
    }
}

// Gzip data on standard input is told by its magic and gives gzip data, its header kept,
// whose image is the bytes of the run on the plain file.
TEST(StreamsEndToEnd, GzipOnStandardInputGivesGzip)
{
    const FileRun expected = file_run({"-nice"}, fixture());
    TempDir dir;
    const Bytes gz = zlib_gzip(fixture(), "a.d64", 1234567890);
    const ToolResult result = run_piped(dir, {"-nice", "-", "-"}, gz);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lf_lines(result.err), expected.out);
    const Gunzipped read = zlib_gunzip(bytes_of(result.out));
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.bytes, expected.image);
    EXPECT_EQ(read.name, "a.d64");
    EXPECT_EQ(read.time, 1234567890u);
}

// -list - and -export <f> - read the image from standard input as from a file.
TEST(StreamsEndToEnd, ListingAndExportReadStandardInput)
{
    TempDir dir;
    write_bytes(dir.file("a.d64"), fixture());
    TempDir piped;
    for (const Args& words : {Args{"-nice", "-list"}, Args{"-export", "-"}}) {
        SCOPED_TRACE(words[0] + " " + words[1]);
        Args from_file = words;
        from_file.push_back("a.d64");
        Args from_input = words;
        from_input.push_back("-");
        const ToolResult expected = run_tool({from_file, std::nullopt, dir.path, {}, true});
        const ToolResult result = run_piped(piped, from_input, fixture());
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, expected.err);
        EXPECT_EQ(result.status, 0);
    }
}

// A file as the destination of an image from standard input: written as a run writes it; an
// existing one needs -yes, as no key can be read from the image's own stream.
TEST(StreamsEndToEnd, StandardInputIntoAFile)
{
    const FileRun expected = file_run({"-nice"}, fixture());
    TempDir dir;
    expect_run(run_piped(dir, {"-nice", "-", "new.d64"}, fixture(), false), expected.out);
    EXPECT_EQ(read_bytes(dir.file("new.d64")), expected.image);

    const Bytes older = fixture_with({{1, 3, petscii("OLD")}});
    write_bytes(dir.file("old.d64"), older);
    expect_run(run_piped(dir, {"-nice", "-", "old.d64"}, fixture(), false), "",
               expected_image_needs_yes("old.d64") + "\n", 1);
    EXPECT_EQ(read_bytes(dir.file("old.d64")), older);
    expect_run(run_piped(dir, {"-nice", "-yes", "-", "old.d64"}, fixture(), false),
               expected_overwritten() + expected.out,
               expected_replaces_image("old.d64") + "\n");
    EXPECT_EQ(read_bytes(dir.file("old.d64")), expected.image);
}

// What standard input holds is refused as a file of its size would be, and what passes the
// largest image is refused without being read to its end.
TEST(StreamsEndToEnd, NoImageOnStandardInputIsRefused)
{
    TempDir dir;
    const struct {
        std::string input;
        std::size_t told;
    } cases[] = {{"", 0}, {std::string(100, 'x'), 100}, {std::string(2 * LARGEST_IMAGE_SIZE, 'x'), LARGEST_IMAGE_SIZE + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        expect_run(run_piped(dir, {"-nice", "-", "-"}, bytes_of(c.input), false), "",
                   expected_no_image("-", c.told) + "\n", 1);
    }
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{});
}

// A file's image to "-": standard output carries it alone, the progress on standard error.
TEST(StreamsEndToEnd, FileToStandardOutput)
{
    const FileRun expected = file_run({"-nice"}, fixture());
    TempDir dir;
    write_bytes(dir.file("a.d64"), fixture());
    const ToolResult result = run_tool({{"-nice", "a.d64", "-"}, std::nullopt, dir.path, {}, true});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(bytes_of(result.out), expected.image);
    EXPECT_EQ(lf_lines(result.err), expected.out);
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"a.d64"});
}
