// Subdirectories of CMD native partitions (DNP), 1581 partitions, and the walk's guards over
// them. The DNP layout follows Peter Schepers' D2M-DNP.TXT (revision 1.3); the D81's and its
// partitions' follow his D81.TXT and the 1581 manual's chapter on partitions (the "/" command
// and N inside a partition); the images are made by tests/test_image.cpp from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/listing.hpp"
#include "front/names.hpp"
#include "image/directory.hpp"
#include "image/header.hpp"
#include "image/image_reasons.hpp"
#include "test_image.hpp"

namespace {

constexpr int DNP_TRACKS = 4;
constexpr TrackSector ROOT = {1, 1};
constexpr TrackSector ROOT_DIRECTORY = {1, 34};
constexpr TrackSector GAMES = {2, 0};

Bytes nested_dnp() { return sectioned_dnp(); }

std::string name_of(const DiskImage& image, const DirEntry& entry)
{
    const std::uint8_t* name = entry_name(image, entry);
    std::string text;
    for (std::size_t i = 0; i < NAME_LENGTH && name[i] != FILL_BYTE; ++i) {
        text += static_cast<char>(name[i]);
    }
    return text;
}

// Each section as its path and its entries' names: "GAMES/ACTION: SHOOT".
std::vector<std::string> sections_of(const DiskImage& image, const Directory& directory)
{
    std::vector<std::string> shown;
    std::string root = ":";
    for (std::size_t i = 0; i < root_entry_count(directory); ++i) {
        root += " " + name_of(image, directory.entries[i]);
    }
    shown.push_back(root);
    for (const DirectorySection& section : directory.sections) {
        std::string text;
        for (std::size_t level = 0; level < section.path.size(); ++level) {
            if (level > 0) text += "/";
            text += name_of(image, directory.entries[section.path[level]]);
        }
        text += ":";
        for (std::size_t i = 0; i < section.entry_count; ++i) {
            text += " " + name_of(image, directory.entries[section.first_entry + i]);
        }
        shown.push_back(text);
    }
    return shown;
}

void link_entry(Bytes& image, TrackSector sector, int slot, TrackSector to)
{
    const std::size_t at = offset_in(image.size(), sector.track, sector.sector) +
                           static_cast<std::size_t>(slot) * ENTRY_SIZE;
    image[at + START_TRACK_OFFSET] = to.track;
    image[at + START_SECTOR_OFFSET] = to.sector;
}

const std::vector<std::string> NESTED = {": README GAMES TOOLS", "GAMES: ACTION PUZZLE",
                                         "GAMES/ACTION: SHOOT", "TOOLS: COPY"};

struct WalkCase {
    const char* name;
    Bytes image;
    std::vector<std::string> sections;
    std::optional<Reason> stopped;  // none: the walk came to every chain's end
    TrackSector stopped_at;
    std::uintmax_t partition_size = 0;  // walked as a partition of that many bytes; 0: whole
};

std::vector<WalkCase> walk_cases()
{
    std::vector<WalkCase> cases;
    cases.push_back({"nested", nested_dnp(), NESTED, std::nullopt, {}});
    {
        // ACTION holds a DIR entry back to GAMES: a loop, stopped where it closes.
        Bytes image = nested_dnp();
        set_entry(image, 2, 3, 1, NATIVE_DIR, petscii("BACK"));
        link_entry(image, {2, 3}, 1, GAMES);
        std::vector<std::string> sections = NESTED;
        sections[2] += " BACK";
        cases.push_back({"a loop planted", image, sections, ImageReason::already_visited, GAMES});
    }
    {
        // A DIR entry that names the root's header.
        Bytes image = nested_dnp();
        link_entry(image, ROOT_DIRECTORY, 2, ROOT);
        cases.push_back({"a directory that is the root", image,
                         {": README GAMES TOOLS", "GAMES: ACTION PUZZLE", "GAMES/ACTION: SHOOT"},
                         ImageReason::already_visited, ROOT});
    }
    {
        // Past the partition's last track: refused, the rest walked.
        Bytes image = nested_dnp();
        link_entry(image, ROOT_DIRECTORY, 1, {9, 0});
        cases.push_back({"a directory past the last track", image,
                         {": README GAMES TOOLS", "TOOLS: COPY"}, ImageReason::track_above_limit,
                         {9, 0}});
    }
    {
        // A partition that ends after 3/0: TOOLS's header is there, its directory not.
        cases.push_back({"a partial last track", nested_dnp(),
                         {": README GAMES TOOLS", "GAMES: ACTION PUZZLE", "GAMES/ACTION: SHOOT",
                          "TOOLS:"},
                         ImageReason::track_not_in_image, {3, 1}, 2 * 65536 + 256});
    }
    {
        // A subdirectory's own chain looping onto itself.
        Bytes image = nested_dnp();
        set_link(image, 3, 1, 3, 1);
        cases.push_back({"a subdirectory's chain", image, NESTED, ImageReason::already_visited,
                         {3, 1}});
    }
    return cases;
}

TEST(Sections, SubdirectoriesWalkedDepthFirstWithTheirGuards)
{
    for (const WalkCase& c : walk_cases()) {
        SCOPED_TRACE(c.name);
        DiskImage image = memory_image(c.image);
        if (c.partition_size != 0) {
            image = partition_image(*image.kind, {}, 0, c.partition_size);
            image.memory = c.image;
        }
        const Directory directory = directory_of(image);
        EXPECT_EQ(sections_of(image, directory), c.sections);
        ASSERT_EQ(static_cast<bool>(directory.stopped), c.stopped.has_value());
        if (c.stopped) {
            EXPECT_EQ(directory.stopped->reason, *c.stopped);
            EXPECT_EQ(directory.stopped->track, c.stopped_at.track);
            EXPECT_EQ(directory.stopped->sector, c.stopped_at.sector);
        }
    }
}

// A partition of a larger file: its sectors from its offset on, its patches over the file.
TEST(Sections, NativePartitionWithinALargerFile)
{
    const Bytes dnp = nested_dnp();
    Bytes file(3 * 65536 + dnp.size(), 0xEE);
    std::memcpy(file.data() + 3 * 65536, dnp.data(), dnp.size());
    DiskImage image = partition_image(*native_kind(DNP_TRACKS), {}, 3 * 65536, dnp.size());
    image.memory = file;
    const Directory directory = directory_of(image);
    EXPECT_EQ(sections_of(image, directory), NESTED);
    RewriteRules rules;
    rules.from_code = 'O';
    rules.to_code = '0';
    rules.replace = true;
    rewrite_directory(&image, directory, rules);
    const Bytes written = image_bytes(image);
    ASSERT_EQ(written.size(), file.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < file.size(); ++i) differ += written[i] != file[i] ? 1 : 0;
    // TOOLS and ACTION twice (entry and header), SHOOT, COPY.
    EXPECT_EQ(differ, 2u * 2u + 1u * 2u + 2u + 1u);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 3 * 65536, written.begin()));
}

// One too short for its header and BAM has no directory to walk.
TEST(Sections, APartitionTooShortForItsHeaderIsRefused)
{
    DiskImage image = partition_image(*native_kind(DNP_TRACKS), {}, 0, 2 * SECTOR_SIZE);
    image.memory = nested_dnp();
    const Expected<Directory> walked = read_directory(&image);
    ASSERT_FALSE(walked.ok());
    EXPECT_EQ(walked.failure()->reason, ImageReason::track_not_in_image);
}

TEST(Sections, NativeFreeBlocksCountEveryFreeBit)
{
    // Four tracks of 256 sectors, 1/0 to 1/34 used; then four more for the directories.
    EXPECT_EQ(header_of(formatted_native(DNP_TRACKS, "X", "XY")).blocks_free, 1024u - 35u);
    EXPECT_EQ(header_of(nested_dnp()).blocks_free, 1024u - 35u - 6u);
}

TEST(Sections, NativeKindToldByItsHeaderNotItsSizeAlone)
{
    const Bytes dnp = formatted_native(2, "X", "XY");
    EXPECT_EQ(detect_image_kind(dnp.size(), dnp.data(), NATIVE_HEAD_LENGTH), native_kind(2));
    Bytes no_dos = dnp;
    no_dos[256 + 0x19] = '1';
    no_dos[256 + 0x1A] = 'A';
    EXPECT_EQ(detect_image_kind(no_dos.size(), no_dos.data(), NATIVE_HEAD_LENGTH), nullptr);
    Bytes miscounted = dnp;
    miscounted[512 + 8] = 3;
    EXPECT_EQ(detect_image_kind(miscounted.size(), miscounted.data(), NATIVE_HEAD_LENGTH), nullptr);
    miscounted[512 + 8] = 0;
    EXPECT_EQ(detect_image_kind(miscounted.size(), miscounted.data(), NATIVE_HEAD_LENGTH), nullptr);
    EXPECT_EQ(detect_image_kind(Bytes(65536).size(), Bytes(65536).data(), NATIVE_HEAD_LENGTH),
              nullptr);
}

struct PartitionCase {
    const char* name;
    int first_track;
    int tracks;
    bool walked;
    void (*spoil)(Bytes&) = nullptr;
};

TEST(Sections, A1581PartitionIsWalkedWhereThe1581WouldTakeIt)
{
    const PartitionCase cases[] = {
        {"three tracks after the header's", 41, 3, true},
        {"before the header's track", 10, 5, true},
        {"two tracks", 41, 2, false},
        {"over the header's track", 38, 4, false},
        {"past the last track", 79, 3, false},
        {"not at sector 0", 41, 3, false,
         [](Bytes& image) { image[offset_in(D81_SIZE, 40, 3) + ENTRY_SIZE + START_SECTOR_OFFSET] = 1; }},
        {"a plain reserved area", 41, 3, false,
         [](Bytes& image) {
             std::fill(image.begin() + static_cast<std::ptrdiff_t>(offset_in(D81_SIZE, 41, 0)),
                       image.begin() + static_cast<std::ptrdiff_t>(offset_in(D81_SIZE, 41, 3)), 0);
         }},
        {"a BAM without its complement", 41, 3, false,
         [](Bytes& image) { image[offset_in(D81_SIZE, 41, 2) + 3] = 0; }},
    };
    for (const PartitionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = formatted_1581("DISK", "81");
        set_entry(bytes, 40, 3, 0, PRG, petscii("FIRST"));
        if (c.first_track + c.tracks - 1 <= 80) {
            add_1581_partition(bytes, {40, 3}, 1, "PART", c.first_track, c.tracks);
            set_entry(bytes, c.first_track, 3, 0, PRG, petscii("INSIDE"));
        } else {
            set_entry(bytes, 40, 3, 1, PARTITION_CBM, petscii("PART"));
            bytes[offset_in(D81_SIZE, 40, 3) + ENTRY_SIZE + START_TRACK_OFFSET] =
                static_cast<std::uint8_t>(c.first_track);
            bytes[offset_in(D81_SIZE, 40, 3) + ENTRY_SIZE + BLOCK_COUNT_OFFSET] = 120;
        }
        if (c.spoil != nullptr) c.spoil(bytes);
        DiskImage image = memory_image(bytes);
        const Directory directory = directory_of(image);
        EXPECT_FALSE(directory.stopped);
        if (c.walked) {
            EXPECT_EQ(sections_of(image, directory),
                      (std::vector<std::string>{": FIRST PART", "PART: INSIDE"}));
            ASSERT_EQ(directory.sections.size(), 1u);
            EXPECT_TRUE(directory.sections[0].partition);
            EXPECT_EQ(directory.sections[0].blocks_free, 40u * (c.tracks - 1));
        } else {
            EXPECT_EQ(sections_of(image, directory), (std::vector<std::string>{": FIRST PART"}));
        }
    }
}

// Partitions nest: one inside another is walked, and one that names its holder's start again
// is the loop guard's.
TEST(Sections, NestedPartitionsAndTheirLoop)
{
    Bytes bytes = formatted_1581("DISK", "81");
    add_1581_partition(bytes, {40, 3}, 0, "OUTER", 41, 20);
    add_1581_partition(bytes, {41, 3}, 0, "INNER", 50, 5);
    set_entry(bytes, 50, 3, 0, PRG, petscii("DEEP"));
    DiskImage image = memory_image(bytes);
    EXPECT_EQ(sections_of(image, directory_of(image)),
              (std::vector<std::string>{": OUTER", "OUTER: INNER", "OUTER/INNER: DEEP"}));
    // INNER's directory names INNER again, as a partition of its own.
    set_entry(bytes, 50, 3, 1, PARTITION_CBM, petscii("AGAIN"));
    const std::size_t again = offset_in(D81_SIZE, 50, 3) + ENTRY_SIZE;
    bytes[again + START_TRACK_OFFSET] = 50;
    bytes[again + BLOCK_COUNT_OFFSET] = 200;
    DiskImage looped = memory_image(bytes);
    const Directory directory = directory_of(looped);
    EXPECT_EQ(sections_of(looped, directory),
              (std::vector<std::string>{": OUTER", "OUTER: INNER", "OUTER/INNER: DEEP AGAIN"}));
    ASSERT_TRUE(directory.stopped);
    EXPECT_EQ(directory.stopped->reason, ImageReason::already_visited);
    EXPECT_EQ(directory.stopped->track, 50);
    EXPECT_EQ(directory.stopped->sector, 0);
    // One that reaches past its holder is no partition of it.
    bytes[again + START_TRACK_OFFSET] = 52;
    DiskImage beyond = memory_image(bytes);
    const Directory walked = directory_of(beyond);
    EXPECT_FALSE(walked.stopped);
    EXPECT_EQ(walked.sections.size(), 2u);
}

std::string listing_text(const Bytes& bytes, const RewriteRules& rules)
{
    DiskImage image = memory_image(bytes);
    const Directory directory = directory_of(image);
    const std::vector<NameBytes> before = directory_names(image, directory);
    rewrite_directory(&image, directory, rules);
    std::string text;
    for (std::size_t i = 0; i < listing_line_count(directory); ++i) {
        render_line(listing_line(image, directory, before, i), false, &text);
    }
    return text;
}

TEST(Sections, ListingShowsEachSectionUnderItsPath)
{
    RewriteRules rules;
    rules.from_code = 'A';
    rules.to_code = 'Z';
    rules.replace = true;
    EXPECT_EQ(listing_text(nested_dnp(), rules),
              "  0 \"CMD DISK        \" CD 1H        0 \"cmd disk        \" cd 1h\n"
              "> 0    \"REZDME\"           PRG       0    \"rezdme\"           prg\n"
              "> 2    \"GZMES\"            DIR       2    \"gzmes\"            dir\n"
              "  2    \"TOOLS\"            DIR       2    \"tools\"            dir\n"
              "  983 BLOCKS FREE.                  983 blocks free.\n"
              "  //GZMES/                          //gzmes/\n"
              "> 0 \"GZMES           \" CD 1H        0 \"gzmes           \" cd 1h\n"
              "> 2    \"ZCTION\"           DIR       2    \"zction\"           dir\n"
              "  0    \"PUZZLE\"           PRG       0    \"puzzle\"           prg\n"
              "  983 BLOCKS FREE.                  983 blocks free.\n"
              "  //GZMES/ZCTION/                   //gzmes/zction/\n"
              "> 0 \"ZCTION          \" CD 1H        0 \"zction          \" cd 1h\n"
              "  0    \"SHOOT\"            PRG       0    \"shoot\"            prg\n"
              "  983 BLOCKS FREE.                  983 blocks free.\n"
              "  //TOOLS/                          //tools/\n"
              "  0 \"TOOLS           \" CD 1H        0 \"tools           \" cd 1h\n"
              "  0    \"COPY\"             PRG       0    \"copy\"             prg\n"
              "  983 BLOCKS FREE.                  983 blocks free.\n");
}

}  // namespace
