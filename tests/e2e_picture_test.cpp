// -picture run as a user runs it: the C64's screen as a PNG or SVG file, or on standard
// output; the same bytes on every run and every system, pinned here by hash; no image written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gzip_data.hpp"
#include "listing_rows.hpp"
#include "tool_runner.hpp"

namespace {

// FNV-1a, 64 bits: enough to pin a picture's bytes.
std::uint64_t fnv1a(const Bytes& bytes)
{
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001B3u;
    }
    return hash;
}

std::uint32_t be32(const Bytes& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 |
           bytes[at + 2] << 8 | bytes[at + 3];
}

Bytes demo_disk() { return read_bytes(std::string(NAMSWAP_SAMPLES) + "/demo.d64"); }

// One PRG named PICTURE in the first directory sector of a formatted image of that size, on a
// disk named for its kind: the header's name, ID and DOS type where that kind keeps them.
Bytes kind_disk(std::size_t size, const std::string& name, std::size_t name_offset,
                const std::string& dos_type)
{
    Bytes image = formatted_image(size);
    const TrackSector header = header_sector(size);
    const std::size_t at = offset_in(size, header.track, header.sector) + name_offset;
    Bytes fields = petscii(name);
    fields.resize(16, 0xA0);
    for (const std::uint8_t byte : Bytes{0xA0, 0xA0, 'N', 'S', 0xA0}) fields.push_back(byte);
    for (const char c : dos_type) fields.push_back(static_cast<std::uint8_t>(c));
    std::copy(fields.begin(), fields.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    const TrackSector first = first_directory_sector(size);
    set_entry(image, first.track, first.sector, 0, PRG, petscii("PICTURE"));
    return image;
}

// 32 entries over four directory sectors: the listing scrolls 13 rows off the screen.
Bytes long_disk()
{
    Bytes image = formatted_image();
    set_disk_header(image, petscii("LONG"));
    const int sectors[] = {1, 4, 7, 10};
    for (std::size_t i = 0; i < 4; ++i) {
        if (i + 1 < 4) set_link(image, 18, sectors[i], 18, sectors[i + 1]);
        for (int slot = 0; slot < 8; ++slot) {
            set_entry(image, 18, sectors[i], slot, PRG,
                      petscii("FILE " + std::to_string(i * 8 + slot)));
        }
    }
    return image;
}

struct Golden {
    const char* what;
    const char* source;  // the file name it is written under
    Bytes image;
    std::vector<std::string> options;
    const char* picture;
    std::uint64_t hash;
    std::uint32_t width;  // of a PNG
    std::uint32_t height;
};

std::vector<Golden> goldens()
{
    const Bytes d64 = demo_disk();
    return {
        {"demo", "demo.d64", d64, {}, "demo.png", 0xd019572861db38b7u, 320, 200},
        {"demo, framed, twice the size, both sets", "demo.d64", d64,
         {"-scale", "2", "-border", "32", "-both"}, "demo.png", 0x1362bbbf912b0d00u, 1408, 464},
        {"demo as SVG", "demo.d64", d64, {"-scale", "2", "-border", "32"}, "demo.svg", 0x81f403382b5e9815u, 0, 0},
        {"directory art", "art.d64", colour_bars_disk(), {"-scale", "3"}, "art.png", 0x7510610653d38960u, 960, 600},
        {"D71", "disk.d71", kind_disk(D71_SIZE, "KIND D71", 0x90, "2A"), {}, "d71.png", 0x02ab13eb5dea1743u, 320, 200},
        {"D81", "disk.d81", kind_disk(D81_SIZE, "KIND D81", 0x04, "3D"), {}, "d81.png", 0x0a0f1012b1022b3cu, 320, 200},
        {"G64", "disk.g64", g64_of(d64), {}, "g64.png", 0xd019572861db38b7u, 320, 200},
        {"gzip", "disk.d64.gz", zlib_gzip(d64), {}, "gz.png", 0xd019572861db38b7u, 320, 200},
        {"a long listing, scrolled-off rows included", "long.d64", long_disk(), {}, "long.png",
         0x517330e57a4a17feu, 320, 304},
    };
}

}  // namespace

// Each picture is the bytes pinned, on every run, and the PNG's header tells the size the
// screen gives: 8x40xscale by 8xrowsxscale, plus twice the border (two screens with -both).
TEST(PictureEndToEnd, EachKindDrawsThePicturePinned)
{
    for (const Golden& golden : goldens()) {
        TempDir dir;
        write_bytes(dir.file(golden.source), golden.image);
        std::vector<std::string> args = {"-picture", golden.picture};
        args.insert(args.end(), golden.options.begin(), golden.options.end());
        args.push_back(golden.source);
        const ToolResult first = run_in(dir, args);
        EXPECT_EQ(first.out, "") << golden.what;
        EXPECT_EQ(first.err, "") << golden.what;
        EXPECT_EQ(first.status, 0) << golden.what;
        const Bytes picture = read_bytes(dir.file(golden.picture));
        EXPECT_EQ(fnv1a(picture), golden.hash) << golden.what << std::hex << " 0x" << fnv1a(picture);
        if (golden.width != 0) {
            ASSERT_GE(picture.size(), 24u);
            EXPECT_EQ(be32(picture, 16), golden.width) << golden.what;
            EXPECT_EQ(be32(picture, 20), golden.height) << golden.what;
        }
        // Nothing but the picture is written, and a second run writes the same bytes.
        EXPECT_EQ(read_bytes(dir.file(golden.source)), golden.image) << golden.what;
        EXPECT_EQ(list_folder(dir.path).size(), 2u) << golden.what;
        ASSERT_EQ(run_in(dir, [&] {
                      std::vector<std::string> again = args;
                      again.insert(again.begin(), "-yes");
                      return again;
                  }()).status,
                  0);
        EXPECT_EQ(read_bytes(dir.file(golden.picture)), picture) << golden.what;
    }
}

// Standard output gets the same bytes as the file, in the format -picture-format names; it
// also wins over a file's name.
TEST(PictureEndToEnd, StandardOutputTakesTheFormatGiven)
{
    TempDir dir;
    write_bytes(dir.file("demo.d64"), demo_disk());
    ASSERT_EQ(run_in(dir, {"-picture", "a.png", "demo.d64"}).status, 0);
    ASSERT_EQ(run_in(dir, {"-picture", "a.svg", "demo.d64"}).status, 0);
    ASSERT_EQ(run_in(dir, {"-picture", "b.svg", "-picture-format", "png", "demo.d64"}).status, 0);
    EXPECT_EQ(read_bytes(dir.file("b.svg")), read_bytes(dir.file("a.png")));
    for (const auto& [format, file] : {std::pair{"png", "a.png"}, std::pair{"svg", "a.svg"}}) {
        ToolCall call{{"-picture", "-", "-picture-format", format, "demo.d64"}, std::nullopt,
                      dir.path, {}};
        call.raw_line_ends = true;
        const ToolResult result = run_tool(call);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        const Bytes expected = read_bytes(dir.file(file));
        EXPECT_EQ(Bytes(result.out.begin(), result.out.end()), expected) << format;
    }
}

TEST(PictureEndToEnd, RefusesWhatItCannotDraw)
{
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-scale", "2", "demo.d64"}, "ERROR: -scale needs -picture."},
        {{"-both", "-border", "4", "demo.d64"}, "ERROR: -both needs -picture."},
        {{"-picture", "a.gif", "demo.d64"},
         "ERROR: a.gif: the picture's name ends in neither .png nor .svg; give -picture-format "
         "png or svg."},
        {{"-picture", "-", "demo.d64"},
         "ERROR: -: the picture's name ends in neither .png nor .svg; give -picture-format png "
         "or svg."},
        {{"-picture", "a.png", "-scale", "0", "demo.d64"}, "ERROR: -scale takes 1 to 16, not 0."},
        {{"-picture", "a.png", "-scale", "17", "demo.d64"}, "ERROR: Number too high."},
        {{"-picture", "a.png", "-export", "n.txt", "demo.d64"},
         "ERROR: -picture and -export cannot be used together."},
        {{"-picture", "a.png", "-screen", "demo.d64"},
         "ERROR: -picture and -screen cannot be used together."},
        {{"-picture", "a.png", "-list", "demo.d64"},
         "ERROR: -picture and -list cannot be used together."},
        {{"-picture", "a.png", "demo.d64", "demo.d64"},
         "ERROR: -picture works on one image; give a single source."},
        // A collection's -picture names a folder, not a picture's file.
        {{"-picture", "a.png", "-into", "out", "demo.d64"},
         "ERROR: a.png: in a collection, -picture names the folder that takes each image's "
         "picture."},
        {{"-picture", "a.png", "-dryrun", "demo.d64"},
         "ERROR: a.png: in a collection, -picture names the folder that takes each image's "
         "picture."},
        {{"-picture", "-", "-inplace", "demo.d64"},
         "ERROR: -: in a collection, -picture names the folder that takes each image's "
         "picture."},
        {{"-picture", "pics", "-scale", "0", "-dryrun", "demo.d64"},
         "ERROR: -scale takes 1 to 16, not 0."},
        {{"-picture", "pics", "-list", "demo.d64", "demo.d64"},
         "ERROR: -picture works on one image; give a single source."},
        {{"-picture", "pics", "-export", "n.txt", "-into", "out", "demo.d64"},
         "ERROR: -export works on one image; it cannot be given with -into."},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_bytes(dir.file("demo.d64"), demo_disk());
        const ToolResult result = run_in(dir, c.args);
        EXPECT_NE(result.status, 0) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"demo.d64"});
    }
}
