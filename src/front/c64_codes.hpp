// The PETSCII codes that the drive's directory program, BASIC's LIST and the screen editor
// act on: the control codes CHROUT takes, and the bytes LIST and the drive send as text.
#pragma once

#include <cstdint>

constexpr std::uint8_t RETURN = 0x0D;
constexpr std::uint8_t SHIFTED_RETURN = 0x8D;
constexpr std::uint8_t QUOTE = 0x22;
constexpr std::uint8_t BLANK = 0x20;
constexpr std::uint8_t RVS_ON = 0x12;
constexpr std::uint8_t RVS_OFF = 0x92;
constexpr std::uint8_t DEL = 0x14;
constexpr std::uint8_t INST = 0x94;
constexpr std::uint8_t CURSOR_DOWN = 0x11;
constexpr std::uint8_t CURSOR_UP = 0x91;
constexpr std::uint8_t CURSOR_RIGHT = 0x1D;
constexpr std::uint8_t CURSOR_LEFT = 0x9D;
constexpr std::uint8_t HOME = 0x13;
constexpr std::uint8_t CLR = 0x93;
constexpr std::uint8_t LOWER_CASE = 0x0E;
constexpr std::uint8_t UPPER_CASE = 0x8E;
constexpr std::uint8_t CASE_LOCK = 0x08;  // holds the keys' switch, not CHROUT's
constexpr std::uint8_t CASE_UNLOCK = 0x09;
constexpr std::uint8_t PI_CODE = 0xFF;
