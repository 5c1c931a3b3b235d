// One directory entry decoded from its 32 bytes: the file type and its two flags from the type
// byte, where the file starts from the two bytes after it, and the block count from the last
// two bytes, low byte first.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "image/dir_entry.hpp"
#include "test_image.hpp"

namespace {

// A slot of that type byte and block count, every other byte a pattern the decoding must not
// read as either.
std::array<std::uint8_t, 32> slot_of(std::uint8_t type, std::uint8_t low, std::uint8_t high)
{
    std::array<std::uint8_t, 32> slot{};
    for (std::size_t i = 0; i < slot.size(); ++i) slot[i] = static_cast<std::uint8_t>(0x5A + i);
    slot[2] = type;
    slot[30] = low;
    slot[31] = high;
    return slot;
}

}  // namespace

TEST(DirEntry, TypeByteGivesTheTypeAndTheClosedAndLockedFlags)
{
    const struct {
        std::uint8_t type;
        std::size_t size;  // the kind: only a D81 has partitions
        FileType file_type;
        bool closed;
        bool locked;
    } cases[] = {
        {0x80, D64_SIZE, FileType::del, true, false},
        {0x81, D64_SIZE, FileType::seq, true, false},
        {0x82, D64_SIZE, FileType::prg, true, false},
        {0x83, D64_SIZE, FileType::usr, true, false},
        {0x84, D64_SIZE, FileType::rel, true, false},
        {0x85, D64_SIZE, FileType::unknown, true, false},
        {0x85, D71_SIZE, FileType::unknown, true, false},
        {0x85, D81_SIZE, FileType::partition, true, false},
        {0x86, D81_SIZE, FileType::unknown, true, false},
        {0x87, D64_SIZE, FileType::unknown, true, false},
        {0x02, D64_SIZE, FileType::prg, false, false},  // a "splat" file, never closed
        {0xC2, D64_SIZE, FileType::prg, true, true},
        {0x42, D64_SIZE, FileType::prg, false, true},
        {0xC4, D81_SIZE, FileType::rel, true, true},
        // Bits 3 to 5 are not part of the type.
        {0xBA, D64_SIZE, FileType::prg, true, false},
        {0xFD, D81_SIZE, FileType::partition, true, true},
        {0x38, D64_SIZE, FileType::del, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " on " + std::to_string(c.size));
        const auto slot = slot_of(c.type, 0, 0);
        const DirEntry entry = decode_entry(kind_of(c.size), slot.data(), 0);
        EXPECT_EQ(entry.type, c.file_type);
        EXPECT_EQ(entry.closed, c.closed);
        EXPECT_EQ(entry.locked, c.locked);
    }
}

TEST(DirEntry, BlockCountIsLittleEndianAndTheOffsetIsKept)
{
    const struct {
        std::uint8_t low;
        std::uint8_t high;
        unsigned blocks;
    } cases[] = {
        {0, 0, 0}, {1, 0, 1}, {0xFF, 0, 255}, {0, 1, 256}, {0x98, 0x02, 664}, {0xFF, 0xFF, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        const auto slot = slot_of(0x82, c.low, c.high);
        const DirEntry entry = decode_entry(kind_of(D64_SIZE), slot.data(), 0x16520);
        EXPECT_EQ(entry.blocks, c.blocks);
        EXPECT_EQ(entry.offset, 0x16520u);
    }
}

TEST(DirEntry, StartTrackAndSectorFollowTheTypeByte)
{
    const struct {
        std::uint8_t track;
        std::uint8_t sector;
    } cases[] = {{17, 0}, {1, 20}, {0, 0}, {80, 39}, {0xFF, 0xFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.track) + "/" + std::to_string(c.sector));
        auto slot = slot_of(0x82, 1, 0);
        slot[3] = c.track;
        slot[4] = c.sector;
        const DirEntry entry = decode_entry(kind_of(D81_SIZE), slot.data(), 0);
        EXPECT_EQ(entry.start_track, c.track);
        EXPECT_EQ(entry.start_sector, c.sector);
        EXPECT_EQ(entry.blocks, 1u);
    }
}
