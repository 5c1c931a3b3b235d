#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gzip_data.hpp"
#include "gzip_reference.hpp"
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

// A collection's workers gzip their images at once, each taking a compressor another has
// used: what each writes is what one writing alone makes, and reads back as its image.
TEST(Gzip, ThreadsWritingAtOnceWriteWhatOneWritesAlone)
{
    constexpr std::size_t THREADS = 8;
    constexpr int ROUNDS = 4;
    std::vector<Bytes> images;
    std::vector<Bytes> alone;
    for (std::size_t t = 0; t < THREADS; ++t) {
        Bytes image = patterned(t % 2 == 0 ? D64_SIZE : D71_SIZE);
        for (std::size_t i = 0; i < image.size(); i += 97 + t) {
            image[i] ^= static_cast<std::uint8_t>(t);
        }
        Bytes gz;
        ASSERT_FALSE(gzip_bytes(image, {true, "a.d64", 1, 3, false}, "a.gz", &gz));
        images.push_back(std::move(image));
        alone.push_back(std::move(gz));
    }
    std::vector<std::vector<Bytes>> made(THREADS, std::vector<Bytes>(ROUNDS));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                if (gzip_bytes(images[t], {true, "a.d64", 1, 3, false}, "a.gz", &made[t][round])) {
                    made[t][round].clear();
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < THREADS; ++t) {
        for (int round = 0; round < ROUNDS; ++round) {
            SCOPED_TRACE(testing::Message() << "thread " << t << ", round " << round);
            EXPECT_EQ(made[t][round], alone[t]);
            Bytes bytes;
            GzipHeader header;
            ASSERT_FALSE(open_gzip(made[t][round], &bytes, &header));
            EXPECT_EQ(bytes, images[t]);
        }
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

namespace {

// Files the reader refuses, each with the reason and number it refuses it with.
struct Refused {
    const char* what;
    Bytes input;
    Reason reason;
    std::uintmax_t number;
};

std::vector<Refused> refused_files()
{
    const Bytes gz = zlib_gzip(patterned(D64_SIZE), "a.d64");
    // Zeros, far more than the largest image, packed small; inflating all of them would get
    // as far as the check, which is broken here too.
    const Bytes bomb = zlib_gzip(Bytes(8 * LARGEST_IMAGE_SIZE, 0), "", 0, Z_BEST_SPEED);
    return {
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
         LARGEST_IMAGE_SIZE},
        {"one byte more than any image", zlib_gzip(Bytes(LARGEST_IMAGE_SIZE + 1, 0)),
         ImageReason::gzip_too_large, LARGEST_IMAGE_SIZE},
        {"no image size inside", zlib_gzip(patterned(1000)), ImageReason::gzip_no_image_kind, 1000},
        {"nothing inside", zlib_gzip({}), ImageReason::gzip_no_image_kind, 0},
    };
}

}  // namespace

TEST(Gzip, RefusedFiles)
{
    for (const Refused& c : refused_files()) {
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

namespace {

// The fields of a header zlib writes, beyond those zlib_gzip sets.
struct ZlibHeader {
    const char* name = nullptr;
    const char* comment = nullptr;
    std::string extra;
    bool header_crc = false;
    bool text = false;
    std::uint32_t time = 1234567890;
    int os = 3;
};

ZlibHeader named(const char* name)
{
    ZlibHeader fields;
    fields.name = name;
    return fields;
}

// One member of bytes as zlib writes it with that header, level and strategy.
Bytes zlib_member(const Bytes& bytes, const ZlibHeader& fields, int level = Z_DEFAULT_COMPRESSION,
                  int strategy = Z_DEFAULT_STRATEGY)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, strategy);
    std::string name = fields.name != nullptr ? fields.name : "";
    std::string comment = fields.comment != nullptr ? fields.comment : "";
    std::string extra = fields.extra;
    gz_header head{};
    head.text = fields.text ? 1 : 0;
    head.time = fields.time;
    head.os = fields.os;
    head.name = fields.name != nullptr ? reinterpret_cast<Bytef*>(name.data()) : Z_NULL;
    head.comment = fields.comment != nullptr ? reinterpret_cast<Bytef*>(comment.data()) : Z_NULL;
    head.extra = extra.empty() ? Z_NULL : reinterpret_cast<Bytef*>(extra.data());
    head.extra_len = static_cast<uInt>(extra.size());
    head.hcrc = fields.header_crc ? 1 : 0;
    deflateSetHeader(&z, &head);
    Bytes out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64 * 1024);
    z.next_in = bytes.data();
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// The reader and zlib's reference agree on file: the same reason and number for a file
// refused, the same bytes and header for one read.
void expect_as_zlib(const Bytes& file)
{
    Bytes bytes;
    Bytes expected_bytes;
    GzipHeader header;
    GzipHeader expected_header;
    const Result got = gunzip_memory(file.data(), file.size(), "x.gz", &bytes, &header);
    const Result expected = zlib_reference_gunzip(file, "x.gz", &expected_bytes, &expected_header);
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(expected))
        << (got ? got->reason.code() : expected->reason.code());
    if (expected) {
        EXPECT_EQ(got->reason, expected->reason);
        EXPECT_EQ(got->number, expected->number);
        EXPECT_EQ(got->step, expected->step);
        return;
    }
    EXPECT_EQ(bytes, expected_bytes);
    EXPECT_EQ(header.has_name, expected_header.has_name);
    EXPECT_EQ(header.name, expected_header.name);
    EXPECT_EQ(header.time, expected_header.time);
    EXPECT_EQ(header.os, expected_header.os);
    EXPECT_EQ(header.text, expected_header.text);
}

// file cut at every length, and with each byte changed in its lowest and its highest bit.
void expect_damage_as_zlib(const Bytes& file)
{
    for (std::size_t length = 0; length < file.size(); ++length) {
        SCOPED_TRACE("cut to " + std::to_string(length));
        expect_as_zlib(Bytes(file.begin(), file.begin() + static_cast<long>(length)));
    }
    for (std::size_t at = 0; at < file.size(); ++at) {
        for (const std::uint8_t bit : {0x01, 0x80}) {
            SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(bit));
            Bytes changed = file;
            changed[at] ^= bit;
            expect_as_zlib(changed);
        }
    }
}

Bytes file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Every seed of the fuzz targets, whole and as the fuzz target hands it to the reader (after
// the bytes that choose its rules), and every file of the refusal table.
TEST(Gzip, ReadsTheFuzzSeedsAndRefusedFilesAsZlibDid)
{
    constexpr std::size_t FUZZ_RULE_BYTES = 4;
    std::size_t seeds = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(NAMSWAP_SOURCE_DIR) + "/fuzz/corpus")) {
        SCOPED_TRACE(entry.path().string());
        const Bytes seed = file_bytes(entry.path());
        expect_as_zlib(seed);
        if (seed.size() >= FUZZ_RULE_BYTES) {
            expect_as_zlib(Bytes(seed.begin() + FUZZ_RULE_BYTES, seed.end()));
        }
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
    for (const Refused& c : refused_files()) {
        SCOPED_TRACE(c.what);
        expect_as_zlib(c.input);
    }
}

// Small members of each form a writer makes, each header field there is, cut and changed
// byte by byte.
TEST(Gzip, ReadsDamagedMembersAsZlibDid)
{
    Bytes small = patterned(600);
    small.insert(small.end(), 400, 0x20);
    ZlibHeader every;
    every.name = "every.d64";
    every.comment = "a comment";
    every.extra = std::string("AB\x04\0data", 8);
    every.header_crc = true;
    every.text = true;
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"a name", zlib_member(small, named("a.d64"))},
        {"every field", zlib_member(small, every)},
        {"stored", zlib_member(small, {}, 0)},
        {"fixed codes", zlib_member(small, named("f"), 9, Z_FIXED)},
        {"the tool's", [&] {
             Bytes gz;
             EXPECT_FALSE(gzip_bytes(small, {true, "t.d64", 7, 3, false}, "t.gz", &gz));
             return gz;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_damage_as_zlib(c.file);
    }
}

// Headers zlib refuses or reads in full, and members at the largest image's size.
TEST(Gzip, ReadsHeadersAndLimitsAsZlibDid)
{
    const Bytes small = patterned(100);
    const Bytes plain = zlib_member(small, named("a.d64"));
    const auto with = [](Bytes bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    ZlibHeader long_name;
    const std::string name(5000, 'N');
    long_name.name = name.c_str();
    ZlibHeader long_comment;
    const std::string comment(100000, 'C');
    long_comment.comment = comment.c_str();
    long_comment.header_crc = true;
    ZlibHeader crc;
    crc.header_crc = true;
    crc.name = "c";
    const Bytes crc_member = zlib_member(small, crc);
    const std::size_t limit = largest_image_size();
    const Bytes bomb = zlib_gzip(Bytes(3 * limit, 0), "", 0, Z_BEST_SPEED);
    const Bytes sized = zlib_gzip(patterned(5000));  // its stated size 0x00001388
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"method 7", with(plain, 2, 7)},
        {"each reserved flag", with(plain, 3, 0x08 | 0x20)},
        {"the highest reserved flag", with(plain, 3, 0x08 | 0x80)},
        {"a header check", crc_member},
        {"a header check failing", with(crc_member, 13, crc_member[13] ^ 0x40)},
        {"a name longer than is kept", zlib_member(small, long_name)},
        {"a comment of 100,000 bytes", zlib_member(small, long_comment)},
        {"an image of the largest size", zlib_gzip(patterned(limit))},
        {"one byte more", zlib_gzip(patterned(limit + 1))},
        {"a bomb", bomb},
        {"a bomb cut short", Bytes(bomb.begin(), bomb.begin() + 600)},
        // The size a trailer states is where the reader starts, not what it trusts.
        {"a trailer stating less", with(sized, sized.size() - 3, 0x00)},
        {"a trailer stating more", with(sized, sized.size() - 2, 0x01)},
        {"a trailer stating more than any image", with(sized, sized.size() - 1, 0x01)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_as_zlib(c.file);
    }
}

// The header the tool writes is the one zlib wrote at its default level for the same fields.
TEST(Gzip, WritesTheHeaderZlibWrote)
{
    const Bytes image = patterned(D64_SIZE);
    const struct {
        GzipHeader header;
        ZlibHeader fields;
    } cases[] = {
        {{true, "game.d64", 1700000000, 3, false}, {"game.d64", nullptr, "", false, false, 1700000000, 3}},
        {{false, "", 0, 255, true}, {nullptr, nullptr, "", false, true, 0, 255}},
        {{true, "", 5, 0, false}, {"", nullptr, "", false, false, 5, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.name);
        Bytes gz;
        ASSERT_FALSE(gzip_bytes(image, c.header, "out.gz", &gz));
        const Bytes zlib = zlib_member(image, c.fields);
        const std::size_t header_length = 10 + (c.header.has_name ? c.header.name.size() + 1 : 0);
        ASSERT_GE(gz.size(), header_length + 8);
        EXPECT_EQ(Bytes(gz.begin(), gz.begin() + static_cast<long>(header_length)),
                  Bytes(zlib.begin(), zlib.begin() + static_cast<long>(header_length)));
        EXPECT_EQ(Bytes(gz.end() - 8, gz.end()), Bytes(zlib.end() - 8, zlib.end()));
        EXPECT_EQ(zlib_gunzip(gz).bytes, image);
    }
}
