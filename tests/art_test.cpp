#include <gtest/gtest.h>

#include <vector>

#include "front/art.hpp"

namespace {

constexpr std::size_t CELLS = 1000;

// The name a one-cell area at the screen's corner gives, or none where the cell is refused.
std::optional<std::uint8_t> cell_code(std::uint8_t screen_code)
{
    std::vector<std::uint8_t> dump(CELLS, 0x20);
    dump[0] = screen_code;
    ArtNames names;
    if (screen_art_names(dump, ArtArea{0, 0, 1, 1}, &names)) return std::nullopt;
    return names.names.at(0).at(0);
}

}  // namespace

TEST(Art, EachCellBecomesTheCodeANameShowsThatWayOrIsRefused)
{
    const struct {
        std::uint8_t screen_code;
        int code;  // -1: refused
    } cases[] = {
        {0x00, 0x40}, {0x1F, 0x5F}, {0x20, 0x20}, {0x21, 0x21}, {0x22, -1},  {0x3F, 0x3F},
        {0x40, 0xC0}, {0x5F, 0xDF}, {0x60, 0xE0}, {0x61, 0xA1}, {0x7F, 0xBF}, {0x80, -1},
        {0x81, 0x01}, {0x8C, 0x0C}, {0x8D, -1},   {0x8E, 0x0E}, {0x93, 0x13}, {0x94, -1},
        {0x95, 0x15}, {0x9F, 0x1F}, {0xA0, -1},   {0xA2, -1},   {0xBF, -1},   {0xC0, 0x80},
        {0xCC, 0x8C}, {0xCD, -1},   {0xCE, 0x8E}, {0xDF, 0x9F}, {0xE0, -1},   {0xFF, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.screen_code));
        const std::optional<std::uint8_t> code = cell_code(c.screen_code);
        if (c.code < 0) {
            EXPECT_FALSE(code.has_value());
        } else {
            ASSERT_TRUE(code.has_value());
            EXPECT_EQ(*code, c.code);
        }
    }
}

TEST(Art, AnAreaIsFourNumbersAWidthOfOneToSixteenAndAHeightFromOne)
{
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"0,0,1,1", true},   {"24,3,16,25", true}, {"0,0,16,1", true}, {"0,0,17,1", false},
        {"0,0,0,1", false},  {"0,0,1,0", false},   {"0,0,1", false},   {"0,0,1,1,", false},
        {"0,0,1,1,1", false}, {"a,0,1,1", false},  {" 0,0,1,1", false}, {"0,,1,1", false},
        {"", false},         {"-1,0,1,1", false},  {"99999,0,1,1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_art_area(c.text).has_value(), c.taken);
    }
    const std::optional<ArtArea> area = parse_art_area("24,3,16,25");
    ASSERT_TRUE(area.has_value());
    EXPECT_EQ(area->column, 24u);
    EXPECT_EQ(area->row, 3u);
    EXPECT_EQ(area->width, 16u);
    EXPECT_EQ(area->height, 25u);
}
