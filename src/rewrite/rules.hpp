// The rules that rewrite the 16-byte name of one directory entry. Names stay raw PETSCII
// bytes; progress marks ("." per byte written) go to an optional text sink.
#pragma once

#include <cstdint>
#include <string>

#include "image/dir_entry.hpp"

// Opens the name of a file in Koala format; a listing shows it as a reversed spade.
constexpr std::uint8_t KOALA_MARK = 0x81;
// The readable stand-in for the mark when none is given: the "^" position.
constexpr std::uint8_t DEFAULT_KOALA_ALT = 0x5E;
constexpr int CODE_UNSET = -1;

struct RewriteRules {
    bool to_koala = false;
    bool from_koala = false;
    std::uint8_t koala_alt = DEFAULT_KOALA_ALT;
    bool nice = false;
    int from_code = CODE_UNSET;  // 0 to 255 when given
    int to_code = CODE_UNSET;
    bool replace = false;  // on when "-from" or "-to" was given
    bool only_first = false;
};

// Exchanges the line graphics that the lower-case set shows as B and C for the line codes
// that look the same in both sets; appends "." to *progress for each exchanged code.
std::uint8_t nice_map(std::uint8_t code, std::string* progress);

// Applies the Koala step to position 0, then the nice map and the replacement to each name
// position (only position 0 under only_first, with one "Onlyfirst go on...!" line per entry).
void rewrite_entry(DirEntry entry, const RewriteRules& rules, std::string* progress);
