// The table-driven G64 decoder held to the bit-at-a-time reference (gcr_reference.cpp): the
// same block starts on random tracks and on every track of the fixtures, and the same
// sectors, copies, checksums and refusals where tracks are damaged at random.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "g64_fixtures.hpp"
#include "gcr_reference.hpp"
#include "image/disk_image.hpp"
#include "test_image.hpp"

namespace {

// A track of length bytes made mostly of what a disk holds: runs of one bits long enough for
// a sync or just too short, GCR of random bytes at any bit, and noise.
Bytes random_track(std::mt19937* random, std::size_t length)
{
    Bytes track(length, 0);
    std::size_t bit = 0;
    const auto put = [&](bool one) {
        if (bit >= 8 * length) return;
        if (one) {
            track[bit / 8] = static_cast<std::uint8_t>(track[bit / 8] | (0x80 >> (bit % 8)));
        }
        ++bit;
    };
    std::uniform_int_distribution<int> what(0, 3);
    while (bit < 8 * length) {
        switch (what(*random)) {
        case 0: {
            const int ones = std::uniform_int_distribution<int>(8, 12)(*random);
            for (int i = 0; i < ones; ++i) put(true);
            put(false);
            break;
        }
        case 1:
        case 2: {
            // 01010 and 01011: the codes of 0 and 1, as in a header or data block.
            const unsigned code = std::uniform_int_distribution<unsigned>(0, 1023)(*random);
            for (int i = 9; i >= 0; --i) put(((code >> i) & 1) != 0);
            break;
        }
        default:
            put(std::uniform_int_distribution<int>(0, 1)(*random) != 0);
        }
    }
    return track;
}

std::uint32_t little_endian(const Bytes& bytes, std::size_t at, std::size_t length)
{
    std::uint32_t value = 0;
    for (std::size_t i = length; i > 0; --i) value = (value << 8) | bytes[at + i - 1];
    return value;
}

// Each track the file's table names that lies whole within it: its first byte and length.
struct TrackSpan {
    std::size_t start;
    std::size_t length;
};

std::vector<TrackSpan> tracks_of(const Bytes& g64)
{
    std::vector<TrackSpan> tracks;
    if (g64.size() < 12) return tracks;
    const std::size_t entries = g64[9];
    for (std::size_t entry = 0; entry < entries && 12 + 4 * entry + 4 <= g64.size(); ++entry) {
        const std::size_t offset = little_endian(g64, 12 + 4 * entry, 4);
        if (offset == 0 || offset + 2 > g64.size()) continue;
        const std::size_t length = little_endian(g64, offset, 2);
        if (offset + 2 + length > g64.size()) continue;
        tracks.push_back({offset + 2, length});
    }
    return tracks;
}

void expect_same_starts(const std::uint8_t* data, std::size_t length)
{
    EXPECT_EQ(gcr_block_starts(data, 8 * length), reference_block_starts(data, 8 * length))
        << length << " bytes";
}

// The fast decoder, through a scan shared by every sector as a run shares it, and the
// reference agree on the sector at: the same refusal or the same sector.
void expect_same_sector(const Bytes& g64, GcrScan* scan, TrackSector at)
{
    const ImageKind& kind = *memory_image(g64).kind;
    GcrSector fast;
    GcrSector reference;
    const Result fast_failed = decode_gcr_sector(g64, kind, at, scan, &fast);
    const Result reference_failed = reference_decode_gcr_sector(g64, kind, at, &reference);
    SCOPED_TRACE(std::to_string(at.track) + "/" + std::to_string(at.sector));
    ASSERT_EQ(static_cast<bool>(fast_failed), static_cast<bool>(reference_failed));
    if (fast_failed) {
        EXPECT_EQ(fast_failed->reason, reference_failed->reason);
        EXPECT_EQ(fast_failed->step, reference_failed->step);
        EXPECT_EQ(fast_failed->track, reference_failed->track);
        EXPECT_EQ(fast_failed->sector, reference_failed->sector);
        EXPECT_EQ(fast_failed->number, reference_failed->number);
        return;
    }
    EXPECT_EQ(fast.bytes, reference.bytes);
    EXPECT_EQ(fast.stored_checksum, reference.stored_checksum);
    EXPECT_EQ(fast.rewritable, reference.rewritable);
    ASSERT_EQ(fast.copies.size(), reference.copies.size());
    for (std::size_t i = 0; i < fast.copies.size(); ++i) {
        EXPECT_EQ(fast.copies[i].track_start, reference.copies[i].track_start);
        EXPECT_EQ(fast.copies[i].track_bits, reference.copies[i].track_bits);
        EXPECT_EQ(fast.copies[i].data_bit, reference.copies[i].data_bit);
    }
}

void expect_same_track_18(const Bytes& g64)
{
    GcrScan scan;
    for (std::uint8_t sector = 0; sector < 20; ++sector) {
        expect_same_sector(g64, &scan, {18, sector});
    }
}

// Every fixture, the damaged ones too.
std::vector<Bytes> fixtures()
{
    const Bytes& g64 = shared_twin().g64;
    std::vector<Bytes> all;
    for (const G64Edit& edit : KEPT_EDITS) all.push_back(edit.apply(g64));
    for (Bytes (*damage)(const Bytes&) :
         {protected_18_10, bad_gcr_18_1, missing_18_1, differing_copies_18_1, half_track_18,
          cut_in_track_18, track_19_over_18, sync_after_checksum_18_1}) {
        all.push_back(damage(g64));
    }
    return all;
}

}  // namespace

TEST(GcrReference, RandomTracksHaveTheSameBlockStarts)
{
    std::mt19937 random(26);
    for (std::size_t length = 0; length < 40; ++length) {
        for (int round = 0; round < 50; ++round) {
            const Bytes track = random_track(&random, length);
            expect_same_starts(track.data(), length);
        }
    }
    for (const std::uint8_t fill : {0x00, 0xFF, 0x7F, 0xFE, 0x55}) {
        for (std::size_t length = 1; length < 4; ++length) {
            const Bytes track(length, fill);
            expect_same_starts(track.data(), length);
        }
    }
    for (int round = 0; round < 200; ++round) {
        const Bytes track = random_track(&random, 7692);
        expect_same_starts(track.data(), track.size());
    }
}

TEST(GcrReference, EveryTrackOfTheFixturesHasTheSameBlockStarts)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    for (const Bytes& g64 : fixtures()) {
        for (const TrackSpan& track : tracks_of(g64)) {
            expect_same_starts(g64.data() + track.start, track.length);
        }
    }
}

TEST(GcrReference, EverySectorOfTheTwinAndTrack18OfEachFixtureDecodeTheSame)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    const Bytes& g64 = shared_twin().g64;
    const ImageKind& kind = *memory_image(g64).kind;
    GcrScan scan;
    for (std::size_t index = 0; index < static_cast<std::size_t>(kind.sector_count); ++index) {
        expect_same_sector(g64, &scan, sector_at(kind, index));
    }
    for (const Bytes& fixture : fixtures()) expect_same_track_18(fixture);
}

// Track 18 of the twin with random bits flipped, runs of ones laid in and blocks turned round:
// syncs made and lost, headers and data damaged, copies moved.
TEST(GcrReference, RandomlyDamagedTrack18DecodesTheSame)
{
    ASSERT_FALSE(shared_twin().g64.empty());
    const Bytes& g64 = shared_twin().g64;
    const std::size_t offset = little_endian(g64, 12 + 4 * 34, 4);
    const TrackSpan track18 = {offset + 2, little_endian(g64, offset, 2)};
    std::mt19937 random(18);
    std::uniform_int_distribution<std::size_t> bit_in(0, 8 * track18.length - 1);
    for (int round = 0; round < 60; ++round) {
        Bytes damaged = g64;
        const int flips = std::uniform_int_distribution<int>(1, 40)(random);
        for (int i = 0; i < flips; ++i) {
            const std::size_t bit = bit_in(random);
            damaged[track18.start + bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
        if (round % 3 == 0) {
            // A run of ones somewhere: a sync where there was none, or a longer one.
            const std::size_t at = bit_in(random) / 8;
            const std::size_t run = std::uniform_int_distribution<std::size_t>(1, 3)(random);
            for (std::size_t i = 0; i < run && at + i < track18.length; ++i) {
                damaged[track18.start + at + i] = 0xFF;
            }
        }
        if (round % 4 == 1) {
            // The track turned round by a few bits, so blocks lie off byte boundaries.
            const std::size_t shift = std::uniform_int_distribution<std::size_t>(1, 7)(random);
            Bytes turned(track18.length);
            for (std::size_t bit = 0; bit < 8 * track18.length; ++bit) {
                const std::size_t from = (bit + shift) % (8 * track18.length);
                if ((damaged[track18.start + from / 8] >> (7 - from % 8)) & 1) {
                    turned[bit / 8] =
                        static_cast<std::uint8_t>(turned[bit / 8] | (0x80 >> (bit % 8)));
                }
            }
            std::copy(turned.begin(), turned.end(),
                      damaged.begin() + static_cast<std::ptrdiff_t>(track18.start));
        }
        expect_same_track_18(damaged);
        expect_same_starts(damaged.data() + track18.start, track18.length);
    }
}
