// The glyph table a listing and the names text draw PETSCII codes with, in both character
// sets, and which codes a C64 shows in reverse video.
#include <gtest/gtest.h>

#include "front/petscii_glyphs.hpp"

TEST(PetsciiGlyphs, HoldsBothSetsAndTheReverseFlag)
{
    struct Case {
        std::uint8_t code;
        char32_t upper;
        char32_t lower;
        bool reverse;
    };
    const Case cases[] = {
        {0x41, U'A', U'a', false},     {0xC1, U'\u2660', U'A', false},
        {0x81, U'\u2660', U'A', true}, {0x62, U'\U0001FB72', U'B', false},
        {0x13, U'S', U's', true},      {0xFF, U'\u03C0', U'\U0001FB96', false},
        {0x20, U' ', U' ', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        EXPECT_EQ(PETSCII_GLYPHS[c.code].upper, c.upper);
        EXPECT_EQ(PETSCII_GLYPHS[c.code].lower, c.lower);
        EXPECT_EQ(PETSCII_GLYPHS[c.code].reverse, c.reverse);
    }
}
