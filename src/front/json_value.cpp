#include "front/json_value.hpp"

#include <climits>
#include <cstdint>

namespace {

constexpr long long MOST_WHOLE = LLONG_MAX / 10 - 1;

struct Reader {
    const std::string& text;
    std::size_t at = 0;
    bool failed = false;
    std::size_t failed_at = 0;
};

bool fail(Reader* r)
{
    if (!r->failed) {
        r->failed = true;
        r->failed_at = r->at;
    }
    return false;
}

bool at_end(const Reader& r) { return r.at >= r.text.size(); }

char peek(const Reader& r) { return at_end(r) ? '\0' : r.text[r.at]; }

void skip_space(Reader* r)
{
    while (!at_end(*r)) {
        const char c = r->text[r->at];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++r->at;
    }
}

bool take(Reader* r, char c)
{
    if (peek(*r) != c || at_end(*r)) return fail(r);
    ++r->at;
    return true;
}

bool take_word(Reader* r, const char* word)
{
    for (; *word != '\0'; ++word) {
        if (!take(r, *word)) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool read_number(Reader* r, JsonValue* value)
{
    value->kind = JsonKind::number;
    bool negative = false;
    if (peek(*r) == '-') {
        negative = true;
        ++r->at;
    }
    if (!is_digit(peek(*r))) return fail(r);
    long long whole = 0;
    bool fits = true;
    if (peek(*r) == '0') {
        ++r->at;
    } else {
        while (is_digit(peek(*r))) {
            if (whole > MOST_WHOLE) fits = false;
            if (fits) whole = whole * 10 + (peek(*r) - '0');
            ++r->at;
        }
    }
    bool plain = true;
    if (peek(*r) == '.') {
        plain = false;
        ++r->at;
        if (!is_digit(peek(*r))) return fail(r);
        while (is_digit(peek(*r))) ++r->at;
    }
    if (peek(*r) == 'e' || peek(*r) == 'E') {
        plain = false;
        ++r->at;
        if (peek(*r) == '+' || peek(*r) == '-') ++r->at;
        if (!is_digit(peek(*r))) return fail(r);
        while (is_digit(peek(*r))) ++r->at;
    }
    value->whole = plain && fits;
    value->whole_value = value->whole ? (negative ? -whole : whole) : 0;
    return true;
}

std::optional<unsigned> hex_digit(char c)
{
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

bool read_hex4(Reader* r, unsigned* unit)
{
    *unit = 0;
    for (int i = 0; i < 4; ++i) {
        const std::optional<unsigned> digit = hex_digit(peek(*r));
        if (at_end(*r) || !digit) return fail(r);
        *unit = *unit * 16 + *digit;
        ++r->at;
    }
    return true;
}

void append_utf8(std::string* out, std::uint32_t point)
{
    if (point < 0x80) {
        out->push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (point >> 6)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (point >> 12)));
        out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (point >> 18)));
        out->push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

// \uXXXX, a surrogate pair as one code point; a lone surrogate is refused, as it names no
// character UTF-8 can hold.
bool read_unicode_escape(Reader* r, std::string* out)
{
    unsigned unit = 0;
    if (!read_hex4(r, &unit)) return false;
    std::uint32_t point = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(r);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (!take(r, '\\') || !take(r, 'u')) return false;
        unsigned low = 0;
        if (!read_hex4(r, &low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail(r);
        point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, point);
    return true;
}

struct Escape {
    char letter;
    char byte;
};

constexpr Escape ESCAPES[] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                              {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};

bool read_string(Reader* r, std::string* out)
{
    if (!take(r, '"')) return false;
    for (;;) {
        if (at_end(*r)) return fail(r);
        const auto c = static_cast<unsigned char>(r->text[r->at]);
        if (c == '"') {
            ++r->at;
            return true;
        }
        if (c < 0x20) return fail(r);
        ++r->at;
        if (c != '\\') {
            out->push_back(static_cast<char>(c));
            continue;
        }
        const char letter = peek(*r);
        if (at_end(*r)) return fail(r);
        ++r->at;
        if (letter == 'u') {
            if (!read_unicode_escape(r, out)) return false;
            continue;
        }
        bool known = false;
        for (const Escape& escape : ESCAPES) {
            if (escape.letter == letter) {
                out->push_back(escape.byte);
                known = true;
            }
        }
        if (!known) {
            --r->at;
            return fail(r);
        }
    }
}

bool read_value(Reader* r, JsonValue* value, std::size_t depth);

bool read_array(Reader* r, JsonValue* value, std::size_t depth)
{
    value->kind = JsonKind::array;
    ++r->at;
    skip_space(r);
    if (peek(*r) == ']') {
        ++r->at;
        return true;
    }
    for (;;) {
        value->items.emplace_back();
        if (!read_value(r, &value->items.back(), depth + 1)) return false;
        skip_space(r);
        if (peek(*r) == ']') {
            ++r->at;
            return true;
        }
        if (!take(r, ',')) return false;
    }
}

bool read_object(Reader* r, JsonValue* value, std::size_t depth)
{
    value->kind = JsonKind::object;
    ++r->at;
    skip_space(r);
    if (peek(*r) == '}') {
        ++r->at;
        return true;
    }
    for (;;) {
        skip_space(r);
        value->members.emplace_back();
        JsonMember& member = value->members.back();
        if (!read_string(r, &member.key)) return false;
        skip_space(r);
        if (!take(r, ':')) return false;
        if (!read_value(r, &member.value, depth + 1)) return false;
        skip_space(r);
        if (peek(*r) == '}') {
            ++r->at;
            return true;
        }
        if (!take(r, ',')) return false;
    }
}

bool read_value(Reader* r, JsonValue* value, std::size_t depth)
{
    skip_space(r);
    if (depth > MOST_JSON_DEPTH) return fail(r);
    switch (peek(*r)) {
    case '{':
        return read_object(r, value, depth);
    case '[':
        return read_array(r, value, depth);
    case '"':
        value->kind = JsonKind::string;
        return read_string(r, &value->text);
    case 't':
        value->kind = JsonKind::boolean;
        value->boolean = true;
        return take_word(r, "true");
    case 'f':
        value->kind = JsonKind::boolean;
        return take_word(r, "false");
    case 'n':
        return take_word(r, "null");
    default:
        return read_number(r, value);
    }
}

JsonError place_of(const std::string& text, std::size_t at)
{
    JsonError error;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++error.line;
            error.column = 1;
        } else {
            ++error.column;
        }
    }
    return error;
}

}  // namespace

std::optional<JsonError> read_json(const std::string& text, JsonValue* value)
{
    *value = JsonValue{};
    Reader reader{text};
    if (read_value(&reader, value, 1)) {
        skip_space(&reader);
        if (!at_end(reader)) fail(&reader);
    }
    if (!reader.failed) return std::nullopt;
    *value = JsonValue{};
    return place_of(text, reader.failed_at);
}

const JsonValue* json_member(const JsonValue& object, const std::string& key)
{
    const JsonValue* found = nullptr;
    for (const JsonMember& member : object.members) {
        if (member.key == key) found = &member.value;
    }
    return found;
}
