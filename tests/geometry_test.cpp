#include <gtest/gtest.h>

#include "image/geometry.hpp"

TEST(Geometry, TrackOffsetsMatchTheTellingRows)
{
    const struct {
        int track;
        std::uint32_t offset;
    } rows[] = {{1, 0},          {2, 5376},     {18, 91392},   {19, 96256},
                {25, 125440},    {26, 130048},  {30, 148480},  {31, 153088},
                {32, 157440},    {36, 174848},  {40, 192256}};
    for (const auto& row : rows) {
        EXPECT_EQ(TRACK_OFFSETS[static_cast<std::size_t>(row.track - 1)], row.offset)
            << "track " << row.track;
    }
}

TEST(Geometry, SectorBeyondTheTrackCountAddressesTheSectorsThatFollow)
{
    EXPECT_EQ(sector_offset(18, 19), sector_offset(19, 0));
    EXPECT_EQ(sector_offset(18, 19), 96256u);
    EXPECT_EQ(sector_offset(1, 255), 255u * 256u);
    EXPECT_EQ(sector_offset(40, 255), 192256u + 255u * 256u);
}
