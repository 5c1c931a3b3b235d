#include "front/c64_screen.hpp"

#include "front/c64_codes.hpp"
#include "front/listing.hpp"
#include "front/petscii_glyphs.hpp"

namespace {

constexpr std::uint8_t SCREEN_BLANK = 0x20;
constexpr std::uint8_t REVERSE_BIT = 0x80;

// The codes that set the text colour, as the screen editor's colour table lists them, in the
// order of the colours 0 to 15.
constexpr std::uint8_t COLOUR_CODES[PALETTE_SIZE] = {0x90, 0x05, 0x1C, 0x9F, 0x9C, 0x1E,
                                                     0x1F, 0x9E, 0x81, 0x95, 0x96, 0x97,
                                                     0x98, 0x99, 0x9A, 0x9B};

std::uint8_t petscii_screen_code(std::uint8_t code)
{
    if (code == PI_CODE) return 0x5E;
    if (code < 0x20) return code | REVERSE_BIT;             // shown as in quote mode
    if (code >= 0x80 && code < 0xA0) return code + 0x40;  // the same
    if (code < 0x40) return code;
    if (code < 0x60) return code - 0x40;
    if (code < 0x80) return code - 0x20;
    if (code < 0xC0) return code - 0x40;
    if (code < 0xE0) return code - 0x80;
    return code - 0x80;
}

ScreenRow blank_row(std::uint8_t colour)
{
    ScreenRow row;
    for (ScreenCell& cell : row) cell = {SCREEN_BLANK, colour};
    return row;
}

ScreenCell& cell_at(ScreenEditor* e, std::size_t row, std::size_t column)
{
    return e->screen.rows[e->screen.scrolled_off + row][column];
}

// The screen moves up until row 0 starts a logical line; the rows above are kept.
void scroll_up(ScreenEditor* e)
{
    do {
        e->screen.scrolled_off += 1;
        e->screen.rows.push_back(blank_row(e->colour));
        for (std::size_t r = 0; r + 1 < SCREEN_ROWS; ++r) e->continued[r] = e->continued[r + 1];
        e->continued[SCREEN_ROWS - 1] = false;
        if (e->row > 0) e->row -= 1;
    } while (e->continued[0]);
}

// A blank row opened below `at`, the rows under it moving down and the last one lost.
void open_row(ScreenEditor* e, std::size_t at)
{
    for (std::size_t r = SCREEN_ROWS - 1; r > at; --r) {
        e->screen.rows[e->screen.scrolled_off + r] = e->screen.rows[e->screen.scrolled_off + r - 1];
        e->continued[r] = e->continued[r - 1];
    }
    e->screen.rows[e->screen.scrolled_off + at] = blank_row(e->colour);
    e->continued[at] = false;
}

std::size_t line_start(const ScreenEditor& e, std::size_t row)
{
    return row > 0 && e.continued[row] ? row - 1 : row;
}

std::size_t line_rows(const ScreenEditor& e, std::size_t start)
{
    return start + 1 < SCREEN_ROWS && e.continued[start + 1] ? 2 : 1;
}

// A blank row opened under the cursor's joins its logical line (INST's NEWLIN, $E965).
void link_next_row(ScreenEditor* e)
{
    if (e->row + 1 == SCREEN_ROWS) scroll_up(e);
    open_row(e, e->row + 1);
    e->continued[e->row + 1] = true;
}

// The row under the cursor's joins its logical line as it stands (WLOGIC's WLOG30, $E6DA): a
// program's output moves no row down, that being done only while a key waits (AUTODN, which
// the RETURN after LIST clears); the row after it starts a line of its own.
void wrap_onto_next_row(ScreenEditor* e)
{
    if (e->row + 1 == SCREEN_ROWS) scroll_up(e);
    e->continued[e->row + 1] = true;
    if (e->row + 2 < SCREEN_ROWS) e->continued[e->row + 2] = false;
}

void next_row(ScreenEditor* e)
{
    e->column = 0;
    if (e->row + 1 == SCREEN_ROWS) scroll_up(e);
    e->row += 1;
}

void advance(ScreenEditor* e)
{
    if (++e->column < SCREEN_COLUMNS) return;
    // The first row of a line of one row is linked to the next as soon as it is full.
    if (!e->continued[e->row] && line_rows(*e, e->row) == 1) wrap_onto_next_row(e);
    next_row(e);
}

void put(ScreenEditor* e, std::uint8_t screen_code)
{
    if (e->reverse) screen_code |= REVERSE_BIT;
    cell_at(e, e->row, e->column) = {screen_code, e->colour};
    advance(e);
    // LOOP2 ($E6A8): while inserted places are left, quote mode is ended after each code.
    if (e->insert > 0 && --e->insert > 0) e->quote = false;
}

void end_line(ScreenEditor* e)
{
    const std::size_t start = line_start(*e, e->row);
    e->row = start + line_rows(*e, start) - 1;
    next_row(e);
    e->quote = false;
    e->reverse = false;
    e->insert = 0;
}

void delete_left(ScreenEditor* e)
{
    const std::size_t start = line_start(*e, e->row);
    const std::size_t position = (e->row - start) * SCREEN_COLUMNS + e->column;
    if (position == 0) {
        if (e->row == 0) return;
        e->row -= 1;
        e->column = SCREEN_COLUMNS - 1;
        cell_at(e, e->row, e->column) = {SCREEN_BLANK, e->colour};
        return;
    }
    const std::size_t length = line_rows(*e, start) * SCREEN_COLUMNS;
    for (std::size_t p = position; p < length; ++p) {
        cell_at(e, start + (p - 1) / SCREEN_COLUMNS, (p - 1) % SCREEN_COLUMNS) =
            cell_at(e, start + p / SCREEN_COLUMNS, p % SCREEN_COLUMNS);
    }
    cell_at(e, start + (length - 1) / SCREEN_COLUMNS, SCREEN_COLUMNS - 1) = {SCREEN_BLANK,
                                                                             e->colour};
    e->row = start + (position - 1) / SCREEN_COLUMNS;
    e->column = (position - 1) % SCREEN_COLUMNS;
}

void insert_blank(ScreenEditor* e)
{
    std::size_t start = line_start(*e, e->row);
    std::size_t length = line_rows(*e, start) * SCREEN_COLUMNS;
    const auto last = [&]() -> ScreenCell& {
        return cell_at(e, start + (length - 1) / SCREEN_COLUMNS, SCREEN_COLUMNS - 1);
    };
    const bool at_last = (e->row - start) * SCREEN_COLUMNS + e->column == length - 1;
    // INS3 ($E7FE): a line whose last cell holds a character, or the cursor, grows a row.
    if (last().code != SCREEN_BLANK || at_last) {
        if (length == LOGICAL_LINE_LENGTH) return;
        const std::size_t row = e->row;
        const std::size_t scrolled = e->screen.scrolled_off;
        e->row = start;
        link_next_row(e);
        start = e->row;
        e->row = row - (e->screen.scrolled_off - scrolled);
        length = LOGICAL_LINE_LENGTH;
    }
    const std::size_t position = (e->row - start) * SCREEN_COLUMNS + e->column;
    for (std::size_t p = length - 1; p > position; --p) {
        cell_at(e, start + p / SCREEN_COLUMNS, p % SCREEN_COLUMNS) =
            cell_at(e, start + (p - 1) / SCREEN_COLUMNS, (p - 1) % SCREEN_COLUMNS);
    }
    cell_at(e, e->row, e->column) = {SCREEN_BLANK, e->colour};
    e->insert += 1;
}

void clear_screen(ScreenEditor* e)
{
    for (std::size_t r = 0; r < SCREEN_ROWS; ++r) {
        e->screen.rows[e->screen.scrolled_off + r] = blank_row(e->colour);
        e->continued[r] = false;
    }
    e->row = 0;
    e->column = 0;
}

bool set_colour(ScreenEditor* e, std::uint8_t code)
{
    for (std::uint8_t colour = 0; colour < PALETTE_SIZE; ++colour) {
        if (COLOUR_CODES[colour] == code) {
            e->colour = colour;
            return true;
        }
    }
    return false;
}

void cursor_down(ScreenEditor* e)
{
    if (e->row + 1 == SCREEN_ROWS) scroll_up(e);
    e->row += 1;
}

void cursor_right(ScreenEditor* e)
{
    if (++e->column == SCREEN_COLUMNS) next_row(e);
}

void cursor_left(ScreenEditor* e)
{
    if (e->column > 0) {
        e->column -= 1;
    } else if (e->row > 0) {
        e->row -= 1;
        e->column = SCREEN_COLUMNS - 1;
    }
}

void control(ScreenEditor* e, std::uint8_t code)
{
    if (set_colour(e, code)) return;
    switch (code) {
    case RVS_ON:
        e->reverse = true;
        break;
    case RVS_OFF:
        e->reverse = false;
        break;
    case CURSOR_DOWN:
        cursor_down(e);
        break;
    case CURSOR_UP:
        if (e->row > 0) e->row -= 1;
        break;
    case CURSOR_RIGHT:
        cursor_right(e);
        break;
    case CURSOR_LEFT:
        cursor_left(e);
        break;
    case HOME:
        e->row = 0;
        e->column = 0;
        break;
    case CLR:
        clear_screen(e);
        break;
    case DEL:
        delete_left(e);
        break;
    case INST:
        insert_blank(e);
        break;
    case LOWER_CASE:
        e->screen.lower_case = true;
        break;
    case UPPER_CASE:
        e->screen.lower_case = false;
        break;
    case CASE_LOCK:
        e->case_locked = true;
        break;
    case CASE_UNLOCK:
        e->case_locked = false;
        break;
    default:
        break;  // no effect on the screen
    }
}

}  // namespace

const std::uint32_t C64_PALETTE[PALETTE_SIZE] = {
    0x000000, 0xFFFFFF, 0x68372B, 0x70A4B2, 0x6F3D86, 0x588D43, 0x352879, 0xB8C76F,
    0x6F4F25, 0x433900, 0x9A6759, 0x444444, 0x6C6C6C, 0x9AD284, 0x6C5EB5, 0x959595};

ScreenEditor start_screen_editor()
{
    ScreenEditor editor;
    editor.screen.rows.assign(SCREEN_ROWS, blank_row(COLOUR_LIGHT_BLUE));
    return editor;
}

void screen_print(ScreenEditor* e, std::uint8_t code)
{
    if (code == RETURN || code == SHIFTED_RETURN) return end_line(e);
    const bool is_control = (code & 0x7F) < 0x20;
    if (!is_control) {
        if (code == QUOTE) e->quote = !e->quote;
        return put(e, petscii_screen_code(code));
    }
    // The unshifted controls ($E745): inserted places show each reversed, then DEL acts, then
    // quote mode shows the rest reversed. The shifted ones ($E7EA): quote mode shows each
    // reversed, then INST acts, then inserted places show the rest reversed.
    const bool shown = (code & 0x80) == 0 ? e->insert > 0 || (e->quote && code != DEL)
                                          : e->quote || (e->insert > 0 && code != INST);
    if (shown) return put(e, petscii_screen_code(code));
    control(e, code);
}

C64Screen list_screen(const std::vector<std::uint8_t>& program)
{
    ScreenEditor editor = start_screen_editor();
    for (const char c : std::string("LIST\r")) screen_print(&editor, static_cast<std::uint8_t>(c));
    for (const std::uint8_t code : list_program(program)) screen_print(&editor, code);
    for (const char c : std::string("\rREADY.\r")) {
        screen_print(&editor, static_cast<std::uint8_t>(c));
    }
    return editor.screen;
}

std::uint8_t screen_code_petscii(std::uint8_t screen_code)
{
    const std::uint8_t code = screen_code & 0x7F;
    if (code < 0x20) return code + 0x40;
    if (code < 0x40) return code;
    if (code == 0x60) return BLANK;  // the shifted space: a blank in both sets
    if (code < 0x60) return code + 0x80;
    return code + 0x40;
}

namespace {

void append_rgb(std::string* out, const char* lead, std::uint32_t rgb)
{
    out->append(lead);
    out->append(std::to_string(rgb >> 16 & 0xFF) + ";" + std::to_string(rgb >> 8 & 0xFF) + ";" +
                std::to_string(rgb & 0xFF) + "m");
}

}  // namespace

std::string render_screen_text(const C64Screen& screen, bool colour)
{
    std::string out;
    for (const ScreenRow& row : screen.rows) {
        int shown = -1;  // the colours of the last cell drawn, foreground and background
        for (const ScreenCell& cell : row) {
            const PetsciiGlyph& glyph = PETSCII_GLYPHS[screen_code_petscii(cell.code)];
            if (colour) {
                std::uint8_t fore = cell.colour & 0x0F;
                std::uint8_t back = screen.background;
                if ((cell.code & REVERSE_BIT) != 0) std::swap(fore, back);
                const int pair = fore << 4 | back;
                if (pair != shown) {
                    append_rgb(&out, "\x1b[38;2;", C64_PALETTE[fore]);
                    append_rgb(&out, "\x1b[48;2;", C64_PALETTE[back]);
                    shown = pair;
                }
            }
            append_utf8(&out, screen.lower_case ? glyph.lower : glyph.upper);
        }
        if (colour) out.append("\x1b[0m");
        out.push_back('\n');
    }
    return out;
}

std::string render_screen_raw(const C64Screen& screen)
{
    std::string out;
    out.reserve(screen.rows.size() * SCREEN_COLUMNS * 2);
    for (const ScreenRow& row : screen.rows) {
        for (const ScreenCell& cell : row) {
            out.push_back(static_cast<char>(cell.code));
            out.push_back(static_cast<char>(cell.colour));
        }
    }
    return out;
}
