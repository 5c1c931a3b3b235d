#include <gtest/gtest.h>

#include <climits>

#include "front/number.hpp"

TEST(Number, ParsesAsStrtolWithBaseZero)
{
    const struct {
        const char* text;
        long value;
        bool used;
    } cases[] = {
        {"65", 65, true},
        {"0x41", 65, true},
        {"0X41", 65, true},
        {"0xff", 255, true},
        {"010", 8, true},
        {"0101", 65, true},
        {"08", 0, true},  // octal stops at the 8, the 0 was used
        {"0", 0, true},
        {"-0", 0, true},
        {"+7", 7, true},
        {"  42", 42, true},
        {"65abc", 65, true},
        {"12.d64", 12, true},
        {"1541.d64", 1541, true},
        {"-1", -1, true},
        {"-5", -5, true},
        {"256", 256, true},
        {"abc", 0, false},
        {"", 0, false},
        {"-", 0, false},
        {"+", 0, false},
        {"-nice", 0, false},
        {" ", 0, false},
        // A bare hex prefix is no number, as the Windows C library reads it.
        {"0x", 0, false},
        {"0X", 0, false},
        {"0xg", 0, false},
        {"-0x", 0, false},
        {" 0x", 0, false},
        // Only 0x selects another base: newer C libraries would read 0b as binary.
        {"0b1", 0, true},
        {"0B11", 0, true},
        {"-0b1", 0, true},
    };
    for (const auto& c : cases) {
        const ParsedNumber number = parse_number(c.text);
        EXPECT_EQ(number.value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(number.used, c.used) << '"' << c.text << '"';
    }
}

TEST(Number, OutOfRangeSaturatesOnTheRightSide)
{
    const ParsedNumber huge = parse_number("99999999999999999999");
    EXPECT_TRUE(huge.used);
    EXPECT_EQ(huge.value, LONG_MAX);
    const ParsedNumber above_32_bits = parse_number("4294967297");  // 2^32 + 1: 1 if narrowed
    EXPECT_GT(above_32_bits.value, 255);
    const ParsedNumber tiny = parse_number("-99999999999999999999");
    EXPECT_TRUE(tiny.used);
    EXPECT_EQ(tiny.value, LONG_MIN);
    EXPECT_GT(parse_number("0x100000000").value, 255);
}
