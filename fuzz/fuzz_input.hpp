// What the fuzz target reads ahead of an image's bytes: a flags byte that chooses the
// rewriting rules, the Koala alternative, the code to replace and its replacement.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t RULE_BYTES = 4;

constexpr std::uint8_t FLAG_TO_KOALA = 0x01;
constexpr std::uint8_t FLAG_FROM_KOALA = 0x02;
constexpr std::uint8_t FLAG_NICE = 0x04;
constexpr std::uint8_t FLAG_REPLACE = 0x08;  // the command line sets both codes or neither
constexpr std::uint8_t FLAG_ONLY_FIRST = 0x10;
constexpr std::uint8_t FLAG_REVERSE_VIDEO = 0x20;  // how the listing is drawn
