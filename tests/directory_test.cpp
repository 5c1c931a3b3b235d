#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_texts.hpp"
#include "image/dir_entry.hpp"
#include "image/directory.hpp"
#include "front/names.hpp"
#include "front/texts.hpp"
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

const std::string HIT = "." + expected_only_first_line();
const std::string MISS = expected_only_first_line();

struct Walked {
    Bytes image;
    std::string progress;
    std::string warning;
};

Walked walk(const Bytes& before, const RewriteRules& rules)
{
    DiskImage image = to_disk_image(before);
    Walked walked;
    const Directory directory = directory_of(image);
    walked.progress = progress_text(rewrite_directory(&image, directory, rules), rules.only_first);
    if (directory.stopped) walked.warning = link_warning(*image.kind, *directory.stopped);
    walked.image = to_bytes(image);
    return walked;
}

// The image as it should be after A -> Z on the first byte of the named slots.
Bytes with_first_byte(Bytes image, const std::vector<std::vector<int>>& slots, std::uint8_t value)
{
    for (const auto& s : slots) {
        image.at(offset_in(image.size(), s[0], s[1]) + static_cast<std::size_t>(s[2]) * ENTRY_SIZE +
                 NAME_OFFSET) = value;
    }
    return image;
}

}  // namespace

TEST(Directory, BamLinkOfTrackZeroVisitsNothing)
{
    Bytes image = blank_image();
    set_link(image, 18, 0, 0, 1);
    set_entry(image, 18, 1, 0, PRG, petscii("AAA"));  // would be the first sector
    const Walked walked = walk(image, every_a_to_z());
    EXPECT_EQ(walked.progress, expected_progress());
    EXPECT_EQ(walked.warning, "");
    EXPECT_EQ(walked.image, image);
    DiskImage disk = to_disk_image(image);
    EXPECT_TRUE(directory_of(disk).sector_offsets.empty());
}

TEST(Directory, TwoSectorChainInChainOrderSlotsFirstToEighth)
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
    EXPECT_EQ(walked.progress, expected_progress() + HIT + MISS + MISS + HIT);
    EXPECT_EQ(walked.warning, "");
    EXPECT_EQ(walked.image, with_first_byte(image, {{18, 1, 0}, {18, 4, 3}}, 'Z'));

    DiskImage disk = to_disk_image(image);
    const Directory directory = directory_of(disk);
    EXPECT_EQ(directory.sector_offsets, (std::vector<std::size_t>{91392 + 256, 91392 + 4 * 256}));
    std::vector<std::size_t> entry_offsets;
    for (const DirEntry& entry : directory.entries) entry_offsets.push_back(entry.offset);
    EXPECT_EQ(entry_offsets, (std::vector<std::size_t>{91392 + 256, 91392 + 256 + 7 * 32,
                                                       91392 + 4 * 256, 91392 + 4 * 256 + 3 * 32}));
}

TEST(Directory, EmptySlotsKeepTheirNames)
{
    Bytes image = formatted_image();
    set_entry(image, 18, 1, 0, 0x00, petscii("AAAA"));  // scratched, name left behind
    set_entry(image, 18, 1, 1, PRG, petscii("AAAA"));
    set_entry(image, 18, 1, 2, 0x00, petscii("ABBA"));
    // An empty slot's other bytes may hold anything; only byte 2 decides.
    image[offset_of(18, 1) + 2 * ENTRY_SIZE + 3] = 0x11;

    const Walked walked = walk(image, every_a_to_z());
    EXPECT_EQ(walked.progress, expected_progress("...."));
    Bytes expected = image;
    set_entry(expected, 18, 1, 1, PRG, petscii("ZZZZ"));
    EXPECT_EQ(walked.image, expected);
}

// Directory sectors past track 35, on the second side of a D71 (track 53 but its BAM sector
// 53/0 included) and on a D81's directory track after its BAM sectors are followed; on a D80
// and a D82, reached from the header through the BAM sectors, on both of a D82's sides and on
// the BAM's track 38 beside them.
TEST(Directory, ChainsOnEveryKindReachWhereTheImageHoldsThem)
{
    const struct {
        const char* what;
        std::size_t size;
        std::vector<std::vector<int>> chain;  // after the first directory sector
    } cases[] = {
        {"40 tracks", D64_40_SIZE, {{40, 16}, {36, 0}}},
        {"40 tracks with error bytes", D64_40_ERRORS_SIZE, {{40, 16}}},
        {"42 tracks", D64_42_SIZE, {{42, 16}, {41, 3}}},
        {"D71 side two", D71_SIZE, {{53, 1}, {53, 18}, {70, 16}, {36, 20}}},
        {"D81", D81_SIZE, {{40, 39}, {80, 39}, {1, 0}}},
        {"D81 with error bytes", D81_ERRORS_SIZE, {{40, 4}}},
        {"D80", D80_SIZE, {{39, 28}, {77, 22}, {38, 1}, {1, 0}}},
        {"D80 with error bytes", D80_ERRORS_SIZE, {{39, 2}, {53, 26}}},
        {"D82 side two", D82_SIZE, {{116, 28}, {154, 22}, {78, 0}, {38, 10}}},
        {"D82 with error bytes", D82_ERRORS_SIZE, {{117, 26}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = formatted_image(c.size);
        const TrackSector first = first_directory_sector(c.size);
        std::vector<std::vector<int>> slots = {{first.track, first.sector, 0}};
        std::vector<int> previous = {first.track, first.sector};
        set_entry(image, first.track, first.sector, 0, PRG, petscii("A"));
        for (const std::vector<int>& next : c.chain) {
            set_link(image, previous[0], previous[1], next[0], next[1]);
            set_link(image, next[0], next[1], 0, 0xFF);
            set_entry(image, next[0], next[1], 7, PRG, petscii("A"));
            slots.push_back({next[0], next[1], 7});
            previous = next;
        }
        std::string progress = expected_progress();
        for (std::size_t i = 0; i < slots.size(); ++i) progress += HIT;

        const Walked walked = walk(image, first_a_to_z());
        EXPECT_EQ(walked.warning, "");
        EXPECT_EQ(walked.progress, progress);
        EXPECT_EQ(walked.image, with_first_byte(image, slots, 'Z'));
    }
}

// Every bad link ends the walk with one warning naming it; what came before stays rewritten,
// and no byte of a sector the link names is read or written.
TEST(Directory, GuardedLinksStopWithAWarning)
{
    const std::string ABOVE_40 = link_above(40);
    const struct {
        const char* what;
        std::size_t size;
        int track;
        int sector;
        std::string reason;
    } cases[] = {
        {"track above 40", D64_SIZE, 41, 0, ABOVE_40},
        {"track 255", D64_SIZE, 255, 255, ABOVE_40},
        {"track 36 of a 35-track image", D64_SIZE, 36, 0, LINK_OUTSIDE},
        {"track 40 of a 35-track image with error bytes", D64_ERRORS_SIZE, 40, 0, LINK_OUTSIDE},
        {"track 36 where the error bytes lie", D64_ERRORS_SIZE, 36, 2, LINK_OUTSIDE},
        {"sector 19 of track 18", D64_SIZE, 18, 19, LINK_NO_SECTOR},
        {"sector 30 of track 18", D64_SIZE, 18, 30, LINK_NO_SECTOR},
        {"sector 17 of track 35", D64_SIZE, 35, 17, LINK_NO_SECTOR},
        {"sector 255 of track 1", D64_SIZE, 1, 255, LINK_NO_SECTOR},
        {"sector 17 of track 40", D64_40_SIZE, 40, 17, LINK_NO_SECTOR},
        {"track 41 of a 40-track image", D64_40_SIZE, 41, 0, ABOVE_40},
        {"track 37 of a 36-track image", 256 * 700, 37, 0, LINK_OUTSIDE},
        {"track 43 of a 42-track image", D64_42_SIZE, 43, 0, link_above(42)},
        {"loop back to the first sector", D64_SIZE, 18, 1, LINK_VISITED},
        {"loop back to itself", D64_SIZE, 19, 0, LINK_VISITED},
        {"link back to the BAM sector", D64_SIZE, 18, 0, LINK_VISITED},
        {"D71 side two's BAM sector", D71_SIZE, 53, 0, LINK_VISITED},
        {"D71 track 71", D71_SIZE, 71, 0, link_above(70)},
        {"D71 sector 21 of track 36", D71_SIZE, 36, 21, LINK_NO_SECTOR},
        {"D81 track 81", D81_SIZE, 81, 0, link_above(80)},
        {"D81 sector 40 of track 40", D81_SIZE, 40, 40, LINK_NO_SECTOR},
        {"D81 header sector", D81_SIZE, 40, 0, LINK_VISITED},
        {"D81 first BAM sector", D81_SIZE, 40, 1, LINK_VISITED},
        {"D81 second BAM sector", D81_ERRORS_SIZE, 40, 2, LINK_VISITED},
        {"D81 loop", D81_SIZE, 40, 3, LINK_VISITED},
        {"D80 track 78", D80_SIZE, 78, 0, link_above(77)},
        {"D80 sector 29 of track 39", D80_SIZE, 39, 29, LINK_NO_SECTOR},
        {"D80 sector 23 of track 77", D80_ERRORS_SIZE, 77, 23, LINK_NO_SECTOR},
        {"D80 header sector", D80_SIZE, 39, 0, LINK_VISITED},
        {"D80 back through the BAM", D80_SIZE, 38, 0, LINK_VISITED},
        {"D80 second BAM sector", D80_SIZE, 38, 3, LINK_VISITED},
        {"D82 track 155", D82_SIZE, 155, 0, link_above(154)},
        {"D82 fourth BAM sector", D82_ERRORS_SIZE, 38, 9, LINK_VISITED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = formatted_image(c.size);
        const TrackSector header = header_sector(c.size);
        const TrackSector first = first_directory_sector(c.size);
        // A header sector as a formatted disk has it: byte 2 is the DOS version 'A', and
        // its bytes would be read as a used entry's name if it were walked.
        const std::size_t header_at = offset_in(c.size, header.track, header.sector);
        for (std::size_t i = 2; i < ENTRY_SIZE; ++i) image[header_at + i] = 'A';
        const std::vector<int> second = {first.track, first.sector + 3};
        const std::vector<int> third = {first.track + 1, 0};
        set_link(image, first.track, first.sector, second[0], second[1]);
        set_link(image, second[0], second[1], third[0], third[1]);
        set_link(image, third[0], third[1], c.track, c.sector);
        set_entry(image, first.track, first.sector, 0, PRG, petscii("AONE"));
        set_entry(image, second[0], second[1], 0, PRG, petscii("ATWO"));
        set_entry(image, third[0], third[1], 0, PRG, petscii("ATHREE"));
        // What a followed link would reach: names after the sectors, where error bytes are,
        // and in 19/11, which a sector count's overflow would take 18/30 for.
        const std::size_t sectors_end =
            static_cast<std::size_t>(kind_of(c.size).sector_count) * 256;
        for (std::size_t at = sectors_end; at < c.size; ++at) image[at] = 'A';
        set_entry(image, third[0], 11, 0, PRG, petscii("AFOUR"));

        const Walked walked = walk(image, first_a_to_z());
        EXPECT_EQ(walked.warning, expected_link_warning(c.track, c.sector, c.reason));
        EXPECT_EQ(walked.progress, expected_progress() + HIT + HIT + HIT);
        const std::vector<std::vector<int>> slots = {
            {first.track, first.sector, 0}, {second[0], second[1], 0}, {third[0], third[1], 0}};
        EXPECT_EQ(walked.image, with_first_byte(image, slots, 'Z'));
    }
}

TEST(Directory, BadLinkInTheBamSectorWarnsWithNothingRewritten)
{
    const struct {
        int track;
        int sector;
        std::string reason;
    } cases[] = {
        {18, 0, LINK_VISITED},
        {41, 1, link_above(40)},
        {36, 0, LINK_OUTSIDE},
        {18, 19, LINK_NO_SECTOR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.track);
        Bytes image = blank_image();
        set_link(image, 18, 0, c.track, c.sector);
        image[offset_of(18, 0) + FILE_TYPE_OFFSET] = 'A';
        image[offset_of(18, 0) + NAME_OFFSET] = 'A';
        const Walked walked = walk(image, every_a_to_z());
        EXPECT_EQ(walked.warning, expected_link_warning(c.track, c.sector, c.reason));
        EXPECT_EQ(walked.progress, expected_progress());
        EXPECT_EQ(walked.image, image);
    }
}
