// G64 images read and rewritten in memory: what the GCR tracks decode to, held to the D64
// that cc1541 writes of the same disk, and the rewritten file held bit for bit to cc1541's
// G64 of the rewritten D64.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/names.hpp"
#include "g64_fixtures.hpp"
#include "image/gcr.hpp"
#include "image/image_reasons.hpp"
#include "test_image.hpp"

namespace {

Bytes sector_bytes(const Bytes& d64, std::size_t index)
{
    return Bytes(d64.begin() + static_cast<std::ptrdiff_t>(index * SECTOR_SIZE),
                 d64.begin() + static_cast<std::ptrdiff_t>((index + 1) * SECTOR_SIZE));
}

// Decodes the sectors from first to end one by one and compares each with the D64's.
void expect_sectors_of_twin(const Bytes& g64, std::size_t first, std::size_t end)
{
    DiskImage image = memory_image(g64);
    ASSERT_NE(image.kind->signature, nullptr);
    for (std::size_t index = first; index < end; ++index) {
        const Result failed = load_sectors(&image, index, 1);
        ASSERT_FALSE(failed) << index;
        const std::uint8_t* bytes = loaded_sector(image, index);
        ASSERT_EQ(Bytes(bytes, bytes + SECTOR_SIZE), sector_bytes(shared_twin().d64, index))
            << index;
    }
}

RewriteRules koala_and_nice()
{
    RewriteRules rules;
    rules.to_koala = true;
    rules.from_koala = true;
    rules.nice = true;
    return rules;
}

RewriteRules f_to_g()
{
    RewriteRules rules;
    rules.replace = true;
    rules.from_code = 'F';
    rules.to_code = 'G';
    return rules;
}

// The rules run on an image in memory, its changes encoded as a run encodes them.
Bytes rewritten(const Bytes& bytes, const RewriteRules& rules, Result* failed = nullptr)
{
    DiskImage image = memory_image(bytes);
    const Directory directory = directory_of(image);
    rewrite_directory(&image, directory, rules);
    const Result encoded = encode_changes(&image);
    if (failed != nullptr) *failed = encoded;
    return to_bytes(image);
}

}  // namespace

TEST(Gcr, TheWholeDiskDecodesToItsD64Twin)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    const std::size_t sectors = shared_twin().d64.size() / SECTOR_SIZE;
    expect_sectors_of_twin(shared_twin().g64, 0, sectors);
    expect_sectors_of_twin(eighty_four_entries(shared_twin().g64), 0, sectors);
}

TEST(Gcr, EachEditOfTrack18DecodesToTheTwinsSectors)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    const std::size_t first = sector_offset(kind_of(D64_SIZE), {18, 0}) / SECTOR_SIZE;
    for (const G64Edit& edit : KEPT_EDITS) {
        SCOPED_TRACE(edit.name);
        if (!edit.track_18_whole) continue;
        expect_sectors_of_twin(edit.apply(shared_twin().g64), first, first + 19);
    }
}

// The header counts the tracks; a count past either end of the D64 kinds takes the nearest.
TEST(Gcr, TrackCountIsTheHeaders)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    EXPECT_EQ(memory_image(shared_twin().g64).kind->track_count, 35);
    EXPECT_EQ(memory_image(eighty_four_entries(shared_twin().g64)).kind->track_count, 42);
    EXPECT_STREQ(memory_image(shared_twin().g64).kind->family, "G64");
    EXPECT_STREQ(memory_image(shared_twin().g64).kind->extension, ".g64");
}

// Each edit made alike to cc1541's G64 of the rewritten D64 is what the rewrite must give, bit
// for bit: only the data blocks of the changed sectors differ from the source.
TEST(Gcr, RewriteIsCc1541sG64OfTheRewrittenTwin)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    for (const RewriteRules& rules : {koala_and_nice(), f_to_g()}) {
        const Bytes d64_after = rewritten(shared_twin().d64, rules);
        ASSERT_NE(d64_after, shared_twin().d64);
        const Bytes g64_after = cc1541_g64_of(d64_after);
        for (const G64Edit& edit : KEPT_EDITS) {
            SCOPED_TRACE(edit.name);
            Result failed;
            const Bytes result = rewritten(edit.apply(shared_twin().g64), rules, &failed);
            EXPECT_FALSE(failed);
            EXPECT_EQ(difference(result, edit.apply(g64_after)), "");
            DiskImage again = memory_image(result);
            const Directory directory = directory_of(again);
            for (const std::size_t offset : directory.sector_offsets) {
                const std::uint8_t* bytes = loaded_sector(again, offset / SECTOR_SIZE);
                EXPECT_EQ(Bytes(bytes, bytes + SECTOR_SIZE),
                          sector_bytes(d64_after, offset / SECTOR_SIZE));
            }
        }
    }
}

TEST(Gcr, DamagedDirectoriesAreRefusedWithTheirReason)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    const struct {
        const char* name;
        Bytes (*apply)(const Bytes& g64);
        Reason reason;
        unsigned track;
        unsigned sector;
    } cases[] = {
        {"bad GCR", bad_gcr_18_1, ImageReason::bad_gcr, 18, 1},
        {"no header", missing_18_1, ImageReason::sector_missing, 18, 1},
        {"copies differ", differing_copies_18_1, ImageReason::copies_differ, 18, 1},
        {"half-track only", half_track_18, ImageReason::half_track_only, 18, 0},
        {"cut short", cut_in_track_18, ImageReason::tables_cut_short, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskImage image = memory_image(c.apply(shared_twin().g64));
        const Expected<Directory> walked = read_directory(&image);
        ASSERT_FALSE(walked.ok());
        const Result& failed = walked.failure();
        EXPECT_EQ(failed->step, Step::decode_tracks);
        EXPECT_EQ(failed->reason, c.reason);
        EXPECT_EQ(failed->track, c.track);
        EXPECT_EQ(failed->sector, c.sector);
    }
}

// The sector a copy protection damaged is bad GCR of its own; the directory never needs it.
TEST(Gcr, ProtectedSectorOutOfTheChainIsBadGcr)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    const Bytes g64 = protected_18_10(shared_twin().g64);
    GcrSector sector;
    const Result failed = decode_gcr_sector(g64, *memory_image(g64).kind, {18, 10}, &sector);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->reason, ImageReason::bad_gcr);
}

// A data block that shares its bytes with another track, or whose rewrite could make or end a
// sync after it, is read but not written.
TEST(Gcr, UnsafeDataBlocksAreReadButNotRewritten)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    for (const auto edit : {track_19_over_18, sync_after_checksum_18_1}) {
        const Bytes source = edit(shared_twin().g64);
        Result failed;
        const Bytes result = rewritten(source, f_to_g(), &failed);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->reason, ImageReason::not_rewritable);
        EXPECT_EQ(failed->track, 18u);
        EXPECT_EQ(failed->sector, 1u);
        EXPECT_EQ(difference(result, source), "");
        RewriteRules none;
        EXPECT_EQ(difference(rewritten(source, none, &failed), source), "");
        EXPECT_FALSE(failed);
    }
}

// The check before saving: a bit changed outside the rewritten data block, or a data block
// that does not decode to the new bytes, fails it.
TEST(Gcr, CheckBeforeSavingFindsAStrayBit)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    const Bytes& before = shared_twin().g64;
    const ImageKind& kind = *memory_image(before).kind;
    GcrSector sector;
    ASSERT_FALSE(decode_gcr_sector(before, kind, {18, 1}, &sector));
    ASSERT_EQ(sector.copies.size(), 1u);
    std::array<std::uint8_t, SECTOR_SIZE> bytes = sector.bytes;
    bytes[5] = 'Q';
    Bytes after = before;
    encode_gcr_sector(&after, sector, bytes.data());
    const std::vector<GcrSector> sectors = {sector};
    EXPECT_TRUE(gcr_rewrite_is_exact(before, after, kind, sectors, {bytes.data()}));
    // The mark's last bit, the first and last bits written, the first bit after them.
    const GcrCopy& copy = sector.copies[0];
    for (const std::size_t into_block : {9u, 10u, 2579u, 2580u}) {
        SCOPED_TRACE(into_block);
        Bytes stray = after;
        const std::size_t bit = copy.data_bit + into_block;
        stray[copy.track_start + bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        EXPECT_FALSE(gcr_rewrite_is_exact(before, stray, kind, sectors, {bytes.data()}));
    }
    std::array<std::uint8_t, SECTOR_SIZE> other = bytes;
    other[6] = 'R';
    EXPECT_FALSE(gcr_rewrite_is_exact(before, after, kind, sectors, {other.data()}));
}

// The fuzz seeds' G64s, laid out as a 1541 formats a disk on 84 entries, decode to their D64.
TEST(Gcr, SeedLayoutDecodesToItsD64)
{
    for (const std::size_t size : {D64_SIZE, D64_40_SIZE}) {
        SCOPED_TRACE(size);
        Bytes d64 = formatted_image(size);
        set_entry(d64, 18, 1, 0, PRG, petscii("SEED"));
        for (std::size_t i = 0; i < size; i += 97) d64[i] ^= static_cast<std::uint8_t>(i);
        DiskImage image = memory_image(g64_of(d64));
        ASSERT_EQ(image.kind->track_count, 42);
        for (std::size_t index = 0; index < size / SECTOR_SIZE; ++index) {
            ASSERT_FALSE(load_sectors(&image, index, 1)) << index;
            const std::uint8_t* bytes = loaded_sector(image, index);
            ASSERT_EQ(Bytes(bytes, bytes + SECTOR_SIZE), sector_bytes(d64, index)) << index;
        }
        // Tracks 41 and 42 of the kind are not stored.
        EXPECT_TRUE(load_sectors(&image, size / SECTOR_SIZE, 1));
    }
}
