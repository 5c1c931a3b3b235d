// Entry lines with their fields, and the directory an import with -entries leaves: random
// directories exported and imported unchanged come back byte for byte, removals clear only
// what a scratch clears, and the refusals change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "front/entries.hpp"
#include "front/plan.hpp"
#include "image/dir_entry.hpp"
#include "image/header.hpp"
#include "g64_fixtures.hpp"
#include "test_image.hpp"

namespace {

NamesText read_text(const std::string& text)
{
    NamesText names;
    const std::optional<TextError> error = text_to_names(text, CharacterSet::upper, &names);
    EXPECT_FALSE(error) << text;
    return names;
}

// The text of an image as -export writes it, with or without -entries.
std::string export_text(const Bytes& bytes, bool entries, CharacterSet set)
{
    DiskImage image = memory_image(bytes);
    Expected<RewritePlan> plan = plan_names(&image, NameChanges{});
    EXPECT_TRUE(plan.ok());
    return planned_names_text(image, *plan, set, entries);
}

// The image an import of the text gives, or none when it is refused.
std::optional<Bytes> import_text(const Bytes& bytes, const std::string& text, bool entries,
                                 CharacterSet set = CharacterSet::upper)
{
    NamesText names;
    EXPECT_FALSE(text_to_names(text, set, &names)) << text;
    DiskImage image = memory_image(bytes);
    NameChanges changes;
    changes.imported = &names;
    changes.entries = entries;
    Expected<RewritePlan> plan = plan_rewrite(&image, changes);
    EXPECT_TRUE(plan.ok());
    if (plan->names_refused || plan->unwritable) return std::nullopt;
    Bytes out = bytes;
    apply_patches(plan->patches, &out);
    return out;
}

// Noise everywhere, and on the header's track a chain of random sectors holding random entries
// (random types, flags, names, blocks and other bytes; some slots empty).
Bytes random_directory(std::size_t size, std::mt19937* random)
{
    Bytes image(size);
    for (std::uint8_t& byte : image) byte = static_cast<std::uint8_t>((*random)());
    const ImageKind& kind = kind_of(size);
    const int track = kind.header.track;
    std::vector<int> free;
    for (int s = 0; s < sectors_on_track(kind, track); ++s) {
        bool bam = s == kind.header.sector;
        for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
            bam = bam || (kind.bam_sectors[i].track == track && kind.bam_sectors[i].sector == s);
        }
        if (!bam) free.push_back(s);
    }
    std::shuffle(free.begin(), free.end(), *random);
    const std::size_t sectors = 1 + (*random)() % 4;
    int previous = kind.header.sector;
    for (std::size_t i = 0; i < sectors; ++i) {
        set_link(image, track, previous, track, free[i]);
        previous = free[i];
        const std::size_t at = offset_in(size, track, free[i]);
        for (std::size_t slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
            if ((*random)() % 4 == 0) image[at + slot * ENTRY_SIZE + FILE_TYPE_OFFSET] = 0;
            else if (image[at + slot * ENTRY_SIZE + FILE_TYPE_OFFSET] == 0) {
                image[at + slot * ENTRY_SIZE + FILE_TYPE_OFFSET] = 0x80;
            }
        }
    }
    set_link(image, track, previous, 0, 0xFF);
    return image;
}

}  // namespace

TEST(EntryLines, ReadEveryFieldTheListingShows)
{
    const struct {
        const char* line;
        LineAction action;
        bool has_blocks;
        unsigned blocks;
        bool has_type;
        std::uint8_t type;
        bool closed;
        bool locked;
        std::size_t name_column;
    } cases[] = {
        {"12 \"PIC SUNSET\" PRG", LineAction::keep, true, 12, true, 2, true, false, 4},
        {"0 \"A\" DEL", LineAction::keep, true, 0, true, 0, true, false, 3},
        {"1 \"LOADER\" PRG<", LineAction::keep, true, 1, true, 2, true, true, 3},
        {"3 \"LOG\" *SEQ", LineAction::keep, true, 3, true, 1, false, false, 3},
        {"65535 \"X\" *type=7<", LineAction::keep, true, 65535, true, 7, false, true, 7},
        {"\"ONLY\"", LineAction::keep, false, 0, false, 0, true, false, 1},
        {"\"T\"  USR ", LineAction::keep, false, 0, true, 3, true, false, 1},
        {"  +5 \"NEW\"", LineAction::add, true, 5, false, 0, true, false, 6},
        {"+\"NEW\" DEL", LineAction::add, false, 0, true, 0, true, false, 2},
        {"- 0 \"OLD\" DEL", LineAction::remove, true, 0, true, 0, true, false, 5},
        {"0 \"P\" CBM", LineAction::keep, true, 0, true, 5, true, false, 3},
        {"0 \"R\" REL", LineAction::keep, true, 0, true, 4, true, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const NamesText names = read_text(c.line);
        ASSERT_EQ(names.lines.size(), 1u);
        const EntryLine& line = names.lines[0];
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.has_blocks, c.has_blocks);
        if (c.has_blocks) {
            EXPECT_EQ(line.fields.blocks, c.blocks);
        }
        EXPECT_EQ(line.has_type, c.has_type);
        if (c.has_type) {
            EXPECT_EQ(line.fields.type, c.type);
            EXPECT_EQ(line.fields.closed, c.closed);
            EXPECT_EQ(line.fields.locked, c.locked);
        }
        EXPECT_EQ(line.name_place.column, c.name_column);
        EXPECT_EQ(names.names.size(), c.action == LineAction::keep ? 1u : 0u);
    }
}

TEST(EntryLines, RefusedWithWhereAndWhy)
{
    const struct {
        const char* text;
        std::size_t column;
        TextProblem problem;
    } cases[] = {
        {"65536 \"X\"", 1, TextProblem::too_many_blocks},
        {"12\"X\"", 1, TextProblem::unknown_line},
        {"12 X", 1, TextProblem::unknown_line},
        {"+", 1, TextProblem::unknown_line},
        {"\"X\" PRG PRG", 5, TextProblem::text_after_quote},
        {"\"X\" type=8", 5, TextProblem::text_after_quote},
        {"\"X\" prg", 5, TextProblem::text_after_quote},
        {"\"X\" <PRG", 5, TextProblem::text_after_quote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        NamesText names;
        const std::optional<TextError> error = text_to_names(c.text, CharacterSet::upper, &names);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->place.line, 1u);
        EXPECT_EQ(error->place.column, c.column);
        EXPECT_EQ(error->problem, c.problem);
    }
}

// Export and import unchanged give the image back byte for byte, with and without -entries, in
// both sets, on every kind that takes new directory sectors and on a G64.
TEST(Entries, RandomDirectoriesComeBackByteForByte)
{
    std::mt19937 random(1541);
    for (const std::size_t size : {D64_SIZE, D64_40_ERRORS_SIZE, D71_SIZE, D81_SIZE}) {
        for (int round = 0; round < 25; ++round) {
            const Bytes image = random_directory(size, &random);
            for (const bool entries : {false, true}) {
                for (const CharacterSet set : {CharacterSet::upper, CharacterSet::lower}) {
                    SCOPED_TRACE(std::to_string(size) + " round " + std::to_string(round));
                    const std::string text = export_text(image, entries, set);
                    const std::optional<Bytes> back = import_text(image, text, entries, set);
                    ASSERT_TRUE(back) << text;
                    EXPECT_TRUE(*back == image) << text;
                    // The text with fields imported without -entries changes nothing either.
                    if (entries) {
                        const std::optional<Bytes> names = import_text(image, text, false, set);
                        ASSERT_TRUE(names);
                        EXPECT_TRUE(*names == image);
                    }
                }
            }
        }
    }
}

// A removed DEL has its type byte cleared and nothing else; the sector it leaves empty at the
// end of the chain stays linked.
TEST(Entries, RemovalClearsTheTypeByteAndKeepsTheSector)
{
    Bytes image = formatted_image();
    set_link(image, 18, 1, 18, 4);
    set_link(image, 18, 4, 0, 0xFF);
    set_entry(image, 18, 1, 0, PRG, petscii("ONE"));
    set_entry(image, 18, 4, 0, 0x80, petscii("GONE"));
    image[offset_of(18, 4) + BLOCK_COUNT_OFFSET] = 3;
    Bytes expected = image;
    expected[offset_of(18, 4) + FILE_TYPE_OFFSET] = 0;
    const std::optional<Bytes> removed = import_text(image, "\"ONE\"\n-3 \"GONE\"\n", true);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed == expected);
    // A removed entry that is not a DEL starting on track 0 is refused.
    set_entry(image, 18, 4, 0, 0x80, petscii("GONE"));
    image[offset_of(18, 4) + START_TRACK_OFFSET] = 17;
    EXPECT_FALSE(import_text(image, "\"ONE\"\n-\"GONE\"\n", true));
}

// A G64's directory track is decoded a sector at a time: a new directory sector is refused,
// while the entries of its sectors still move.
TEST(Entries, G64TakesNoNewSectorButItsEntriesMove)
{
    Bytes d64 = formatted_image();
    for (int slot = 0; slot < 8; ++slot) {
        set_entry(d64, 18, 1, slot, PRG, petscii("F" + std::to_string(slot)));
    }
    const Bytes g64 = g64_of(d64);
    DiskImage image = memory_image(g64);
    NamesText names = read_text("+\"NEW\"\n\"F0\"\n\"F1\"\n\"F2\"\n\"F3\"\n\"F4\"\n\"F5\"\n\"F6\"\n\"F7\"\n");
    NameChanges changes;
    changes.imported = &names;
    changes.entries = true;
    Expected<RewritePlan> plan = plan_rewrite(&image, changes);
    ASSERT_TRUE(plan.ok());
    ASSERT_TRUE(plan->names_refused);
    EXPECT_EQ(plan->names_refused->problem, TextProblem::no_new_sector);
    EXPECT_EQ(plan->names_refused->place.line, 1u);
    const std::optional<Bytes> moved =
        import_text(g64, "\"F7\"\n\"F0\"\n\"F1\"\n\"F2\"\n\"F3\"\n\"F4\"\n\"F5\"\n\"F6\"\n", true);
    ASSERT_TRUE(moved);
    DiskImage after = memory_image(*moved);
    const Directory directory = directory_of(after);
    ASSERT_EQ(directory.entries.size(), 8u);
    EXPECT_EQ(entry_name(after, directory.entries[0])[1], '7');
}

namespace {

// A random directory whose directory track is free in the BAM but for the header, the BAM and
// the chain's sectors, with a count that says so.
Bytes random_directory_with_room(std::size_t size, std::mt19937* random)
{
    Bytes image = random_directory(size, random);
    DiskImage disk = memory_image(image);
    const Directory directory = directory_of(disk);
    const ImageKind& kind = kind_of(size);
    const FreeCountRun& run = kind.free_counts[0];
    const std::size_t count = sector_offset(kind, run.sector) + run.offset +
                              run.stride * static_cast<std::size_t>(kind.header.track -
                                                                    run.first_track);
    const std::size_t bitmap_bytes = run.stride - 1;
    for (std::size_t i = 0; i < bitmap_bytes; ++i) image[count + 1 + i] = 0;
    int free = 0;
    for (int s = 0; s < sectors_on_track(kind, kind.header.track); ++s) {
        const std::size_t index =
            sector_offset(kind, {kind.header.track, static_cast<std::uint8_t>(s)}) / SECTOR_SIZE;
        bool used = index == sector_offset(kind, kind.header) / SECTOR_SIZE;
        for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
            used = used || index == sector_offset(kind, kind.bam_sectors[i]) / SECTOR_SIZE;
        }
        for (const std::size_t offset : directory.sector_offsets) {
            used = used || offset / SECTOR_SIZE == index;
        }
        if (used) continue;
        image[count + 1 + static_cast<std::size_t>(s) / 8] |=
            static_cast<std::uint8_t>(1u << (s % 8));
        ++free;
    }
    image[count] = static_cast<std::uint8_t>(free);
    return image;
}

}  // namespace

// New DEL lines at random places of a random directory: the walk finds every line's entry in
// the text's order, each new one a closed DEL at 0/0 with the line's blocks; BLOCKS FREE stays;
// the image exported and imported again is the same image.
TEST(Entries, RandomNewLinesTakeTheirPlacesAndSectors)
{
    std::mt19937 random(1571);
    for (const std::size_t size : {D64_SIZE, D71_SIZE, D81_SIZE}) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::to_string(size) + " round " + std::to_string(round));
            const Bytes image = random_directory_with_room(size, &random);
            const std::string text = export_text(image, true, CharacterSet::upper);
            std::vector<std::string> lines;
            std::size_t start = text.find('\n') + 1;  // after the header line
            while (start < text.size()) {
                const std::size_t end = text.find('\n', start);
                lines.push_back(text.substr(start, end - start));
                start = end + 1;
            }
            const std::size_t added = random() % 40;
            std::vector<std::string> edited = lines;
            for (std::size_t i = 0; i < added; ++i) {
                const std::size_t at = random() % (edited.size() + 1);
                edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(at),
                              "+" + std::to_string(i) + " \"ART " + std::to_string(i) + "\"");
            }
            std::string edited_text;
            for (const std::string& line : edited) edited_text += line + "\n";
            const std::optional<Bytes> made = import_text(image, edited_text, true);
            ASSERT_TRUE(made) << edited_text;
            EXPECT_EQ(header_of(*made).blocks_free, header_of(image).blocks_free);
            DiskImage after = memory_image(*made);
            const Directory directory = directory_of(after);
            EXPECT_TRUE(!directory.stopped);
            EXPECT_EQ(export_text(*made, true, CharacterSet::upper),
                      text.substr(0, text.find('\n') + 1) + [&] {
                          std::string expected;
                          for (const std::string& line : edited) {
                              expected += line[0] == '+' ? line.substr(1) + " DEL\n" : line + "\n";
                          }
                          return expected;
                      }());
            for (const DirEntry& entry : directory.entries) {
                const std::uint8_t* slot =
                    loaded_sector(after, entry.offset / SECTOR_SIZE) + entry.offset % SECTOR_SIZE;
                if (slot[NAME_OFFSET] == 'A' && slot[NAME_OFFSET + 1] == 'R' &&
                    slot[NAME_OFFSET + 3] == ' ') {
                    EXPECT_EQ(slot[FILE_TYPE_OFFSET], 0x80);
                    EXPECT_EQ(entry.start_track, 0);
                }
            }
            const std::optional<Bytes> again =
                import_text(*made, export_text(*made, true, CharacterSet::upper), true);
            ASSERT_TRUE(again);
            EXPECT_TRUE(*again == *made);
        }
    }
}
