#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gzip_data.hpp"
#include "image/disk_image.hpp"
#include "image/gzip.hpp"
#include "image/image_reasons.hpp"
#include "image/wrapper.hpp"
#include "test_image.hpp"

namespace {

// Bytes that no run of zeros hides a misplaced byte in.
Bytes patterned(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// The image a gzip file holds, as opening one tells it.
Result open_gzip(const Bytes& gz, Bytes* bytes, GzipHeader* header)
{
    if (const Result failed = gunzip_memory(gz.data(), gz.size(), "x.d64.gz", bytes, header)) {
        return failed;
    }
    return tell_image_kind("x.d64.gz", bytes->size(), bytes->data(), bytes->size(),
                           wrapper_for_name("x.d64.gz").unknown_size)
        .failure();
}

Bytes joined(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes with_byte_flipped(Bytes bytes, std::size_t at)
{
    bytes[at] ^= 0x01;
    return bytes;
}

}  // namespace

TEST(Gzip, RoundTripKeepsImageNameAndTime)
{
    const struct {
        std::size_t size;
        GzipHeader header;
    } cases[] = {
        {D64_SIZE, {true, "game.d64", 1700000000, 3, false}},
        {D81_ERRORS_SIZE, {true, "Disk \xC1.D81", 1, 0, false}},
        {D71_SIZE, {false, "", 0, 255, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes image = patterned(c.size);
        std::vector<std::uint8_t> gz;
        ASSERT_FALSE(gzip_bytes(image, c.header, "out.gz", &gz));
        // zlib reads what was written...
        const Gunzipped read = zlib_gunzip(gz);
        EXPECT_TRUE(read.ok);
        EXPECT_EQ(read.bytes, image);
        EXPECT_EQ(read.name, c.header.name);
        EXPECT_EQ(read.time, c.header.time);
        EXPECT_EQ(read.member_length, gz.size());
        // ...and the tool reads back what it wrote, header and all.
        Bytes bytes;
        GzipHeader header;
        ASSERT_FALSE(open_gzip(gz, &bytes, &header));
        EXPECT_EQ(bytes, image);
        EXPECT_EQ(header.has_name, c.header.has_name);
        EXPECT_EQ(header.name, c.header.name);
        EXPECT_EQ(header.time, c.header.time);
        EXPECT_EQ(header.os, c.header.os);
    }
}

TEST(Gzip, FileOfAnotherWriterIsReadWithItsHeader)
{
    const Bytes image = patterned(D64_40_SIZE);
    Bytes bytes;
    GzipHeader header;
    ASSERT_FALSE(open_gzip(zlib_gzip(image, "a.d64", 1234567890, Z_BEST_SPEED), &bytes, &header));
    EXPECT_EQ(bytes, image);
    EXPECT_TRUE(header.has_name);
    EXPECT_EQ(header.name, "a.d64");
    EXPECT_EQ(header.time, 1234567890u);
}

TEST(Gzip, RefusedFiles)
{
    const Bytes gz = zlib_gzip(patterned(D64_SIZE), "a.d64");
    // Zeros, far more than the largest image, packed small; inflating all of them would get
    // as far as the check, which is broken here too.
    const Bytes bomb = zlib_gzip(Bytes(8 * D81_ERRORS_SIZE, 0), "", 0, Z_BEST_SPEED);
    const struct {
        const char* what;
        Bytes input;
        Reason reason;
        std::uintmax_t number;
    } cases[] = {
        {"an image, not gzip", patterned(D64_SIZE), ImageReason::gzip_damaged, 0},
        {"empty", {}, ImageReason::gzip_damaged, 0},
        {"the header alone", Bytes(gz.begin(), gz.begin() + 10), ImageReason::gzip_damaged, 0},
        {"cut short", Bytes(gz.begin(), gz.end() - 5), ImageReason::gzip_damaged, 0},
        {"data damaged", with_byte_flipped(gz, gz.size() / 2), ImageReason::gzip_damaged, 0},
        {"check failing", with_byte_flipped(gz, gz.size() - 8), ImageReason::gzip_damaged, 0},
        {"length failing", with_byte_flipped(gz, gz.size() - 4), ImageReason::gzip_damaged, 0},
        {"a second member", joined(gz, gz), ImageReason::gzip_second_member, 0},
        {"a zero byte after", joined(gz, {0}), ImageReason::gzip_trailing_data, 0},
        {"half a member's mark after", joined(gz, {0x1F}), ImageReason::gzip_trailing_data, 0},
        {"text after", joined(gz, petscii("JUNK")), ImageReason::gzip_trailing_data, 0},
        {"a bomb", with_byte_flipped(bomb, bomb.size() - 8), ImageReason::gzip_too_large,
         D81_ERRORS_SIZE},
        {"one byte more than any image", zlib_gzip(Bytes(D81_ERRORS_SIZE + 1, 0)),
         ImageReason::gzip_too_large, D81_ERRORS_SIZE},
        {"no image size inside", zlib_gzip(patterned(1000)), ImageReason::gzip_no_image_kind, 1000},
        {"nothing inside", zlib_gzip({}), ImageReason::gzip_no_image_kind, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes;
        GzipHeader header;
        const Result failed = open_gzip(c.input, &bytes, &header);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->step, Step::read_source);
        EXPECT_EQ(failed->reason, c.reason);
        EXPECT_EQ(failed->path, "x.d64.gz");
        EXPECT_EQ(failed->number, c.number);
    }
}
