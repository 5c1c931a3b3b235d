// Petmate's workspace files (.petmate): JSON of format version 2, whose "framebufs" are
// screens of any size, each a list of rows of cells ({"code": screen code, "color": 0-15})
// and drawn in its charset ("upper", the default, or "lower"); "screens" lists them by index
// in the order the editor shows them. Pure: the file's text in, one screen's codes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr long long PETMATE_VERSION = 2;

// Whether a file's text is meant as a workspace: its first byte after JSON's white space
// opens an object.
bool looks_like_petmate(const std::string& text);

struct PetmateScreen {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> codes;  // row by row, the colours left out
    bool lower = false;               // drawn in the lower-case set
};

enum class PetmateProblem {
    malformed_json,  // line, column
    not_a_workspace, // valid JSON, but no object with a version and its framebufs
    version,         // number: the version it says it is
    no_such_screen,  // number: how many screens it holds
    no_framebuf,     // the screen's index names no framebuf
    size,            // width or height not a whole number from 1 on
    rows,            // number: the rows it holds, against its height
    row_cells,       // row, number: the cells that row holds, against its width
    cell,            // row, column: no object with a screen code 0-255
    charset,         // text: a charset neither "upper" nor "lower"
};

struct PetmateError {
    PetmateProblem problem = PetmateProblem::malformed_json;
    std::size_t line = 0;    // of the JSON text
    std::size_t column = 0;  // of the JSON text, or of the screen's cell
    std::size_t row = 0;
    long long number = 0;
    long long expected = 0;  // with rows and row_cells: the height or width it gives
    std::string text;
};

// Screen n (from 0) of the workspace; where the file or that screen is refused.
std::optional<PetmateError> read_petmate_screen(const std::string& text, std::size_t screen,
                                                PetmateScreen* out);
