// The pictures of the C64's screen: their size, each cell drawn with its set's glyph in the
// model's colours, the frame, both sets side by side, and the SVG's runs and text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/c64_glyphs.hpp"
#include "front/c64_picture.hpp"

namespace {

// A screen of rows rows, each cell's code and colour from its place.
C64Screen varied_screen(std::size_t rows, bool lower_case)
{
    C64Screen screen;
    screen.lower_case = lower_case;
    screen.rows.resize(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t column = 0; column < SCREEN_COLUMNS; ++column) {
            ScreenCell& cell = screen.rows[row][column];
            cell.code = static_cast<std::uint8_t>(row * SCREEN_COLUMNS + column);
            cell.colour = static_cast<std::uint8_t>((row + column) % PALETTE_SIZE);
        }
    }
    return screen;
}

// Every pixel of every cell, against the glyph's bit in the cell's colour or the background.
void expect_cells(const PicturePixels& picture, const C64Screen& screen, std::size_t set,
                  std::size_t left, const PictureSettings& settings)
{
    const std::size_t scale = settings.scale;
    std::size_t wrong = 0;
    for (std::size_t row = 0; row < screen.rows.size(); ++row) {
        for (std::size_t column = 0; column < SCREEN_COLUMNS; ++column) {
            const ScreenCell& cell = screen.rows[row][column];
            for (std::size_t y = 0; y < 8 * scale; ++y) {
                for (std::size_t x = 0; x < 8 * scale; ++x) {
                    const bool set_bit =
                        (C64_GLYPHS[set][cell.code].rows[y / scale] >> (7 - x / scale) & 1) != 0;
                    const std::uint8_t expected = set_bit ? cell.colour : screen.background;
                    const std::size_t at =
                        (settings.border + row * 8 * scale + y) * picture.width + left +
                        settings.border + column * 8 * scale + x;
                    if (picture.pixels[at] != expected) ++wrong;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u) << "set " << set << " scale " << scale << " border " << settings.border;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

// The ROM's reversed characters are the others inverted; the font's glyphs and those drawn by
// hand both stand where the table puts them.
TEST(C64Picture, GlyphTableHoldsBothSetsAndTheirReverses)
{
    for (std::size_t set = 0; set < C64_CHARACTER_SETS; ++set) {
        for (std::size_t code = 0; code < 0x80; ++code) {
            for (std::size_t row = 0; row < 8; ++row) {
                EXPECT_EQ(C64_GLYPHS[set][code | 0x80].rows[row],
                          C64_GLYPHS[set][code].rows[row] ^ 0xFF);
            }
        }
    }
    const struct {
        std::size_t set;
        std::uint8_t code;
        std::array<std::uint8_t, 8> rows;
    } glyphs[] = {
        {0, 0x00, {0x3C, 0x66, 0x6E, 0x6E, 0x60, 0x62, 0x3C, 0x00}},  // @, sampled
        {0, 0x01, {0x18, 0x3C, 0x66, 0x7E, 0x66, 0x66, 0x66, 0x00}},  // A
        {1, 0x01, {0x00, 0x00, 0x3C, 0x06, 0x3E, 0x66, 0x3E, 0x00}},  // a
        {0, 0x20, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0, 0x40, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00}},  // drawn by hand
        {0, 0x5B, {0x18, 0x18, 0x18, 0xFF, 0xFF, 0x18, 0x18, 0x18}},  // drawn by hand
        {1, 0x5F, {0xCC, 0x66, 0x33, 0x99, 0xCC, 0x66, 0x33, 0x99}},  // drawn by hand
        {0, 0x51, {0x00, 0x3C, 0x7E, 0x7E, 0x7E, 0x7E, 0x3C, 0x00}},  // the ball
        {0, 0x60, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& glyph : glyphs) {
        EXPECT_EQ(C64_GLYPHS[glyph.set][glyph.code].rows, glyph.rows)
            << glyph.set << " " << int(glyph.code);
    }
}

TEST(C64Picture, EachCellIsItsGlyphInItsColoursInsideTheFrame)
{
    const struct {
        std::size_t rows;
        bool lower_case;
        PictureSettings settings;
        std::size_t width;
        std::size_t height;
    } cases[] = {
        {25, false, {1, 0, false}, 320, 200},
        {25, true, {1, 0, false}, 320, 200},
        {31, false, {2, 0, false}, 640, 496},   // scrolled-off rows kept
        {25, false, {3, 5, false}, 970, 610},
        {25, true, {1, 4, true}, 656, 208},     // two framed screens
    };
    for (const auto& c : cases) {
        const C64Screen screen = varied_screen(c.rows, c.lower_case);
        const PicturePixels picture = draw_picture(screen, c.settings);
        ASSERT_EQ(picture.width, c.width);
        ASSERT_EQ(picture.height, c.height);
        ASSERT_EQ(picture.pixels.size(), c.width * c.height);
        const std::size_t screen_width = c.width / (c.settings.both ? 2 : 1);
        if (c.settings.both) {
            expect_cells(picture, screen, 0, 0, c.settings);
            expect_cells(picture, screen, 1, screen_width, c.settings);
        } else {
            expect_cells(picture, screen, c.lower_case ? 1 : 0, 0, c.settings);
        }
        // The frame: light blue all round.
        std::size_t frame_wrong = 0;
        for (std::size_t y = 0; y < c.height; ++y) {
            for (std::size_t x = 0; x < c.width; ++x) {
                const std::size_t in_screen = x % screen_width;
                const bool frame = y < c.settings.border || y >= c.height - c.settings.border ||
                                   in_screen < c.settings.border ||
                                   in_screen >= screen_width - c.settings.border;
                if (frame && picture.pixels[y * c.width + x] != COLOUR_LIGHT_BLUE) ++frame_wrong;
            }
        }
        EXPECT_EQ(frame_wrong, 0u);
    }
}

TEST(C64Picture, SvgDrawsOnePathAColourAndARowOfTextARow)
{
    C64Screen screen = varied_screen(3, false);
    screen.rows[0][0].code = 0x26;  // &
    screen.rows[0][1].code = 0x3C;  // <
    const std::string svg = render_picture_svg(screen, {2, 3, false});
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
    EXPECT_NE(svg.find("width=\"646\" height=\"54\""), std::string::npos);
    EXPECT_EQ(occurrences(svg, "<path "), PALETTE_SIZE - 1);  // every colour but blue's
    EXPECT_EQ(occurrences(svg, "fill=\"#352879\" d="), 0u);
    EXPECT_EQ(occurrences(svg, "<text "), 3u);
    EXPECT_NE(svg.find(">&amp;&lt;"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST(C64Picture, SameScreenSameBytes)
{
    const C64Screen screen = varied_screen(25, false);
    EXPECT_EQ(render_picture_png(screen, {2, 8, true}), render_picture_png(screen, {2, 8, true}));
    EXPECT_NE(render_picture_png(screen, {1, 0, false}), render_picture_png(screen, {2, 0, false}));
}
