#include "front/c64_picture.hpp"

#include "front/c64_glyphs.hpp"
#include "front/listing.hpp"
#include "front/petscii_glyphs.hpp"
#include "front/png.hpp"

namespace {

constexpr std::size_t GLYPH_SIZE = 8;

std::size_t screen_width(const PictureSettings& settings)
{
    return GLYPH_SIZE * SCREEN_COLUMNS * settings.scale + 2 * settings.border;
}

// The set of each screen drawn: 0 upper-case/graphics, 1 lower-case.
std::vector<std::size_t> sets_drawn(const C64Screen& screen, const PictureSettings& settings)
{
    if (settings.both) return {0, 1};
    return {screen.lower_case ? std::size_t{1} : std::size_t{0}};
}

void draw_screen(const C64Screen& screen, const PictureSettings& settings, std::size_t set,
                 std::size_t left, PicturePixels* picture)
{
    const std::size_t scale = settings.scale;
    for (std::size_t row = 0; row < screen.rows.size(); ++row) {
        for (std::size_t column = 0; column < SCREEN_COLUMNS; ++column) {
            const ScreenCell& cell = screen.rows[row][column];
            const C64Glyph& glyph = C64_GLYPHS[set][cell.code];
            const std::uint8_t fore = cell.colour & 0x0F;
            for (std::size_t y = 0; y < GLYPH_SIZE * scale; ++y) {
                const std::uint8_t bits = glyph.rows[y / scale];
                std::uint8_t* out =
                    &picture->pixels[(settings.border + (row * GLYPH_SIZE) * scale + y) *
                                         picture->width +
                                     left + settings.border + column * GLYPH_SIZE * scale];
                for (std::size_t x = 0; x < GLYPH_SIZE * scale; ++x) {
                    out[x] = (bits & 0x80 >> (x / scale)) != 0 ? fore : screen.background;
                }
            }
        }
    }
}

void append_xml_text(std::string* out, char32_t code_point)
{
    switch (code_point) {
    case U'&': out->append("&amp;"); return;
    case U'<': out->append("&lt;"); return;
    case U'>': out->append("&gt;"); return;
    default: append_utf8(out, code_point);
    }
}

std::string hex_colour(std::uint32_t rgb)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string out = "#";
    for (int shift = 20; shift >= 0; shift -= 4) out.push_back(DIGITS[rgb >> shift & 0xF]);
    return out;
}

}  // namespace

PicturePixels draw_picture(const C64Screen& screen, const PictureSettings& settings)
{
    const std::vector<std::size_t> sets = sets_drawn(screen, settings);
    PicturePixels picture;
    picture.width = screen_width(settings) * sets.size();
    picture.height = GLYPH_SIZE * screen.rows.size() * settings.scale + 2 * settings.border;
    picture.pixels.assign(picture.width * picture.height, COLOUR_FRAME);
    for (std::size_t i = 0; i < sets.size(); ++i) {
        draw_screen(screen, settings, sets[i], i * screen_width(settings), &picture);
    }
    return picture;
}

std::string render_picture_png(const C64Screen& screen, const PictureSettings& settings)
{
    const PicturePixels picture = draw_picture(screen, settings);
    const std::vector<std::uint32_t> palette(std::begin(C64_PALETTE), std::end(C64_PALETTE));
    return encode_png(picture.width, picture.height, palette, picture.pixels);
}

std::string render_picture_svg(const C64Screen& screen, const PictureSettings& settings)
{
    const PicturePixels picture = draw_picture(screen, settings);
    const std::vector<std::size_t> sets = sets_drawn(screen, settings);
    const std::string width = std::to_string(picture.width);
    const std::string height = std::to_string(picture.height);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width +
                      "\" height=\"" + height + "\" viewBox=\"0 0 " + width + " " + height +
                      "\" shape-rendering=\"crispEdges\">\n";
    out += "<rect width=\"" + width + "\" height=\"" + height + "\" fill=\"" +
           hex_colour(C64_PALETTE[COLOUR_FRAME]) + "\"/>\n";
    const std::size_t inner_width = GLYPH_SIZE * SCREEN_COLUMNS * settings.scale;
    const std::size_t inner_height = GLYPH_SIZE * screen.rows.size() * settings.scale;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        out += "<rect x=\"" + std::to_string(i * screen_width(settings) + settings.border) +
               "\" y=\"" + std::to_string(settings.border) + "\" width=\"" +
               std::to_string(inner_width) + "\" height=\"" + std::to_string(inner_height) +
               "\" fill=\"" + hex_colour(C64_PALETTE[screen.background]) + "\"/>\n";
    }
    // Each colour but the background's: its runs within each pixel row, the rows of a run that
    // a scale repeats drawn once as one taller rectangle.
    const std::size_t scale = settings.scale;
    for (std::uint8_t colour = 0; colour < PALETTE_SIZE; ++colour) {
        if (colour == screen.background) continue;
        std::string path;
        for (std::size_t i = 0; i < sets.size(); ++i) {
            const std::size_t left = i * screen_width(settings) + settings.border;
            for (std::size_t y = 0; y < inner_height; y += scale) {
                const std::uint8_t* row =
                    &picture.pixels[(settings.border + y) * picture.width + left];
                std::size_t x = 0;
                while (x < inner_width) {
                    if (row[x] != colour) {
                        x += scale;
                        continue;
                    }
                    std::size_t end = x;
                    while (end < inner_width && row[end] == colour) end += scale;
                    path += "M" + std::to_string(left + x) + " " +
                            std::to_string(settings.border + y) + "h" + std::to_string(end - x) +
                            "v" + std::to_string(scale) + "h-" + std::to_string(end - x) + "z";
                    x = end;
                }
            }
        }
        if (path.empty()) continue;
        out += "<path fill=\"" + hex_colour(C64_PALETTE[colour]) + "\" d=\"" + path + "\"/>\n";
    }
    // The text: one line a row, each cell's character in the set drawn, stretched to the
    // row's width so that a selection covers the cells it copies.
    const std::size_t cell = GLYPH_SIZE * scale;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const std::size_t left = i * screen_width(settings) + settings.border;
        out += "<g fill-opacity=\"0\" font-family=\"monospace\" font-size=\"" +
               std::to_string(cell) + "\" xml:space=\"preserve\">\n";
        for (std::size_t row = 0; row < screen.rows.size(); ++row) {
            out += "<text x=\"" + std::to_string(left) + "\" y=\"" +
                   std::to_string(settings.border + (row + 1) * cell) + "\" textLength=\"" +
                   std::to_string(inner_width) + "\" lengthAdjust=\"spacingAndGlyphs\">";
            for (const ScreenCell& c : screen.rows[row]) {
                const PetsciiGlyph& glyph = PETSCII_GLYPHS[screen_code_petscii(c.code)];
                append_xml_text(&out, sets[i] == 1 ? glyph.lower : glyph.upper);
            }
            out += "</text>\n";
        }
        out += "</g>\n";
    }
    out += "</svg>\n";
    return out;
}
