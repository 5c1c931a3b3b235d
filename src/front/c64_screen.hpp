// The C64's screen after LOAD"$",8 and LIST: the program a drive sends for its directory,
// what BASIC's LIST prints of it, and the screen editor's 40x25 screen with its colour RAM
// as CHROUT fills it. Pure: no file, no terminal; every renderer draws from C64Screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/directory.hpp"
#include "image/disk_image.hpp"

constexpr std::size_t SCREEN_COLUMNS = 40;
constexpr std::size_t SCREEN_ROWS = 25;
constexpr std::size_t LOGICAL_LINE_LENGTH = 80;  // two rows linked
constexpr std::uint8_t COLOUR_BLUE = 6;
constexpr std::uint8_t COLOUR_LIGHT_BLUE = 14;
constexpr std::size_t PALETTE_SIZE = 16;

// One screen position: the screen code (bit 7 set: reversed) and its colour RAM nibble.
struct ScreenCell {
    std::uint8_t code = 0x20;
    std::uint8_t colour = COLOUR_LIGHT_BLUE;
};

using ScreenRow = std::array<ScreenCell, SCREEN_COLUMNS>;

struct C64Screen {
    // The rows that scrolled off the top, oldest first, then the 25 visible rows.
    std::vector<ScreenRow> rows;
    std::size_t scrolled_off = 0;
    bool lower_case = false;  // the set the screen ends in
    std::uint8_t background = COLOUR_BLUE;
};

// The screen editor's state between two CHROUT calls.
struct ScreenEditor {
    C64Screen screen;
    std::array<bool, SCREEN_ROWS> continued{};  // the row goes on the logical line above it
    std::size_t row = 0;
    std::size_t column = 0;
    std::uint8_t colour = COLOUR_LIGHT_BLUE;
    bool reverse = false;
    bool quote = false;
    unsigned insert = 0;  // characters still to show as in quote mode after INST
    bool case_locked = false;
};

// The start state: a cleared screen, light blue on blue, the upper-case/graphics set.
ScreenEditor start_screen_editor();

// CHROUT to the screen: one PETSCII code.
void screen_print(ScreenEditor* editor, std::uint8_t code);

// The directory as the image's drive sends it for LOAD"$",8: the BASIC program from its
// first line's link on (no load address), ending in the zero link.
std::vector<std::uint8_t> directory_program(const DiskImage& image, const Directory& directory);

// What LIST sends to CHROUT for a program as LOAD leaves it: the lines relinked, each listed
// after a RETURN with its number, its tokens outside quotes written out as keywords; an
// error's words where the listing ends in one. READY. is not part of it.
std::vector<std::uint8_t> list_program(const std::vector<std::uint8_t>& program);

// The screen after typing LIST on a cleared screen: LIST on row 0, the listing, READY.
C64Screen list_screen(const std::vector<std::uint8_t>& program);

// The PETSCII code whose glyph shows the screen code's character (bit 7 ignored).
std::uint8_t screen_code_petscii(std::uint8_t screen_code);

// The colours as 0xRRGGBB: Pepto's measured PAL palette.
extern const std::uint32_t C64_PALETTE[PALETTE_SIZE];

// Every row as UTF-8 text of 40 glyphs in the set the screen ends in; with colour, each cell
// drawn in 24-bit colour on the background, a reversed cell with the two swapped.
std::string render_screen_text(const C64Screen& screen, bool colour);

// Every row as 40 cells of two bytes: the screen code, then the colour.
std::string render_screen_raw(const C64Screen& screen);
