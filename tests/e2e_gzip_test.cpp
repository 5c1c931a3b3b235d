// Gzipped images as a user runs the tool on them: written back as gzip under the source's
// gzip header, in place, to standard output, listed, and refused when the gzip data is bad.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.hpp"
#include "expected_texts.hpp"
#include "gzip_data.hpp"

namespace {

constexpr std::uint32_t GZIP_TIME = 1234567890;

// The fixture gzipped by zlib under the name a writer would store, as a.d64.gz.
Bytes gzipped_fixture(std::size_t size = D64_SIZE)
{
    return zlib_gzip(fixture(size), "a.d64", GZIP_TIME);
}

// What a plain run of the same options on the plain fixture writes, and prints after the
// destination's name.
struct PlainRun {
    Bytes image;
    std::string progress;
};

PlainRun plain_run(const Args& options, std::size_t size)
{
    TempDir dir;
    write_bytes(dir.file("a.d64"), fixture(size));
    Args args = options;
    args.push_back("a.d64");
    args.push_back("plain.d64");
    const ToolResult result = run_in(dir, args);
    EXPECT_EQ(result.status, 0);
    return {read_bytes(dir.file("plain.d64")), result.out};
}

void expect_gzip_of(const Bytes& written, const Bytes& image)
{
    const Gunzipped read = zlib_gunzip(written);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.member_length, written.size());
    EXPECT_EQ(read.bytes, image);
    EXPECT_EQ(read.name, "a.d64");
    EXPECT_EQ(read.time, GZIP_TIME);
}

}  // namespace

// A gzip source gives a gzip file, whatever the destination's name says: the image inside
// is what a plain run writes, under the source's gzip header.
TEST(GzipEndToEnd, GzipSourceIsWrittenAsGzip)
{
    const struct {
        std::size_t size;
        const char* source;
        const char* dest;  // null: derived
        const char* written;
    } cases[] = {
        {D64_SIZE, "a.d64.gz", nullptr, "a.out.d64.gz"},
        {D81_ERRORS_SIZE, "A.D81.GZ", nullptr, "A.out.d81.gz"},
        {D64_SIZE, "a.d64.gz", "b.d64.gz", "b.d64.gz"},
        {D71_SIZE, "a.d71.gz", "b.d71", "b.d71"},
        {D80_SIZE, "a.d80.gz", nullptr, "a.out.d80.gz"},
        {D82_ERRORS_SIZE, "B.D82.gz", nullptr, "B.out.d82.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const PlainRun plain = plain_run({"-nice"}, c.size);
        TempDir dir;
        write_bytes(dir.file(c.source), gzipped_fixture(c.size));
        Args args = {"-nice", c.source};
        if (c.dest != nullptr) args.push_back(c.dest);
        const std::string announced = c.dest == nullptr ? expected_destination_set(c.written) : "";
        expect_run(run_in(dir, args), announced + plain.progress);
        expect_gzip_of(read_bytes(dir.file(c.written)), plain.image);
        EXPECT_EQ(read_bytes(dir.file(c.source)), gzipped_fixture(c.size));
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{c.source, c.written}));
    }
    // The other way round, a plain source gives a plain image under a gzip name.
    const PlainRun plain = plain_run({"-nice"}, D64_SIZE);
    TempDir dir;
    write_bytes(dir.file("a.d64"), fixture());
    expect_run(run_in(dir, {"-nice", "a.d64", "b.d64.gz"}), plain.progress);
    EXPECT_EQ(read_bytes(dir.file("b.d64.gz")), plain.image);
}

// In place, over an existing file, and with nothing for the rules to do: written all the same.
TEST(GzipEndToEnd, GzipSourceReplacesAnExistingFile)
{
    TempDir dir;
    write_bytes(dir.file("a.d64.gz"), gzipped_fixture());
    expect_run(run_in(dir, {"a.d64.gz", "a.d64.gz"}, "y"),
               expected_overwritten() + expected_progress());
    expect_gzip_of(read_bytes(dir.file("a.d64.gz")), fixture());
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"a.d64.gz"}));
}

TEST(GzipEndToEnd, GzipSourceToStandardOutputGivesTheGzipBytes)
{
    if (tool_is_launched()) GTEST_SKIP() << "descriptors by name are a POSIX matter";
    const PlainRun plain = plain_run({"-tokoala"}, D64_SIZE);
    TempDir dir;
    write_bytes(dir.file("a.d64.gz"), gzipped_fixture());
    const ToolResult result = run_in(dir, {"-tokoala", "a.d64.gz", "/dev/stdout"});
    EXPECT_EQ(result.err, plain.progress);
    EXPECT_EQ(result.status, 0);
    expect_gzip_of(Bytes(result.out.begin(), result.out.end()), plain.image);
}

TEST(GzipEndToEnd, GzipSourceIsListed)
{
    TempDir dir;
    write_bytes(dir.file("a.d64"), fixture());
    write_bytes(dir.file("a.d64.gz"), gzipped_fixture());
    const ToolResult plain = run_in(dir, {"-list", "-nice", "a.d64"});
    EXPECT_EQ(plain.status, 0);
    expect_run(run_in(dir, {"-list", "-nice", "a.d64.gz"}), plain.out);
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"a.d64", "a.d64.gz"}));
}

// Refused before anything is said of the destination, which keeps its bytes.
TEST(GzipEndToEnd, BadGzipSourcesAreRefused)
{
    const Bytes gz = gzipped_fixture();
    Bytes cut(gz.begin(), gz.end() - 1);
    Bytes twice = gz;
    twice.insert(twice.end(), gz.begin(), gz.end());
    Bytes trailing = gz;
    trailing.push_back(0);
    const struct {
        Bytes bytes;
        std::string error;
    } cases[] = {
        {fixture(), expected_gzip_damaged("x.gz")},
        {cut, expected_gzip_damaged("x.gz")},
        {twice, expected_gzip_second_member("x.gz")},
        {trailing, expected_gzip_trailing_data("x.gz")},
        {zlib_gzip(Bytes(4 * LARGEST_IMAGE_SIZE, 0)),
         expected_gzip_too_large("x.gz", LARGEST_IMAGE_SIZE)},
        {zlib_gzip(Bytes(D64_SIZE - 1, 0)), expected_gzip_no_image("x.gz", D64_SIZE - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TempDir dir;
        write_bytes(dir.file("x.gz"), c.bytes);
        write_bytes(dir.file("x.out.d64.gz"), Bytes(10, 0xEE));
        expect_run(run_in(dir, {"-nice", "x.gz"}, "y"), "", c.error + "\n", 1);
        expect_run(run_in(dir, {"-list", "x.gz"}), "", c.error + "\n", 1);
        EXPECT_EQ(read_bytes(dir.file("x.out.d64.gz")), Bytes(10, 0xEE));
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"x.gz", "x.out.d64.gz"}));
    }
}
