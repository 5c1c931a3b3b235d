// The tool's own deflate and PNG writer, read back by zlib: what it packs comes out whole, in
// the chunks a PNG decoder expects.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "front/png.hpp"

namespace {

std::vector<std::uint8_t> zlib_inflate(const std::string& stream, std::size_t size)
{
    std::vector<std::uint8_t> out(size + 1);
    uLongf length = static_cast<uLongf>(out.size());
    const int status = uncompress(out.data(), &length,
                                  reinterpret_cast<const Bytef*>(stream.data()),
                                  static_cast<uLong>(stream.size()));
    EXPECT_EQ(status, Z_OK);
    out.resize(length);
    return out;
}

std::uint32_t be32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

std::vector<std::uint8_t> pseudo_random(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> out(size);
    for (std::uint8_t& byte : out) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    return out;
}

}  // namespace

// Literals of both code lengths, matches of every length code and long distances, and the
// end of the data in the middle of a match.
TEST(Png, DeflateComesBackWholeThroughZlib)
{
    std::vector<std::vector<std::uint8_t>> inputs = {
        {}, {0x00}, {0xFF, 0x90, 0x8F}, pseudo_random(5000, 1), std::vector<std::uint8_t>(70000, 6)};
    std::vector<std::uint8_t> lengths;
    for (std::size_t length = 1; length < 300; ++length) {
        const std::vector<std::uint8_t> run = pseudo_random(length, 7);
        lengths.insert(lengths.end(), run.begin(), run.end());
        lengths.insert(lengths.end(), run.begin(), run.end());
    }
    inputs.push_back(lengths);
    std::vector<std::uint8_t> far = pseudo_random(32768 + 100, 3);
    far.insert(far.end(), far.begin(), far.begin() + 300);
    inputs.push_back(far);
    for (const std::vector<std::uint8_t>& input : inputs) {
        EXPECT_EQ(zlib_inflate(fixed_deflate(input), input.size()), input) << input.size();
    }
}

TEST(Png, RepeatedRowsPackSmall)
{
    EXPECT_LT(fixed_deflate(std::vector<std::uint8_t>(64000, 14)).size(), 1000u);
}

TEST(Png, HoldsTheChunksOfAPaletteImage)
{
    const std::vector<std::uint32_t> palette = {0x000000, 0x6C5EB5, 0xFFFFFF};
    const std::vector<std::uint8_t> pixels = {0, 1, 2, 2, 1, 0};
    const std::string png = encode_png(3, 2, palette, pixels);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(be32(png, 8), 13u);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 3u);
    EXPECT_EQ(be32(png, 20), 2u);
    EXPECT_EQ(png.substr(24, 5), std::string("\x08\x03\x00\x00\x00", 5));
    // Each chunk's CRC-32 over its type and data, as zlib counts it.
    std::size_t at = 8;
    std::vector<std::string> types;
    std::string idat;
    while (at < png.size()) {
        const std::uint32_t length = be32(png, at);
        const std::string body = png.substr(at + 4, 4 + length);
        types.push_back(body.substr(0, 4));
        if (types.back() == "IDAT") idat = body.substr(4);
        if (types.back() == "PLTE") {
            EXPECT_EQ(body.substr(4), std::string("\x00\x00\x00\x6C\x5E\xB5\xFF\xFF\xFF", 9));
        }
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                static_cast<uInt>(body.size()));
        EXPECT_EQ(be32(png, at + 8 + length), crc) << types.back();
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    EXPECT_EQ(zlib_inflate(idat, 8), (std::vector<std::uint8_t>{0, 0, 1, 2, 0, 2, 1, 0}));
}
