// The header fields a listing shows and an import writes, read and written where each kind
// keeps them, and the free blocks counted as each kind's drive counts them.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "image/header.hpp"
#include "listing_rows.hpp"
#include "test_image.hpp"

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
    for (const std::size_t size : {D64_SIZE, D64_40_ERRORS_SIZE, D71_SIZE, D81_SIZE}) {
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
