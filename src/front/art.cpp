#include "front/art.hpp"

#include "front/c64_screen.hpp"

namespace {

constexpr std::size_t SCREEN_CELLS = SCREEN_COLUMNS * SCREEN_ROWS;
constexpr std::size_t CELL_BYTES = 2;  // of a -screen -raw dump: the code, then the colour
constexpr std::size_t MOST_WIDTH = NAME_LENGTH;
constexpr std::uint8_t REVERSED = 0x80;
constexpr std::uint8_t COLOUR_MASK = 0xF0;
constexpr std::uint8_t QUOTE_SCREEN_CODE = 0x22;
constexpr std::uint8_t SHIFTED_SPACE_SCREEN_CODE = 0x60;
constexpr std::uint8_t SHIFTED_SPACE_NAME_CODE = 0xE0;  // 0xA0 would end the name
constexpr std::uint8_t PAD = 0xA0;

// A reversed cell a name shows: the control code it holds there, quote mode printing each as
// the reversed glyph of the code 0x40 above it. RETURN, shifted RETURN and DEL print no glyph.
struct ReversedRange {
    std::uint8_t first_screen_code;
    std::uint8_t last_screen_code;
    std::uint8_t first_code;
};

constexpr ReversedRange REVERSED_RANGES[] = {
    {0x01, 0x1F, 0x01},
    {0x40, 0x5F, 0x80},
};

constexpr std::uint8_t UNSHOWN_CONTROLS[] = {0x0D, 0x8D, 0x14};

std::optional<std::uint8_t> reversed_code(std::uint8_t screen_code)
{
    for (const ReversedRange& range : REVERSED_RANGES) {
        if (screen_code < range.first_screen_code || screen_code > range.last_screen_code) {
            continue;
        }
        const auto code =
            static_cast<std::uint8_t>(range.first_code + (screen_code - range.first_screen_code));
        for (const std::uint8_t unshown : UNSHOWN_CONTROLS) {
            if (code == unshown) return std::nullopt;
        }
        return code;
    }
    return std::nullopt;
}

bool all_colours(const std::vector<std::uint8_t>& dump, std::size_t from, std::size_t step)
{
    for (std::size_t i = from; i < dump.size(); i += step) {
        if ((dump[i] & COLOUR_MASK) != 0) return false;
    }
    return true;
}

std::optional<std::size_t> parse_count(const std::string& text, std::size_t* at)
{
    std::size_t value = 0;
    std::size_t digits = 0;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && digits < 4) {
        value = value * 10 + static_cast<std::size_t>(text[*at] - '0');
        ++*at;
        ++digits;
    }
    if (digits == 0 || (*at < text.size() && text[*at] >= '0' && text[*at] <= '9')) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<ArtArea> parse_art_area(const std::string& text)
{
    std::size_t values[4] = {};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != ',') return std::nullopt;
            ++at;
        }
        const std::optional<std::size_t> value = parse_count(text, &at);
        if (!value) return std::nullopt;
        values[i] = *value;
    }
    if (at != text.size()) return std::nullopt;
    if (values[2] == 0 || values[2] > MOST_WIDTH || values[3] == 0) return std::nullopt;
    return ArtArea{values[0], values[1], values[2], values[3]};
}

std::optional<ArtError> screen_art_names(const std::vector<std::uint8_t>& dump,
                                         const ArtArea& area, ArtNames* names)
{
    const std::size_t size = dump.size();
    std::size_t rows = SCREEN_ROWS;
    std::size_t step = 1;  // from one cell's screen code to the next
    if (size == SCREEN_CELLS) {
        names->colours = false;
    } else if (size == 2 * SCREEN_CELLS && all_colours(dump, SCREEN_CELLS, 1)) {
        names->colours = true;
    } else if (size >= 2 * SCREEN_CELLS && size % (SCREEN_COLUMNS * CELL_BYTES) == 0 &&
               all_colours(dump, 1, CELL_BYTES)) {
        rows = size / (SCREEN_COLUMNS * CELL_BYTES);
        step = CELL_BYTES;
        names->colours = true;
    } else {
        ArtError error;
        error.count = size;
        return error;
    }
    if (area.column + area.width > SCREEN_COLUMNS || area.row + area.height > rows) {
        ArtError error;
        error.problem = ArtProblem::outside;
        error.count = rows;
        return error;
    }
    names->names.clear();
    for (std::size_t r = area.row; r < area.row + area.height; ++r) {
        NameBytes name;
        name.fill(PAD);
        for (std::size_t c = area.column; c < area.column + area.width; ++c) {
            const std::uint8_t cell = dump[(r * SCREEN_COLUMNS + c) * step];
            const auto plain = static_cast<std::uint8_t>(cell & ~REVERSED);
            std::optional<std::uint8_t> code;
            ArtProblem problem = ArtProblem::reversed;
            if ((cell & REVERSED) != 0) {
                code = reversed_code(plain);
            } else if (cell == QUOTE_SCREEN_CODE) {
                problem = ArtProblem::quote;
            } else if (cell == SHIFTED_SPACE_SCREEN_CODE) {
                code = SHIFTED_SPACE_NAME_CODE;
            } else {
                code = screen_code_petscii(cell);
            }
            if (!code) {
                ArtError error;
                error.problem = problem;
                error.row = r;
                error.column = c;
                return error;
            }
            name[c - area.column] = *code;
        }
        names->names.push_back(name);
    }
    return std::nullopt;
}
