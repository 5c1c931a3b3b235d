// The plan of a rewrite: one walk that reads each sector it needs once, through the byte
// source, and patches that make the rewritten file of the image as it was read.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "front/plan.hpp"
#include "g64_fixtures.hpp"
#include "image/disk_image.hpp"
#include "test_image.hpp"

namespace {

// A file in memory whose every read is counted by the sectors it covers.
struct CountedFile {
    Bytes bytes;
    std::map<std::size_t, int> reads;  // by sector index (for a container: its 256-byte slices)
    int calls = 0;
};

Result read_counted(const void* file, std::uintmax_t offset, std::uint8_t* bytes,
                    std::size_t length)
{
    auto* counted = static_cast<CountedFile*>(const_cast<void*>(file));
    ++counted->calls;
    for (std::size_t at = offset / SECTOR_SIZE; at * SECTOR_SIZE < offset + length; ++at) {
        ++counted->reads[at];
    }
    std::copy(counted->bytes.begin() + static_cast<std::ptrdiff_t>(offset),
              counted->bytes.begin() + static_cast<std::ptrdiff_t>(offset + length), bytes);
    return std::nullopt;
}

DiskImage counted_image(CountedFile* file)
{
    const ImageKind* kind =
        detect_image_kind(file->bytes.size(), file->bytes.data(), file->bytes.size());
    EXPECT_NE(kind, nullptr);
    return empty_image(*kind, {read_counted, file, file->bytes.size(), "counted"});
}

RewriteRules to_koala()
{
    RewriteRules rules;
    rules.to_koala = true;
    rules.koala_alt = '^';
    return rules;
}

// FILE1 to FILE10 become GILE1 to GILE10.
RewriteRules f_to_g()
{
    RewriteRules rules;
    rules.replace = true;
    rules.from_code = 'F';
    rules.to_code = 'G';
    return rules;
}

// The plan of -tokoala over the image.
Expected<RewritePlan> plan_to_koala(DiskImage* image)
{
    NameChanges changes;
    changes.rules = to_koala();
    return plan_rewrite(image, changes);
}

// A directory of three sectors: 18/1 and 18/4 on the header's track, 17/0 far from it.
Bytes three_sector_directory(std::size_t size)
{
    Bytes image = formatted_image(size);
    const TrackSector first = first_directory_sector(size);
    const TrackSector header = header_sector(size);
    const int second = first.sector + 3;
    set_link(image, first.track, first.sector, first.track, second);
    set_link(image, first.track, second, header.track - 1, 0);
    set_link(image, header.track - 1, 0, 0, 255);
    set_entry(image, first.track, first.sector, 0, PRG, petscii("^PIC"));
    set_entry(image, first.track, second, 3, PRG, petscii("^TWO"));
    set_entry(image, header.track - 1, 0, 7, PRG, petscii("FAR"));
    return image;
}

}  // namespace

TEST(Plan, ReadsEachSectorItNeedsOnceAndTheHeaderTrackInOneRead)
{
    for (const std::size_t size : {D64_SIZE, D64_40_ERRORS_SIZE, D71_SIZE, D81_SIZE}) {
        CountedFile file;
        file.bytes = three_sector_directory(size);
        DiskImage image = counted_image(&file);
        const Expected<RewritePlan> plan = plan_to_koala(&image);
        ASSERT_TRUE(plan.ok()) << size;
        for (const auto& [sector, count] : file.reads) EXPECT_EQ(count, 1) << size << " " << sector;
        // The header's track, each BAM sector off it, and the chain's one sector off it.
        const ImageKind& kind = *image.kind;
        int off_track = 1;
        for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
            off_track += kind.bam_sectors[i].track != kind.header.track ? 1 : 0;
        }
        for (std::size_t i = 0; i < kind.free_count_runs; ++i) {
            off_track += kind.free_counts[i].sector.track != kind.header.track ? 1 : 0;
        }
        EXPECT_EQ(file.calls, 1 + off_track) << size;
        EXPECT_EQ(plan->names_changed, 2u) << size;
        EXPECT_EQ(plan->directory.entries.size(), 3u) << size;
    }
}

TEST(Plan, ContainerIsReadOnceAndOnlyItsWalkedSectorsDecoded)
{
    CountedFile file;
    file.bytes = shared_twin().g64;
    DiskImage image = counted_image(&file);
    const Expected<RewritePlan> plan = plan_to_koala(&image);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(file.calls, 1);
    EXPECT_EQ(image.sectors.size(), image.gcr.sectors.size());
    EXPECT_LE(image.sectors.size(), plan->directory.sector_offsets.size() + 1);
}

// The patches laid over the file read give what the rules make of its directory, and touch
// no byte outside the sectors the rules wrote into.
TEST(Plan, PatchesMakeTheRewrittenFileAndNothingElse)
{
    for (const std::size_t size : {D64_SIZE, D71_ERRORS_SIZE, D81_SIZE}) {
        CountedFile file;
        file.bytes = three_sector_directory(size);
        DiskImage image = counted_image(&file);
        const Expected<RewritePlan> plan = plan_to_koala(&image);
        ASSERT_TRUE(plan.ok());
        Bytes expected = file.bytes;
        const TrackSector first = first_directory_sector(size);
        expected[offset_in(size, first.track, first.sector) + 5] = 0x81;
        expected[offset_in(size, first.track, first.sector + 3) + 3 * 32 + 5] = 0x81;
        Bytes patched = file.bytes;
        apply_patches(plan->patches, &patched);
        EXPECT_EQ(patched, expected) << size;
        EXPECT_EQ(plan->patches.size(), 2u) << size;
    }
}

// Imported names that do not fit the directory change nothing, the rules included.
TEST(Plan, RefusedNamesChangeNothing)
{
    CountedFile file;
    file.bytes = three_sector_directory(D64_SIZE);
    DiskImage image = counted_image(&file);
    NamesText names;
    names.names.resize(2);
    NameChanges changes;
    changes.rules = to_koala();
    changes.imported = &names;
    const Expected<RewritePlan> plan = plan_rewrite(&image, changes);
    ASSERT_TRUE(plan.ok());
    ASSERT_TRUE(plan->names_refused.has_value());
    EXPECT_EQ(plan->names_refused->problem, TextProblem::too_few_names);
    EXPECT_EQ(plan->names_changed, 0u);
    EXPECT_TRUE(plan->patches.empty());
    EXPECT_EQ(plan->writes, (std::vector<unsigned>{0, 0, 0}));
}

// A directory whose chain runs 18/3, 18/1, 18/2 (and the like on the other kinds), every
// sector of it renamed: the patches come in the file's order, the three sectors one patch.
TEST(Plan, PatchesThatMeetAreOneInTheFilesOrder)
{
    for (const std::size_t size : {D64_SIZE, D71_SIZE, D81_SIZE}) {
        CountedFile file;
        file.bytes = formatted_image(size);
        const TrackSector first = first_directory_sector(size);
        const int track = first.track;
        const int s = first.sector;
        set_link(file.bytes, track, 0, track, s + 2);
        set_link(file.bytes, track, s + 2, track, s);
        set_link(file.bytes, track, s, track, s + 1);
        set_link(file.bytes, track, s + 1, 0, 255);
        for (int sector = s; sector < s + 3; ++sector) {
            set_entry(file.bytes, track, sector, 0, PRG, petscii("^PIC"));
        }
        DiskImage image = counted_image(&file);
        const Expected<RewritePlan> plan = plan_to_koala(&image);
        ASSERT_TRUE(plan.ok()) << size;
        ASSERT_EQ(plan->patches.size(), 1u) << size;
        EXPECT_EQ(plan->patches[0].offset, offset_in(size, track, s)) << size;
        EXPECT_EQ(plan->patches[0].bytes.size(), 3 * SECTOR_SIZE) << size;
        Bytes expected = file.bytes;
        for (int sector = s; sector < s + 3; ++sector) {
            expected[offset_in(size, track, sector) + 5] = 0x81;
        }
        Bytes patched = file.bytes;
        apply_patches(plan->patches, &patched);
        EXPECT_EQ(patched, expected) << size;
    }
}

// The twin's changed data blocks lie within 4 KiB of each other on track 18: one patch, the
// bytes between them as they were; laid over the file, the rewritten file.
TEST(Plan, ContainerChangesLessThan4KiBApartAreOnePatch)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    NameChanges changes;
    changes.rules = f_to_g();
    DiskImage image = memory_image(shared_twin().g64);
    const Expected<RewritePlan> plan = plan_rewrite(&image, changes);
    ASSERT_TRUE(plan.ok());
    ASSERT_FALSE(plan->unwritable);
    ASSERT_EQ(plan->patches.size(), 1u);
    Bytes patched = shared_twin().g64;
    apply_patches(plan->patches, &patched);
    EXPECT_EQ(patched, image_bytes(image));
    // Both blocks of the directory and what lies between them, no more.
    const FilePatch& patch = plan->patches[0];
    EXPECT_NE(patch.bytes.front(), shared_twin().g64[patch.offset]);
    EXPECT_NE(patch.bytes.back(), shared_twin().g64[patch.offset + patch.bytes.size() - 1]);
    EXPECT_GT(patch.bytes.size(), 2 * SECTOR_SIZE);
}

// A plan for a listing changes the names as a run's plan does but encodes nothing.
TEST(Plan, NamesPlanEncodesNothing)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    DiskImage run_image = memory_image(shared_twin().g64);
    DiskImage list_image = memory_image(shared_twin().g64);
    NameChanges changes;
    changes.rules = f_to_g();
    const Expected<RewritePlan> run = plan_rewrite(&run_image, changes);
    const Expected<RewritePlan> list = plan_names(&list_image, changes);
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->after, run->after);
    EXPECT_EQ(list->before, run->before);
    EXPECT_EQ(list->writes, run->writes);
    EXPECT_TRUE(list->patches.empty());
    EXPECT_FALSE(list_image.gcr.encoded);
    EXPECT_TRUE(list_image.gcr.rewritten.empty());
    EXPECT_NE(list->after, list->before);
    EXPECT_TRUE(run_image.gcr.encoded);
    EXPECT_FALSE(run->patches.empty());
}
