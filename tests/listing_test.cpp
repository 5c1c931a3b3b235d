// The -list listing of images built in memory, compared as exact text.
#include <gtest/gtest.h>

#include <functional>

#include "front/listing.hpp"
#include "front/petscii_glyphs.hpp"
#include "image/dir_entry.hpp"
#include "image/header.hpp"
#include "listing_rows.hpp"
#include "test_image.hpp"

namespace {

constexpr std::uint8_t SEQ = 0x81;
constexpr std::uint8_t USR = 0x83;
constexpr std::uint8_t REL = 0x84;
constexpr std::uint8_t LOCKED = 0x40;
constexpr std::uint8_t SHIFTED_SPACE = 0xA0;

// The free-sector count of a track of tracks 1 to 35, in the BAM sector of a D64 or D71.
void set_free(Bytes& image, int track, std::uint8_t count)
{
    image.at(offset_in(image.size(), 18, 0) + 4 * static_cast<std::size_t>(track)) = count;
}

std::string listing_of(const Bytes& bytes, bool reverse_video = false)
{
    DiskImage image = to_disk_image(bytes);
    const Directory directory = directory_of(image);
    return render_listing(build_listing(image, directory, directory_names(image, directory)),
                          reverse_video);
}

// Two directory sectors, 18/1 then 18/4, with an empty slot between entries.
Bytes sample_disk()
{
    Bytes image = formatted_image();
    set_link(image, 18, 1, 18, 4);
    set_link(image, 18, 4, 0, 0xFF);
    set_disk_header(image, petscii("TEST DISK"));
    set_free(image, 1, 21);
    set_free(image, 17, 5);
    set_free(image, 18, 17);  // the directory track: not counted
    set_free(image, 35, 3);

    set_entry(image, 18, 1, 0, PRG, petscii("ONE"));
    set_block_count(image, 18, 1, 0, 1);
    set_entry(image, 18, 1, 1, SEQ, petscii("SIXTEEN CHARS!!!"));
    set_block_count(image, 18, 1, 1, 42);
    Bytes hidden = petscii("HIDE");
    hidden.push_back(SHIFTED_SPACE);
    for (const std::uint8_t c : petscii(",8,1")) hidden.push_back(c);
    set_entry(image, 18, 1, 2, PRG, hidden);
    set_block_count(image, 18, 1, 2, 123);
    set_entry(image, 18, 1, 3, PRG & 0x7F, petscii("OPEN"));  // never closed
    set_entry(image, 18, 1, 5, USR | LOCKED, petscii("LOCK"));
    set_block_count(image, 18, 1, 5, 7);
    set_entry(image, 18, 1, 6, 0x86, petscii("ODD"));
    set_block_count(image, 18, 1, 6, 1000);
    set_entry(image, 18, 4, 0, REL, Bytes{0x62, 'L', 'I', 'N', 'E', 0x63});
    set_block_count(image, 18, 4, 0, 65535);
    return image;
}

TEST(Listing, ShowsEveryPartOfTheLineInBothCharacterSets)
{
    const std::string expected =
        listing_row("0 \"TEST DISK       \" NS 2A", "0 \"test disk       \" ns 2a") +
        listing_row("1    \"ONE\"              PRG", "1    \"one\"              prg") +
        listing_row("42   \"SIXTEEN CHARS!!!\" SEQ", "42   \"sixteen chars!!!\" seq") +
        listing_row("123  \"HIDE\",8,1         PRG", "123  \"hide\",8,1         prg") +
        listing_row("0    \"OPEN\"            *PRG", "0    \"open\"            *prg") +
        listing_row("7    \"LOCK\"             USR<", "7    \"lock\"             usr<") +
        listing_row("1000  \"ODD\"              ???", "1000  \"odd\"              ???") +
        listing_row("65535  \"\U0001FB72LINE\U0001FB78\"           REL",
                    "65535  \"BlineC\"           rel") +
        listing_row("29 BLOCKS FREE.", "29 blocks free.");
    EXPECT_EQ(listing_of(sample_disk()), expected);
}

TEST(Listing, LaysOutTheColumnsAtFixedCells)
{
    Bytes image = formatted_image();
    set_disk_header(image, petscii("D"));
    EXPECT_EQ(listing_of(image),
              "  0 \"D               \" NS 2A        0 \"d               \" ns 2a\n"
              "  0 BLOCKS FREE.                    0 blocks free.\n");
}

TEST(Listing, ShowsTheDiskNameWholeWithShiftedSpacesAsBlanks)
{
    Bytes image = formatted_image();
    set_disk_header(image, Bytes{'A', SHIFTED_SPACE, 'B'});
    EXPECT_EQ(listing_of(image).substr(0, 28), "  0 \"A B             \" NS 2A");
}

TEST(Listing, ReversesTheHeaderAndControlCodesOnlyWithReverseVideo)
{
    const Bytes image = pics_disk();
    EXPECT_EQ(listing_of(image, true), pics_listing(true));
    EXPECT_EQ(listing_of(image, false), pics_listing(false));
}

TEST(Listing, MarksTheEntriesWhoseNameDiffersFromTheOriginal)
{
    Bytes before = formatted_image();
    set_entry(before, 18, 1, 0, PRG, petscii("SAME"));
    set_entry(before, 18, 1, 1, PRG, petscii("ABC"));
    Bytes after = before;
    set_entry(after, 18, 1, 1, PRG, petscii("BBC"));

    DiskImage original = to_disk_image(before);
    DiskImage rewritten = to_disk_image(after);
    const Directory original_directory = directory_of(original);
    const std::vector<ListingLine> lines =
        build_listing(rewritten, directory_of(rewritten),
                      directory_names(original, original_directory));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[0].changed);
    EXPECT_FALSE(lines[1].changed);
    EXPECT_TRUE(lines[2].changed);
    EXPECT_FALSE(lines[3].changed);
    EXPECT_EQ(render_listing({lines[2]}, false),
              listing_row("0    \"BBC\"              PRG", "0    \"bbc\"              prg", true));
}

TEST(Listing, StopsAtABadLinkWithTheEntriesBeforeIt)
{
    Bytes image = formatted_image();
    set_disk_header(image, petscii("LOOP"));
    set_link(image, 18, 1, 18, 1);  // back to itself
    set_entry(image, 18, 1, 0, PRG, petscii("A"));
    const std::string listing = listing_of(image);
    EXPECT_EQ(listing,
              listing_row("0 \"LOOP            \" NS 2A", "0 \"loop            \" ns 2a") +
                  listing_row("0    \"A\"                PRG", "0    \"a\"                prg") +
                  listing_row("0 BLOCKS FREE.", "0 blocks free."));
}

// Free counts where each kind's drive keeps them, with the directory track left out: a D64's
// tracks 36 to 40 only when a SpeedDOS (0xC0) or DolphinDOS (0xAC) BAM holds them, a D71's
// side two from the header sector's 0xDD on, a D81's from its two BAM sectors.
TEST(DiskHeader, CountsFreeBlocksAsEachKindsDriveDoes)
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

// A D81 keeps its disk name, ID and DOS type in 40/0 at 0x04, 0x16 and 0x19, and names
// file type 5 (a partition) "CBM"; other kinds show it as a 1541 does.
TEST(Listing, ShowsAD81HeaderAndItsPartitionType)
{
    Bytes image = formatted_image(D81_SIZE);
    set_disk_header(image, petscii("EIGHTY"), "3D");
    set_entry(image, 40, 3, 0, 0x85, petscii("PART"));
    set_block_count(image, 40, 3, 0, 120);
    EXPECT_EQ(listing_of(image),
              listing_row("0 \"EIGHTY          \" NS 3D", "0 \"eighty          \" ns 3d") +
                  listing_row("120  \"PART\"             CBM", "120  \"part\"             cbm") +
                  listing_row("0 BLOCKS FREE.", "0 blocks free."));

    Bytes d71 = formatted_image(D71_SIZE);
    set_disk_header(d71, petscii("SEVENTY"));
    set_entry(d71, 18, 1, 0, 0x85, petscii("PART"));
    EXPECT_EQ(listing_of(d71),
              listing_row("0 \"SEVENTY         \" NS 2A", "0 \"seventy         \" ns 2a") +
                  listing_row("0    \"PART\"             ???", "0    \"part\"             ???") +
                  listing_row("0 BLOCKS FREE.", "0 blocks free."));
}

TEST(PetsciiGlyphs, HoldsBothSetsAndTheReverseFlag)
{
    struct Case {
        std::uint8_t code;
        char32_t upper;
        char32_t lower;
        bool reverse;
    };
    const Case cases[] = {
        {0x41, U'A', U'a', false},     {0xC1, U'\u2660', U'A', false},
        {0x81, U'\u2660', U'A', true}, {0x62, U'\U0001FB72', U'B', false},
        {0x13, U'S', U's', true},      {0xFF, U'\u03C0', U'\U0001FB96', false},
        {0x20, U' ', U' ', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        EXPECT_EQ(PETSCII_GLYPHS[c.code].upper, c.upper);
        EXPECT_EQ(PETSCII_GLYPHS[c.code].lower, c.lower);
        EXPECT_EQ(PETSCII_GLYPHS[c.code].reverse, c.reverse);
    }
}

}  // namespace
