// How each PETSCII code shows inside the quotes of a C64 directory listing, in the
// upper-case/graphics character set and in the lower-case set, as Unicode code points.
#pragma once

#include <cstddef>

struct PetsciiGlyph {
    char32_t upper;  // the upper-case/graphics set
    char32_t lower;  // the lower-case set
    bool reverse;    // a control code, which shows as a reversed character
};

constexpr std::size_t PETSCII_CODE_COUNT = 256;

// Indexed by the code; generated from a table by tools/petscii_glyphs.py.
extern const PetsciiGlyph PETSCII_GLYPHS[PETSCII_CODE_COUNT];
