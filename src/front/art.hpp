// Directory art drawn in a PETSCII editor, taken as names: a block of a raw 40-column screen
// dump or of a screen of a Petmate file, one name a row, each cell turned into the code a name
// shows that way. Pure: bytes in, names out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "front/listing.hpp"
#include "front/petmate.hpp"

// The block a screen gives its names from: columns and rows from 0, up to 16 columns wide.
struct ArtArea {
    std::size_t column = 0;
    std::size_t row = 0;
    std::size_t width = 0;
    std::size_t height = 0;
};

// <col>,<row>,<width>,<height>, four decimal numbers; none when the text is not that, or the
// width is not 1-16 or the height 0.
std::optional<ArtArea> parse_art_area(const std::string& text);

enum class ArtProblem {
    not_a_screen,   // a size no screen dump has: count is the bytes
    outside,        // the area goes past the screen's edge: count is the screen's rows
    reversed,       // a reversed cell no name shows: row, column
    quote,          // a quotation mark, which would end the name: row, column
    petmate,        // a Petmate file or its screen refused: petmate
    screen_of_dump, // a screen picked of a raw dump, which holds one
};

struct ArtError {
    ArtProblem problem = ArtProblem::not_a_screen;
    std::size_t row = 0;
    std::size_t column = 0;
    std::size_t count = 0;
    std::size_t columns = 0;  // with outside: the screen's columns
    std::optional<std::size_t> screen;  // of a Petmate file: the screen read
    PetmateError petmate;
};

struct ArtNames {
    std::vector<NameBytes> names;  // a row each, padded with 0xA0 to 16 codes
    bool colours = false;          // the dump held colour bytes, which names cannot keep
    // Of a Petmate file's screen: whether it is drawn in the lower-case set.
    std::optional<bool> lower;
};

// A dump is 1,000 screen codes (40 by 25), those followed by 1,000 colour bytes (each 0-15),
// or rows of 40 cells of two bytes, the screen code and then the colour, as -screen -raw
// prints them (any number of rows from 25 on).
std::optional<ArtError> screen_art_names(const std::vector<std::uint8_t>& dump,
                                         const ArtArea& area, ArtNames* names);

// The names from a screen of any size, its codes row by row (colours is left false).
std::optional<ArtError> screen_codes_art_names(const std::vector<std::uint8_t>& codes,
                                               std::size_t columns, std::size_t rows,
                                               const ArtArea& area, ArtNames* names);

// An art file as -import-art reads it: a Petmate file, when its name ends in .petmate or its
// bytes are none of a dump's forms and open a JSON object, its screen screen (0 when none is
// picked); otherwise a screen dump, of which no screen can be picked.
std::optional<ArtError> art_file_names(const std::string& bytes, const std::string& name,
                                       std::optional<std::size_t> screen, const ArtArea& area,
                                       ArtNames* names);
