// The -list listing of images built in memory, compared as exact text.
#include <gtest/gtest.h>

#include "front/listing.hpp"
#include "image/dir_entry.hpp"
#include "listing_rows.hpp"
#include "test_image.hpp"

namespace {

constexpr std::uint8_t SEQ = 0x81;
constexpr std::uint8_t USR = 0x83;
constexpr std::uint8_t REL = 0x84;
constexpr std::uint8_t LOCKED = 0x40;
constexpr std::uint8_t SHIFTED_SPACE = 0xA0;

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

}  // namespace
