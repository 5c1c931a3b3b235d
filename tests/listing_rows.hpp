// Expected lines of a -list listing: the mark, the upper-case column padded to its width in
// display cells (one per code point), the gap, and the lower-case column.
#pragma once

#include <cstddef>
#include <string>

#include "front/listing.hpp"

inline std::size_t display_cells(const std::string& utf8)
{
    std::size_t cells = 0;
    for (const char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++cells;
    }
    return cells;
}

inline std::string listing_row(const std::string& upper, const std::string& lower,
                               bool changed = false)
{
    const std::size_t pad = UPPER_COLUMN_WIDTH - display_cells(upper) + LISTING_GAP;
    return (changed ? "> " : "  ") + upper + std::string(pad, ' ') + lower + "\n";
}
