// What the fuzz target reads ahead of an image's bytes: a flags byte that chooses the
// rewriting rules, the Koala alternative, the code to replace and its replacement.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rewrite/rules.hpp"

constexpr std::size_t RULE_BYTES = 4;

constexpr std::uint8_t FLAG_TO_KOALA = 0x01;
constexpr std::uint8_t FLAG_FROM_KOALA = 0x02;
constexpr std::uint8_t FLAG_NICE = 0x04;
constexpr std::uint8_t FLAG_REPLACE = 0x08;  // the command line sets both codes or neither
constexpr std::uint8_t FLAG_ONLY_FIRST = 0x10;
constexpr std::uint8_t FLAG_REVERSE_VIDEO = 0x20;  // how the listing is drawn

// The rules the first RULE_BYTES bytes of an input choose.
inline RewriteRules rules_from(const std::uint8_t* bytes)
{
    RewriteRules rules;
    rules.to_koala = (bytes[0] & FLAG_TO_KOALA) != 0;
    rules.from_koala = (bytes[0] & FLAG_FROM_KOALA) != 0;
    rules.nice = (bytes[0] & FLAG_NICE) != 0;
    rules.only_first = (bytes[0] & FLAG_ONLY_FIRST) != 0;
    rules.koala_alt = bytes[1];
    if ((bytes[0] & FLAG_REPLACE) != 0) {
        rules.replace = true;
        rules.from_code = bytes[2];
        rules.to_code = bytes[3];
    }
    return rules;
}
