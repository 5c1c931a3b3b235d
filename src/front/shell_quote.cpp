#include "front/shell_quote.hpp"

#include <cstddef>

#include "front/listing.hpp"

namespace {

// The controls a shell's $'...' writes with a letter; any other escaped byte is \NNN.
struct LetterEscape {
    char byte;
    char letter;
};

constexpr LetterEscape LETTER_ESCAPES[] = {
    {'\a', 'a'}, {'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\v', 'v'}, {'\f', 'f'}, {'\r', 'r'},
};

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// The characters beyond ASCII that can end a line or reorder what a terminal shows.
constexpr CodePointRange ESCAPED_RANGES[] = {
    {0x80, 0x9F},      // C1 controls
    {0x2028, 0x2029},  // line and paragraph separators
    {0x202A, 0x202E},  // bidi embeddings and overrides
    {0x2066, 0x2069},  // bidi isolates
};

constexpr unsigned char DELETE = 0x7F;

// One character of a path, or one byte that begins no UTF-8 character.
struct Unit {
    std::size_t length;
    bool escaped;
};

Unit unit_at(const std::string& text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {1, lead < 0x20 || lead == DELETE};
    char32_t code_point = 0;
    const std::size_t length = utf8_character_at(text, at, &code_point);
    if (length == 0) return {1, true};
    for (const CodePointRange& range : ESCAPED_RANGES) {
        if (code_point >= range.first && code_point <= range.last) return {length, true};
    }
    return {length, false};
}

void append_escape(std::string* out, unsigned char byte)
{
    *out += '\\';
    for (const LetterEscape& row : LETTER_ESCAPES) {
        if (static_cast<unsigned char>(row.byte) == byte) {
            *out += row.letter;
            return;
        }
    }
    *out += static_cast<char>('0' + (byte >> 6));
    *out += static_cast<char>('0' + (byte >> 3 & 7));
    *out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

bool needs_shell_quoting(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        const Unit unit = unit_at(text, at);
        if (unit.escaped) return true;
        at += unit.length;
    }
    return false;
}

std::string shell_quoted(const std::string& text)
{
    std::string out = "'";
    bool in_escapes = false;  // inside $'...'
    bool first_plain = false;
    bool last_escaped = false;
    for (std::size_t at = 0; at < text.size();) {
        const Unit unit = unit_at(text, at);
        if (unit.escaped) {
            if (!in_escapes) out += "'$'";
            for (std::size_t k = 0; k < unit.length; ++k) {
                append_escape(&out, static_cast<unsigned char>(text[at + k]));
            }
            in_escapes = true;
        } else if (text[at] == '\'') {
            // Closes either quote, and opens a plain one after the quote itself.
            out += "'\\''";
            in_escapes = false;
        } else {
            if (in_escapes) out += "''";
            out.append(text, at, unit.length);
            in_escapes = false;
        }
        if (at == 0) first_plain = !unit.escaped && text[at] != '\'';
        last_escaped = unit.escaped;
        at += unit.length;
    }
    // ls (coreutils 9.1) writes an empty '' after the opening quote of a name that holds a ',
    // starts plain and ends in an escape; kept, so that both print the same bytes, which read
    // back the same. (Where such a name starts in an escape, ls's form loses the $' there and
    // reads back wrong; this one keeps it.)
    if (first_plain && last_escaped && text.find('\'') != std::string::npos) out.insert(1, "''");
    out += "'";
    return out;
}

std::string shown_path(const std::string& path)
{
    return needs_shell_quoting(path) ? shell_quoted(path) : path;
}

std::string quoted_path(const std::string& path)
{
    return needs_shell_quoting(path) ? shell_quoted(path) : "'" + path + "'";
}
