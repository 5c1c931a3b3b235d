// The rules that rewrite the 16 bytes of one file name. Names stay raw PETSCII bytes; the
// rules know nothing of where the name is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::size_t FILE_NAME_LENGTH = 16;

// Opens the name of a file in Koala format; a listing shows it as a reversed spade.
constexpr std::uint8_t KOALA_MARK = 0x81;
// The readable stand-in for the mark when none is given: the "^" position.
constexpr std::uint8_t DEFAULT_KOALA_ALT = 0x5E;
constexpr int CODE_UNSET = -1;

// One code of a code map and the code it becomes.
struct CodePair {
    std::uint8_t from = 0;
    std::uint8_t to = 0;
};

struct RewriteRules {
    bool to_koala = false;
    bool from_koala = false;
    std::uint8_t koala_alt = DEFAULT_KOALA_ALT;
    bool nice = false;
    int from_code = CODE_UNSET;  // 0 to 255 when given
    int to_code = CODE_UNSET;
    bool replace = false;  // on when "-from" or "-to" was given
    bool only_first = false;
    // Codes each replaced by their own code in one step, where the replacement stands: a byte
    // is looked up once, so two pairs can swap codes. Each from code appears at most once.
    std::vector<CodePair> code_map;
};

// Exchanges the line graphics that the lower-case set shows as B and C for the line codes
// that look the same in both sets; every other code is returned as it is.
std::uint8_t nice_map(std::uint8_t code);

// Applies the Koala step to position 0, then the nice map and the replacement (or the code
// map) to each of the FILE_NAME_LENGTH positions (only position 0 under only_first). Returns
// how many times a rule matched and wrote a byte, also when the byte written equals the old one.
unsigned rewrite_name(std::uint8_t* name, const RewriteRules& rules);
