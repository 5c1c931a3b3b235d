// The C64's screen as a picture: every row LIST wrote, scrolled-off rows included, each cell
// the 8x8 glyph of its set in the colours of the model, as PNG or as SVG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "front/c64_screen.hpp"

constexpr std::uint8_t COLOUR_FRAME = COLOUR_LIGHT_BLUE;  // the border, as the C64 starts
constexpr long MOST_PICTURE_SCALE = 16;
constexpr long MOST_PICTURE_BORDER = 256;

struct PictureSettings {
    std::size_t scale = 1;   // each C64 pixel as scale x scale pixels
    std::size_t border = 0;  // the frame around the screen, in pixels of the picture
    bool both = false;       // both sets side by side, upper-case/graphics first; else the
                             // set the screen ends in
};

// The picture's pixels as palette indices (C64_PALETTE), row by row from the top.
struct PicturePixels {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Each screen 8x40xscale by 8xrowsxscale, plus twice the border; with both sets, two such
// framed screens side by side.
PicturePixels draw_picture(const C64Screen& screen, const PictureSettings& settings);

std::string render_picture_png(const C64Screen& screen, const PictureSettings& settings);

// Runs of pixels as rectangles, one path per colour, over the background; each row's text,
// in the set drawn, in a layer that is not painted but can be selected and searched.
std::string render_picture_svg(const C64Screen& screen, const PictureSettings& settings);
