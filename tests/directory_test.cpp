#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/dir_entry.hpp"
#include "image/directory.hpp"
#include "image/walk.hpp"
#include "test_image.hpp"

namespace {


// Every 'A' (65) becomes 'Z', at the first position only, so that the progress text shows
// which entries were visited and in what order: ".Onlyfirst..." for a name opening with A.
RewriteRules first_a_to_z()
{
    RewriteRules rules;
    rules.from_code = 'A';
    rules.to_code = 'Z';
    rules.replace = true;
    rules.only_first = true;
    return rules;
}

RewriteRules every_a_to_z()
{
    RewriteRules rules;
    rules.from_code = 'A';
    rules.to_code = 'Z';
    rules.replace = true;
    return rules;
}

const std::string HIT = ".Onlyfirst go on...!\n";
const std::string MISS = "Onlyfirst go on...!\n";

struct Walked {
    Bytes image;
    std::string progress;
    std::string warning;
};

Walked walk(const Bytes& before, const RewriteRules& rules)
{
    DiskImage image = to_disk_image(before);
    Walked walked;
    walked.warning = walk_directory(image, rules, &walked.progress);
    walked.image = to_bytes(image);
    return walked;
}

// The image as it should be after A -> Z on the first byte of the named slots.
Bytes with_first_byte(Bytes image, const std::vector<std::vector<int>>& slots, std::uint8_t value)
{
    for (const auto& s : slots) {
        image.at(offset_of(s[0], s[1]) + static_cast<std::size_t>(s[2]) * ENTRY_SIZE +
                 NAME_OFFSET) = value;
    }
    return image;
}

std::string link_warning(int track, int sector, const std::string& what)
{
    return "WARNING: Directory link to track " + std::to_string(track) + " sector " +
           std::to_string(sector) + " " + what + "; directory walk stopped.";
}

}  // namespace

TEST(Walk, BamLinkOfTrackZeroVisitsNothing)
{
    Bytes image = blank_image();
    set_link(image, 18, 0, 0, 1);
    set_entry(image, 18, 1, 0, PRG, petscii("AAA"));  // would be the first sector
    const Walked walked = walk(image, every_a_to_z());
    EXPECT_EQ(walked.progress, "Updating: ");
    EXPECT_EQ(walked.warning, "");
    EXPECT_EQ(walked.image, image);
    EXPECT_TRUE(follow_directory_chain(to_disk_image(image)).sector_offsets.empty());
}

TEST(Walk, TwoSectorChainInChainOrderSlotsFirstToEighth)
{
    Bytes image = formatted_image();
    set_link(image, 18, 1, 18, 4);
    set_link(image, 18, 4, 0, 0xFF);
    set_entry(image, 18, 1, 0, PRG, petscii("AONE"));
    set_entry(image, 18, 1, 7, 0x81, petscii("BSEVEN"));
    set_entry(image, 18, 4, 0, 0xC2, petscii("CNEXT"));
    set_entry(image, 18, 4, 3, 0x01, petscii("ALAST"));
    // Sectors in between and after hold names the walk must not touch.
    set_entry(image, 18, 2, 0, PRG, petscii("AAAA"));
    set_entry(image, 18, 5, 0, PRG, petscii("AAAA"));

    const Walked walked = walk(image, first_a_to_z());
    EXPECT_EQ(walked.progress, "Updating: " + HIT + MISS + MISS + HIT);
    EXPECT_EQ(walked.warning, "");
    EXPECT_EQ(walked.image, with_first_byte(image, {{18, 1, 0}, {18, 4, 3}}, 'Z'));

    const DirectoryChain chain = follow_directory_chain(to_disk_image(image));
    EXPECT_EQ(chain.sector_offsets,
              (std::vector<std::uint32_t>{91392 + 256, 91392 + 4 * 256}));
}

TEST(Walk, EmptySlotsKeepTheirNames)
{
    Bytes image = formatted_image();
    set_entry(image, 18, 1, 0, 0x00, petscii("AAAA"));  // scratched, name left behind
    set_entry(image, 18, 1, 1, PRG, petscii("AAAA"));
    set_entry(image, 18, 1, 2, 0x00, petscii("ABBA"));
    // An empty slot's other bytes may hold anything; only byte 2 decides.
    image[offset_of(18, 1) + 2 * ENTRY_SIZE + 3] = 0x11;

    const Walked walked = walk(image, every_a_to_z());
    EXPECT_EQ(walked.progress, "Updating: ....");
    Bytes expected = image;
    set_entry(expected, 18, 1, 1, PRG, petscii("ZZZZ"));
    EXPECT_EQ(walked.image, expected);
}

TEST(Walk, SectorBeyondItsTrackCountIsFollowed)
{
    Bytes image = blank_image();
    set_link(image, 18, 0, 18, 19);  // 18 has 19 sectors: this is 19/0
    set_link(image, 19, 0, 0, 0xFF);
    set_entry(image, 19, 0, 0, PRG, petscii("AX"));
    const Walked walked = walk(image, first_a_to_z());
    EXPECT_EQ(walked.warning, "");
    EXPECT_EQ(walked.progress, "Updating: " + HIT);
    EXPECT_EQ(walked.image, with_first_byte(image, {{19, 0, 0}}, 'Z'));
}

TEST(Walk, LinksBeyondTrack35AreFollowedWhenTheImageHoldsThem)
{
    Bytes image = formatted_image(196608);
    set_link(image, 18, 1, 40, 16);  // the last sector of a 40-track image
    set_link(image, 40, 16, 0, 0);
    set_entry(image, 18, 1, 0, PRG, petscii("A"));
    set_entry(image, 40, 16, 0, PRG, petscii("A"));
    const Walked walked = walk(image, first_a_to_z());
    EXPECT_EQ(walked.warning, "");
    EXPECT_EQ(walked.progress, "Updating: " + HIT + HIT);
    EXPECT_EQ(walked.image, with_first_byte(image, {{18, 1, 0}, {40, 16, 0}}, 'Z'));
}

// Every bad link ends the walk with one warning naming it; what came before stays rewritten.
TEST(Walk, GuardedLinksStopWithAWarning)
{
    const struct {
        const char* what;
        std::size_t size;
        int track;
        int sector;
        std::string reason;
    } cases[] = {
        {"track above 40", D64_IMAGE_SIZE, 41, 0, "names a track above 40"},
        {"track 255", D64_IMAGE_SIZE, 255, 255, "names a track above 40"},
        {"track 36 of a 35-track image", D64_IMAGE_SIZE, 36, 0, "lies outside the image"},
        {"sector number past the image end", D64_IMAGE_SIZE, 35, 17, "lies outside the image"},
        {"sector 255 of track 35", D64_IMAGE_SIZE, 35, 255, "lies outside the image"},
        {"sector only partly inside the error block", 175531, 36, 2, "lies outside the image"},
        {"sector past a 40-track image", 196608, 40, 17, "lies outside the image"},
        {"loop back to the first sector", D64_IMAGE_SIZE, 18, 1,
         "returns to a sector already visited"},
        {"loop back to itself", D64_IMAGE_SIZE, 18, 4, "returns to a sector already visited"},
        {"link back to the BAM sector", D64_IMAGE_SIZE, 18, 0,
         "returns to a sector already visited"},
        {"the same sector by another name", D64_IMAGE_SIZE, 17, 40,  // 17/40 = 18/19 = 19/0
         "returns to a sector already visited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = formatted_image(c.size);
        // A BAM sector as a formatted disk has it: byte 2 is the DOS version 'A', and the
        // disk name would be read as a used entry's name if the BAM were walked.
        image[offset_of(18, 0) + FILE_TYPE_OFFSET] = 'A';
        for (std::size_t i = 0; i < NAME_LENGTH; ++i) {
            image[offset_of(18, 0) + NAME_OFFSET + i] = 'A';
        }
        set_link(image, 18, 1, 18, 4);
        set_link(image, 18, 4, 19, 0);
        set_link(image, 19, 0, c.track, c.sector);
        set_entry(image, 18, 1, 0, PRG, petscii("AONE"));
        set_entry(image, 18, 4, 0, PRG, petscii("ATWO"));
        set_entry(image, 19, 0, 0, PRG, petscii("ATHREE"));

        const Walked walked = walk(image, first_a_to_z());
        EXPECT_EQ(walked.warning, link_warning(c.track, c.sector, c.reason));
        EXPECT_EQ(walked.progress, "Updating: " + HIT + HIT + HIT);
        EXPECT_EQ(walked.image, with_first_byte(image, {{18, 1, 0}, {18, 4, 0}, {19, 0, 0}}, 'Z'));
    }
}

TEST(Walk, BadLinkInTheBamSectorWarnsWithNothingRewritten)
{
    const struct {
        int track;
        int sector;
        std::string reason;
    } cases[] = {
        {18, 0, "returns to a sector already visited"},
        {41, 1, "names a track above 40"},
        {36, 0, "lies outside the image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.track);
        Bytes image = blank_image();
        set_link(image, 18, 0, c.track, c.sector);
        image[offset_of(18, 0) + FILE_TYPE_OFFSET] = 'A';
        image[offset_of(18, 0) + NAME_OFFSET] = 'A';
        const Walked walked = walk(image, every_a_to_z());
        EXPECT_EQ(walked.warning, link_warning(c.track, c.sector, c.reason));
        EXPECT_EQ(walked.progress, "Updating: ");
        EXPECT_EQ(walked.image, image);
    }
}

TEST(Walk, NoSinkStillRewrites)
{
    Bytes image = formatted_image();
    set_entry(image, 18, 1, 0, PRG, petscii("AB"));
    DiskImage disk = to_disk_image(image);
    EXPECT_EQ(walk_directory(disk, every_a_to_z(), nullptr), "");
    Bytes expected = image;
    set_entry(expected, 18, 1, 0, PRG, petscii("ZB"));
    EXPECT_EQ(to_bytes(disk), expected);
}
