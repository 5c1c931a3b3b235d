// The header fields a listing shows and an import writes, read and written where each kind
// keeps them, and the free blocks counted as each kind's drive counts them.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "image/header.hpp"
#include "listing_rows.hpp"
#include "test_image.hpp"

namespace {

// Every track's count in the five-byte entries of an 8050's BAM sectors (38/0 covering tracks 1
// to 50, 38/3 51 to 100, 38/6 101 to 150, 38/9 151 to 154), track 39's its own.
void set_8050_free(Bytes& image, std::uint8_t count, std::uint8_t track_39)
{
    const int tracks = image.size() < D82_SIZE ? 77 : 154;
    for (int track = 1; track <= tracks; ++track) {
        const int sector = 3 * ((track - 1) / 50);
        const std::size_t entry = 0x06 + 5 * static_cast<std::size_t>((track - 1) % 50);
        image.at(offset_in(image.size(), 38, sector) + entry) = track == 39 ? track_39 : count;
    }
}

}  // namespace

// Free counts where each kind's drive keeps them, with the directory track left out: a D64's
// tracks 36 to 40 only when a SpeedDOS (0xC0) or DolphinDOS (0xAC) BAM holds them, a D71's
// side two from the header sector's 0xDD on, a D81's from its two BAM sectors.
TEST(Header, CountsFreeBlocksAsEachKindsDriveDoes)
{
    const auto d64_tracks_1_to_35 = [](Bytes& image) {
        for (int track = 1; track <= 35; ++track) set_free(image, track, 1);
        set_free(image, 18, 200);
    };
    const auto at_18_0 = [](Bytes& image, std::size_t offset, int tracks, std::size_t stride,
                            std::uint8_t count) {
        for (int i = 0; i < tracks; ++i) {
            image.at(offset_in(image.size(), 18, 0) + offset +
                     stride * static_cast<std::size_t>(i)) = count;
        }
    };
    const struct {
        const char* what;
        std::size_t size;
        std::function<void(Bytes&)> fill;
        unsigned blocks_free;
    } cases[] = {
        {"35 tracks; bytes past track 35's count are not counted", D64_SIZE,
         [&](Bytes& image) {
             d64_tracks_1_to_35(image);
             at_18_0(image, 0xC0, 5, 4, 2);
         },
         34},
        {"40 tracks, BAM of 35", D64_40_SIZE, d64_tracks_1_to_35, 34},
        {"40 tracks, SpeedDOS", D64_40_SIZE,
         [&](Bytes& image) {
             d64_tracks_1_to_35(image);
             at_18_0(image, 0xC0, 5, 4, 2);
         },
         44},
        {"40 tracks with error bytes, DolphinDOS", D64_40_ERRORS_SIZE,
         [&](Bytes& image) {
             d64_tracks_1_to_35(image);
             at_18_0(image, 0xAC, 5, 4, 3);
         },
         49},
        {"40 tracks, both: SpeedDOS's", D64_40_SIZE,
         [&](Bytes& image) {
             d64_tracks_1_to_35(image);
             at_18_0(image, 0xC0, 5, 4, 2);
             at_18_0(image, 0xAC, 5, 4, 3);
         },
         44},
        {"42 tracks, SpeedDOS: tracks 36 to 40", D64_42_SIZE,
         [&](Bytes& image) {
             d64_tracks_1_to_35(image);
             at_18_0(image, 0xC0, 5, 4, 2);
         },
         44},
        {"D71: side two but track 53", D71_SIZE,
         [&](Bytes& image) {
             d64_tracks_1_to_35(image);
             at_18_0(image, 0xDD, 35, 1, 1);
             at_18_0(image, 0xDD + 17, 1, 1, 100);
         },
         68},
        {"D81: 40/1 and 40/2 but track 40", D81_SIZE,
         [](Bytes& image) {
             for (int track = 1; track <= 80; ++track) {
                 const int sector = track <= 40 ? 1 : 2;
                 const std::size_t entry = 0x10 + 6 * static_cast<std::size_t>((track - 1) % 40);
                 image.at(offset_in(image.size(), 40, sector) + entry) = track <= 40 ? 2 : 1;
             }
             image.at(offset_in(image.size(), 40, 1) + 0x10 + 6 * 39) = 36;
         },
         118},
        {"D80: 38/0 and 38/3 but track 39", D80_SIZE,
         [](Bytes& image) { set_8050_free(image, 2, 100); }, 152},
        {"D82: the four BAM sectors but track 39, track 116 counted", D82_ERRORS_SIZE,
         [](Bytes& image) { set_8050_free(image, 1, 200); }, 153},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = formatted_image(c.size);
        c.fill(image);
        EXPECT_EQ(header_of(image).blocks_free, c.blocks_free);
    }
}

// The disk name and the ID field where the drive keeps them, written out here rather than taken
// from the kind table: 0x90 and 0xA2 of 18/0 on the 1541 and 1571 kinds, 0x04 and 0x16 of 40/0
// on a D81. A write counts and changes only the bytes that differ.
TEST(Header, NamesAreReadAndWrittenWhereTheDriveKeepsThem)
{
    const struct {
        std::size_t size;
        int track;
        std::size_t name_at;
        std::size_t id_at;
    } cases[] = {
        {D64_SIZE, 18, 0x90, 0xA2},        {D64_ERRORS_SIZE, 18, 0x90, 0xA2},
        {D64_40_SIZE, 18, 0x90, 0xA2},     {D64_42_ERRORS_SIZE, 18, 0x90, 0xA2},
        {D71_SIZE, 18, 0x90, 0xA2},        {D71_ERRORS_SIZE, 18, 0x90, 0xA2},
        {D81_SIZE, 40, 0x04, 0x16},        {D81_ERRORS_SIZE, 40, 0x04, 0x16},
        {D80_SIZE, 39, 0x06, 0x18},        {D82_ERRORS_SIZE, 39, 0x06, 0x18},
    };
    DiskNames names;
    for (std::size_t i = 0; i < names.disk_name.size(); ++i) {
        names.disk_name[i] = static_cast<std::uint8_t>(0x41 + i);
    }
    names.id_field = {'I', 'D', 0xA0, '3', 'D'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Both fields filled with shifted spaces, as a format leaves the padding.
        Bytes before = formatted_image(c.size);
        const std::size_t header = offset_in(c.size, c.track, 0);
        for (std::size_t i = 0; i < 16; ++i) before.at(header + c.name_at + i) = 0xA0;
        for (std::size_t i = 0; i < 5; ++i) before.at(header + c.id_at + i) = 0xA0;
        DiskImage image = to_disk_image(before);
        directory_of(image);
        Bytes expected = before;
        for (std::size_t i = 0; i < 16; ++i) {
            expected.at(header + c.name_at + i) = names.disk_name[i];
        }
        for (std::size_t i = 0; i < 5; ++i) expected.at(header + c.id_at + i) = names.id_field[i];

        // All 16 name bytes differ from the shifted spaces; of the ID field, all but its 0xA0.
        EXPECT_EQ(write_disk_names(&image, names), 20u);
        EXPECT_EQ(to_bytes(image), expected);
        const DiskNames read = read_disk_names(image);
        EXPECT_EQ(read.disk_name, names.disk_name);
        EXPECT_EQ(read.id_field, names.id_field);
        EXPECT_EQ(write_disk_names(&image, names), 0u);
        EXPECT_EQ(to_bytes(image), expected);

        DiskNames one_more = names;
        one_more.id_field[4] = 'E';
        EXPECT_EQ(write_disk_names(&image, one_more), 1u);
        expected.at(header + c.id_at + 4) = 'E';
        EXPECT_EQ(to_bytes(image), expected);
    }
}

// The fields a listing prints after the disk name: the two ID bytes and, past the shifted
// space, the two DOS type bytes.
TEST(Header, ReadsTheIdAndTheDosTypeAfterTheName)
{
    for (const std::size_t size :
         {D64_SIZE, D64_40_ERRORS_SIZE, D71_SIZE, D81_SIZE, D80_SIZE, D82_SIZE}) {
        SCOPED_TRACE(size);
        Bytes image = formatted_image(size);
        set_disk_header(image, petscii("NAME"), "3D");
        const DiskHeader header = header_of(image);
        const Bytes name = petscii("NAME");
        for (std::size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(header.disk_name[i], i < name.size() ? name[i] : 0xA0) << i;
        }
        EXPECT_EQ(header.disk_id, (std::array<std::uint8_t, 2>{'N', 'S'}));
        EXPECT_EQ(header.dos_type, (std::array<std::uint8_t, 2>{'3', 'D'}));
    }
}

namespace {

Bytes from_hex(const std::string& text)
{
    Bytes bytes;
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
        if (text[at] == ' ') continue;
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16)));
        ++at;
    }
    return bytes;
}

Bytes sector_bytes(const Bytes& image, int track, int sector)
{
    const auto at = static_cast<std::ptrdiff_t>(offset_in(image.size(), track, sector));
    return Bytes(image.begin() + at, image.begin() + at + 256);
}

// The sectors' first bytes as D80-D82.TXT (revision 1.3) dumps them from a disk named
// "sample d80" with ID "er"; every byte after them is 0.
Bytes dumped(const std::string& hex)
{
    Bytes bytes = from_hex(hex);
    bytes.resize(256, 0);
    return bytes;
}

// Rows of 16 bytes, as printed.
const char* const HEADER_39_0 =
    "26 00 43 00 00 00 73 61 6D 70 6C 65 20 64 38 30 "
    "A0 A0 A0 A0 A0 A0 A0 A0 65 72 A0 32 43 A0 A0 A0 "
    "A0 ";
const char* const BAM_38_0 =
    "26 03 43 00 01 33 1D FF FF FF 1F 1D FF FF FF 1F "
    "1D FF FF FF 1F 1D FF FF FF 1F 1D FF FF FF 1F 1D "
    "FF FF FF 1F 1D FF FF FF 1F 1D FF FF FF 1F 1D FF "
    "FF FF 1F 1D FF FF FF 1F 1D FF FF FF 1F 1D FF FF "
    "FF 1F 1D FF FF FF 1F 1D FF FF FF 1F 1D FF FF FF "
    "1F 1D FF FF FF 1F 1D FF FF FF 1F 1D FF FF FF 1F "
    "1D FF FF FF 1F 1D FF FF FF 1F 1D FF FF FF 1F 1D "
    "FF FF FF 1F 1D FF FF FF 1F 1D FF FF FF 1F 1D FF "
    "FF FF 1F 1D FF FF FF 1F 1D FF FF FF 1F 1D FF FF "
    "FF 1F 1D FF FF FF 1F 1D FF FF FF 1F 1D FF FF FF "
    "1F 1D FF FF FF 1F 1D FF FF FF 1F 1D FF FF FF 1F "
    "1D FF FF FF 1F 1D FF FF FF 1F 1D FF FF FF 1F 1B "
    "F6 FF FF 1F 1B FC FF FF 1F 1B FF FF FF 07 1B FF "
    "FF FF 07 1B FF FF FF 07 1B FF FF FF 07 1B FF FF "
    "FF 07 1B FF FF FF 07 1B FF FF FF 07 1B FF FF FF "
    "07 1B FF FF FF 07 1B FF FF FF 07 1B FF FF FF 07 ";
const char* const BAM_38_3 =
    "27 01 43 00 33 4E 1B FF FF FF 07 1B FF FF FF 07 "
    "1B FF FF FF 07 19 FF FF FF 01 19 FF FF FF 01 19 "
    "FF FF FF 01 19 FF FF FF 01 19 FF FF FF 01 19 FF "
    "FF FF 01 19 FF FF FF 01 19 FF FF FF 01 19 FF FF "
    "FF 01 19 FF FF FF 01 19 FF FF FF 01 17 FF FF 7F "
    "00 17 FF FF 7F 00 17 FF FF 7F 00 17 FF FF 7F 00 "
    "17 FF FF 7F 00 17 FF FF 7F 00 17 FF FF 7F 00 17 "
    "FF FF 7F 00 17 FF FF 7F 00 17 FF FF 7F 00 17 FF "
    "FF 7F 00 17 FF FF 7F 00 17 FF FF 7F 00 00 00 00 ";

}  // namespace

// The builder's 8050 format is the document's, byte for byte, in the three sectors it dumps;
// the drive's BLOCKS FREE of a blank disk, every track but 39, follows from its BAM.
TEST(Header, The8050FormatIsTheDocumentsDumpAndCountsAsTheDriveDoes)
{
    const Bytes d80 = formatted_8050(D80_SIZE, "sample d80", "er");
    EXPECT_EQ(sector_bytes(d80, 39, 0), dumped(HEADER_39_0));
    EXPECT_EQ(sector_bytes(d80, 38, 0), dumped(BAM_38_0));
    EXPECT_EQ(sector_bytes(d80, 38, 3), dumped(BAM_38_3));
    EXPECT_EQ(sector_bytes(d80, 39, 1), dumped("00 FF"));
    const struct {
        std::size_t size;
        unsigned blocks_free;
    } blanks[] = {{D80_SIZE, 2052}, {D80_ERRORS_SIZE, 2052}, {D82_SIZE, 4133},
                  {D82_ERRORS_SIZE, 4133}};
    for (const auto& blank : blanks) {
        SCOPED_TRACE(blank.size);
        const DiskHeader header = header_of(formatted_8050(blank.size, "sample d80", "er"));
        EXPECT_EQ(header.blocks_free, blank.blocks_free);
        EXPECT_EQ(header.disk_id, (std::array<std::uint8_t, 2>{'e', 'r'}));
        EXPECT_EQ(header.dos_type, (std::array<std::uint8_t, 2>{'2', 'C'}));
    }
}
