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

namespace {

// The shape of a dump of one of its forms: its rows, and the bytes from one cell's screen
// code to the next; none when it is no dump.
std::optional<std::size_t> dump_form(const std::vector<std::uint8_t>& dump, std::size_t* rows,
                                     bool* colours)
{
    const std::size_t size = dump.size();
    *rows = SCREEN_ROWS;
    if (size == SCREEN_CELLS) {
        *colours = false;
        return 1;
    }
    if (size == 2 * SCREEN_CELLS && all_colours(dump, SCREEN_CELLS, 1)) {
        *colours = true;
        return 1;
    }
    if (size >= 2 * SCREEN_CELLS && size % (SCREEN_COLUMNS * CELL_BYTES) == 0 &&
        all_colours(dump, 1, CELL_BYTES)) {
        *rows = size / (SCREEN_COLUMNS * CELL_BYTES);
        *colours = true;
        return CELL_BYTES;
    }
    return std::nullopt;
}

// The names from the cells of a screen, cell (r, c) at codes[(r * columns + c) * step].
std::optional<ArtError> cells_art_names(const std::uint8_t* codes, std::size_t columns,
                                        std::size_t rows, std::size_t step,
                                        const ArtArea& area, ArtNames* names)
{
    if (area.column > columns || area.width > columns - area.column || area.row > rows ||
        area.height > rows - area.row) {
        ArtError error;
        error.problem = ArtProblem::outside;
        error.count = rows;
        error.columns = columns;
        return error;
    }
    names->names.clear();
    for (std::size_t r = area.row; r < area.row + area.height; ++r) {
        NameBytes name;
        name.fill(PAD);
        for (std::size_t c = area.column; c < area.column + area.width; ++c) {
            const std::uint8_t cell = codes[(r * columns + c) * step];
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

bool named_petmate(const std::string& name)
{
    static const std::string EXTENSION = ".petmate";
    if (name.size() < EXTENSION.size()) return false;
    for (std::size_t i = 0; i < EXTENSION.size(); ++i) {
        char c = name[name.size() - EXTENSION.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != EXTENSION[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<ArtError> screen_art_names(const std::vector<std::uint8_t>& dump,
                                         const ArtArea& area, ArtNames* names)
{
    std::size_t rows = 0;
    bool colours = false;
    const std::optional<std::size_t> step = dump_form(dump, &rows, &colours);
    if (!step) {
        ArtError error;
        error.count = dump.size();
        return error;
    }
    names->colours = colours;
    return cells_art_names(dump.data(), SCREEN_COLUMNS, rows, *step, area, names);
}

std::optional<ArtError> screen_codes_art_names(const std::vector<std::uint8_t>& codes,
                                               std::size_t columns, std::size_t rows,
                                               const ArtArea& area, ArtNames* names)
{
    names->colours = false;
    return cells_art_names(codes.data(), columns, rows, 1, area, names);
}

std::optional<ArtError> art_file_names(const std::string& bytes, const std::string& name,
                                       std::optional<std::size_t> screen, const ArtArea& area,
                                       ArtNames* names)
{
    const std::vector<std::uint8_t> dump(bytes.begin(), bytes.end());
    std::size_t rows = 0;
    bool colours = false;
    const bool petmate =
        named_petmate(name) || (!dump_form(dump, &rows, &colours) && looks_like_petmate(bytes));
    if (!petmate) {
        if (screen) {
            ArtError error;
            error.problem = ArtProblem::screen_of_dump;
            return error;
        }
        return screen_art_names(dump, area, names);
    }
    ArtError error;
    error.screen = screen.value_or(0);
    PetmateScreen read;
    if (const std::optional<PetmateError> refused =
            read_petmate_screen(bytes, *error.screen, &read)) {
        error.problem = ArtProblem::petmate;
        error.petmate = *refused;
        return error;
    }
    if (auto refused = screen_codes_art_names(read.codes, read.width, read.height, area, names)) {
        refused->screen = error.screen;
        return refused;
    }
    // Every cell of a Petmate screen has its colour.
    names->colours = true;
    names->lower = read.lower;
    return std::nullopt;
}
