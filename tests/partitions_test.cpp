// The partition table of a CMD FD image, read from tables the test image builder lays out as
// Peter Schepers' D2M-DNP.TXT (revision 1.3) describes them: which entries are used, where each
// partition lies, and which are walked, warned about or left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/partitions.hpp"
#include "test_image.hpp"

namespace {

struct Want {
    std::size_t number;
    std::uint8_t type;
    std::uintmax_t offset;
    std::uintmax_t length;
    std::size_t walked_size;  // the kind's file size it is walked as; 0: not walked
    bool odd_size;
    bool outside;
    bool overlaps;
};

std::vector<Partition> partitions_of(std::size_t size, const std::vector<CmdPartition>& table)
{
    const Bytes image = cmd_fd_image(size, table);
    const ImageKind& kind = kind_of(size);
    const std::size_t at = partition_table_offset(kind);
    return read_partitions(kind, image.data() + at, PARTITION_TABLE_SIZE, image.size());
}

}  // namespace

TEST(Partitions, TheTableIsTheNinthSectorOfTrack81)
{
    for (const std::size_t size : {D1M_SIZE, D2M_SIZE, D4M_SIZE}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(partition_table_offset(kind_of(size)), cmd_table_offset(size));
    }
    // 81/8 of a D2M: 80 tracks of 80 sectors and 8 sectors before it.
    EXPECT_EQ(partition_table_offset(kind_of(D2M_SIZE)), 1640448u);
}

TEST(Partitions, EachEntryIsReadWalkedOrWarnedAbout)
{
    const std::uintmax_t block = 512;
    const struct {
        const char* what;
        std::size_t size;
        std::vector<CmdPartition> table;
        std::vector<Want> expected;
    } cases[] = {
        {"one of each kind, end to end",
         D2M_SIZE,
         {{1, 2, "A", 0, 342, {}},
          {2, 3, "B", 342, 684, {}},
          {3, 4, "C", 1026, 1600, {}},
          {4, 1, "D", 2626, 574, {}}},
         {{0, 0xFF, 0, 0, 0, false, false, false},
          {1, 2, 0, 342 * block, D64_SIZE, false, false, false},
          {2, 3, 342 * block, 684 * block, D71_SIZE, false, false, false},
          {3, 4, 1026 * block, 1600 * block, D81_SIZE, false, false, false},
          {4, 1, 2626 * block, 574 * block, 0, false, false, false}}},
        {"empty slots between are passed over",
         D1M_SIZE,
         {{5, 2, "A", 100, 342, {}}, {31, 2, "B", 442, 342, {}}},
         {{0, 0xFF, 0, 0, 0, false, false, false},
          {5, 2, 100 * block, 342 * block, D64_SIZE, false, false, false},
          {31, 2, 442 * block, 342 * block, D64_SIZE, false, false, false}}},
        {"past the partitions' area, into the system track, of no size",
         D1M_SIZE,
         {{1, 2, "A", 1600, 342, {}}, {2, 2, "B", 1500, 342, {}}, {3, 2, "C", 0, 0, {}}},
         {{0, 0xFF, 0, 0, 0, false, false, false},
          {1, 2, 1600 * block, 342 * block, 0, false, true, false},
          {2, 2, 1500 * block, 342 * block, 0, false, true, false},
          {3, 2, 0, 0, 0, true, true, false}}},
        {"two that share a block, neither walked; a third beside them walked",
         D2M_SIZE,
         {{1, 2, "A", 0, 342, {}}, {2, 3, "B", 341, 684, {}}, {3, 2, "C", 1100, 342, {}}},
         {{0, 0xFF, 0, 0, 0, false, false, false},
          {1, 2, 0, 342 * block, 0, false, false, true},
          {2, 3, 341 * block, 684 * block, 0, false, false, true},
          {3, 2, 1100 * block, 342 * block, D64_SIZE, false, false, false}}},
        {"odd sizes: longer walked, shorter not",
         D4M_SIZE,
         {{1, 2, "A", 0, 400, {}}, {2, 4, "B", 400, 1599, {}}},
         {{0, 0xFF, 0, 0, 0, false, false, false},
          {1, 2, 0, 400 * block, D64_SIZE, true, false, false},
          {2, 4, 400 * block, 1599 * block, 0, true, false, false}}},
        {"a type no table row knows is read, not walked",
         D1M_SIZE,
         {{1, 9, "A", 0, 342, {}}},
         {{0, 0xFF, 0, 0, 0, false, false, false},
          {1, 9, 0, 342 * block, 0, false, false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Partition> read = partitions_of(c.size, c.table);
        ASSERT_EQ(read.size(), c.expected.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            SCOPED_TRACE(i);
            const Want& e = c.expected[i];
            EXPECT_EQ(read[i].number, e.number);
            EXPECT_EQ(read[i].type, e.type);
            EXPECT_EQ(read[i].offset, e.offset);
            EXPECT_EQ(read[i].length, e.length);
            EXPECT_EQ(read[i].kind == nullptr ? 0 : read[i].kind->file_size, e.walked_size);
            EXPECT_EQ(read[i].odd_size, e.odd_size);
            EXPECT_EQ(read[i].outside, e.outside);
            EXPECT_EQ(read[i].overlaps, e.overlaps);
            EXPECT_EQ(read[i].entry_offset, cmd_table_offset(c.size) + 32 * e.number);
        }
    }
}

// The name is the entry's 16 bytes from +5, shifted spaces and all; the system partition's
// entry is the first.
TEST(Partitions, NamesAreTheEntriesBytes)
{
    const std::vector<Partition> read = partitions_of(D2M_SIZE, {{7, 2, "GAMES", 0, 342, {}}});
    ASSERT_EQ(read.size(), 2u);
    const Bytes system = {'S', 'Y', 'S', 'T', 'E', 'M', 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0,
                          0xA0, 0xA0, 0xA0, 0xA0};
    EXPECT_EQ(Bytes(read[0].name.begin(), read[0].name.end()), system);
    const Bytes games = {'G', 'A', 'M', 'E', 'S', 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0,
                         0xA0, 0xA0, 0xA0, 0xA0};
    EXPECT_EQ(Bytes(read[1].name.begin(), read[1].name.end()), games);
}

// A native partition is walked as the DNP its header counts, when its size reaches into the
// last of those tracks (a partition may end part way through it); a header without the
// native DOS type, a count of 0 or one past the partition's size leave it listed only.
TEST(Partitions, ANativePartitionIsTheDnpItsHeaderCounts)
{
    constexpr std::uintmax_t TRACK = 65536;
    const Bytes three = formatted_native(3, "NATIVE", "NP");
    Bytes no_type = three;
    no_type[256 + 0x19] = 'X';
    Bytes no_tracks = three;
    no_tracks[512 + 8] = 0;
    const struct {
        const char* what;
        const Bytes* head;
        std::uintmax_t length;
        int tracks;  // of the kind it is walked as; 0: not walked
    } cases[] = {
        {"whole tracks", &three, 3 * TRACK, 3},
        {"a partial last track", &three, 2 * TRACK + 512, 3},
        {"longer than its tracks", &three, 4 * TRACK, 3},
        {"short of its last track", &three, 2 * TRACK, 0},
        {"no native DOS type", &no_type, 3 * TRACK, 0},
        {"no tracks", &no_tracks, 3 * TRACK, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImageKind* kind = native_partition_kind(c.head->data(), NATIVE_HEAD_LENGTH, c.length);
        if (c.tracks == 0) {
            EXPECT_EQ(kind, nullptr);
        } else {
            ASSERT_NE(kind, nullptr);
            EXPECT_EQ(kind, native_kind(c.tracks));
        }
    }
    EXPECT_EQ(native_partition_kind(three.data(), NATIVE_HEAD_LENGTH - 1, 3 * TRACK), nullptr);
}
