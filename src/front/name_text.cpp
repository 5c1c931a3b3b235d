#include "front/name_text.hpp"

#include <cstdio>

#include "front/name_text_fields.hpp"
#include "front/petscii_glyphs.hpp"
#include "image/dir_entry.hpp"

namespace {

constexpr std::uint8_t PETSCII_QUOTE = 0x22;
constexpr char32_t BYTE_ORDER_MARK = 0xFEFF;

// The type names the listing draws, by the type's low three bits; 5 is CBM only where the kind
// has partitions, and the rest are written by number.
constexpr const char* TYPE_NAMES[] = {"DEL", "SEQ", "PRG", "USR", "REL", "CBM"};
constexpr std::uint8_t PARTITION_TYPE = 5;
constexpr std::uint8_t LAST_TYPE = 7;
constexpr const char* TYPE_NUMBER_WORD = "type=";

// The codes a glyph reads back as: each of the 128 glyphs of a set once, in both sets.
constexpr std::uint8_t CANONICAL_RANGES[][2] = {{0x20, 0x5F}, {0xA0, 0xDF}};

char32_t glyph_of(std::uint8_t code, CharacterSet set)
{
    const PetsciiGlyph& glyph = PETSCII_GLYPHS[code];
    return set == CharacterSet::lower ? glyph.lower : glyph.upper;
}

// A glyph stands for its code when it reads back as that code. The quote would end the name,
// and 0xA0 shows as a blank a person cannot tell from 0x20: both are always escaped.
bool shown_as_glyph(std::uint8_t code, CharacterSet set)
{
    if (code == PETSCII_QUOTE || code == FILL_BYTE) return false;
    const std::optional<std::uint8_t> back = code_of_glyph(glyph_of(code, set), set);
    return back && *back == code;
}

}  // namespace

// The field in quotes, its trailing shifted spaces left to the padding.
void append_field(std::string* out, const std::uint8_t* bytes, std::size_t length,
                  CharacterSet set)
{
    std::size_t shown = length;
    while (shown > 0 && bytes[shown - 1] == FILL_BYTE) --shown;
    out->push_back('"');
    for (std::size_t i = 0; i < shown; ++i) {
        if (shown_as_glyph(bytes[i], set)) {
            append_utf8(out, glyph_of(bytes[i], set));
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "{$%02x}", bytes[i]);
            out->append(escape);
        }
    }
    out->push_back('"');
}

namespace {

int hex_value(char32_t c)
{
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

bool is_blank(char32_t c) { return c == ' ' || c == '\t'; }

// A line being read: its code points and the place of the next one.
struct LineReader {
    const std::vector<char32_t>& cps;
    std::size_t line;
    std::size_t at = 0;

    bool done() const { return at >= cps.size(); }
    char32_t peek() const { return cps[at]; }
    TextPlace place() const { return {line, at + 1}; }
    void skip_blanks()
    {
        while (!done() && is_blank(peek())) ++at;
    }
};

}  // namespace

TextError error_at(TextPlace place, TextProblem problem)
{
    TextError error;
    error.place = place;
    error.problem = problem;
    return error;
}

namespace {

// The field in quotes that starts at the reader's quote, into bytes (length of them, the rest
// padded with 0xA0).
std::optional<TextError> read_field(LineReader* reader, CharacterSet set, TextField field,
                                    std::uint8_t* bytes, std::size_t length)
{
    ++reader->at;  // the opening quote
    std::size_t count = 0;
    for (;;) {
        if (reader->done()) return error_at(reader->place(), TextProblem::no_closing_quote);
        const TextPlace place = reader->place();
        const char32_t c = reader->peek();
        if (c == '"') break;
        std::uint8_t code = 0;
        if (c == '{') {
            const std::vector<char32_t>& cps = reader->cps;
            const std::size_t at = reader->at;
            const bool escape = at + 4 < cps.size() && cps[at + 1] == '$' &&
                                hex_value(cps[at + 2]) >= 0 && hex_value(cps[at + 3]) >= 0 &&
                                cps[at + 4] == '}';
            if (!escape) return error_at(place, TextProblem::bad_escape);
            code = static_cast<std::uint8_t>(hex_value(cps[at + 2]) * 16 + hex_value(cps[at + 3]));
            reader->at += 5;
        } else {
            const std::optional<std::uint8_t> found = code_of_glyph(c, set);
            if (!found) {
                TextError error = error_at(place, TextProblem::no_such_glyph);
                error.glyph = c;
                return error;
            }
            code = *found;
            ++reader->at;
        }
        if (count == length) {
            TextError error = error_at(place, TextProblem::too_long);
            error.field = field;
            return error;
        }
        bytes[count++] = code;
    }
    ++reader->at;  // the closing quote
    for (std::size_t i = count; i < length; ++i) bytes[i] = FILL_BYTE;
    return std::nullopt;
}

// Between the header's fields: blanks, and then the next field's quote.
std::optional<TextError> expect_quote(LineReader* reader)
{
    const std::size_t before = reader->at;
    reader->skip_blanks();
    if (!reader->done() && reader->peek() == '"' && reader->at > before) return std::nullopt;
    return error_at(reader->place(), TextProblem::header_fields);
}

std::optional<TextError> expect_end(LineReader* reader)
{
    reader->skip_blanks();
    if (reader->done()) return std::nullopt;
    return error_at(reader->place(), TextProblem::text_after_quote);
}

bool starts_with_word(const LineReader& reader, const char* word)
{
    std::size_t at = reader.at;
    for (const char* c = word; *c != '\0'; ++c, ++at) {
        if (at >= reader.cps.size() || reader.cps[at] != static_cast<char32_t>(*c)) return false;
    }
    return at < reader.cps.size() && is_blank(reader.cps[at]);
}

std::optional<TextError> read_disk_header(LineReader* reader, CharacterSet set,
                                          DiskNames* header)
{
    reader->at += std::char_traits<char>::length(HEADER_WORD);
    reader->skip_blanks();
    if (reader->done() || reader->peek() != '"') {
        return error_at(reader->place(), TextProblem::header_fields);
    }
    if (const auto error = read_field(reader, set, TextField::disk_name, header->disk_name.data(),
                                      header->disk_name.size())) {
        return error;
    }
    if (const auto error = expect_quote(reader)) return error;
    if (const auto error = read_field(reader, set, TextField::id_field, header->id_field.data(),
                                      header->id_field.size())) {
        return error;
    }
    return expect_end(reader);
}

// A disk's header line, or else a tape's: one field of up to 24 codes. Which of them the
// image takes is known only with the image (check_header_form); what a disk's line would
// have been refused for is kept for then.
std::optional<TextError> read_header(LineReader* reader, CharacterSet set, NamesText* names,
                                     bool tape_allowed)
{
    const std::size_t start = reader->at;
    const std::optional<TextError> as_disk = read_disk_header(reader, set, &names->header);
    if (!as_disk || !tape_allowed) return as_disk;
    reader->at = start + std::char_traits<char>::length(HEADER_WORD);
    reader->skip_blanks();
    DiskNames& header = names->header;
    if (reader->done() || reader->peek() != '"' ||
        read_field(reader, set, TextField::disk_name, header.title.data(), header.title.size()) ||
        expect_end(reader)) {
        return as_disk;
    }
    header.title_length = header.title.size();
    names->not_a_disk_header = as_disk;
    return std::nullopt;
}

bool matches_at(const LineReader& reader, const char* word)
{
    std::size_t at = reader.at;
    for (const char* c = word; *c != '\0'; ++c, ++at) {
        if (at >= reader.cps.size() || reader.cps[at] != static_cast<char32_t>(*c)) return false;
    }
    return true;
}

// The type after an entry's name, as entries_to_text writes it, to the end of the line.
bool read_type(LineReader* reader, EntryFields* fields)
{
    fields->closed = true;
    if (!reader->done() && reader->peek() == '*') {
        fields->closed = false;
        ++reader->at;
    }
    bool found = false;
    for (std::uint8_t code = 0; code <= PARTITION_TYPE && !found; ++code) {
        if (matches_at(*reader, TYPE_NAMES[code])) {
            fields->type = code;
            reader->at += 3;
            found = true;
        }
    }
    if (!found && matches_at(*reader, TYPE_NUMBER_WORD)) {
        reader->at += std::char_traits<char>::length(TYPE_NUMBER_WORD);
        if (reader->done() || reader->peek() < '0' || reader->peek() > '0' + LAST_TYPE) {
            return false;
        }
        fields->type = static_cast<std::uint8_t>(reader->peek() - '0');
        ++reader->at;
        found = true;
    }
    if (!found) return false;
    fields->locked = false;
    if (!reader->done() && reader->peek() == '<') {
        fields->locked = true;
        ++reader->at;
    }
    reader->skip_blanks();
    return reader->done();
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// An entry's line: + or - first where it adds or removes, the block count, the name in
// quotes and the type, the fields each optional.
std::optional<TextError> read_entry_line(LineReader* reader, CharacterSet set, EntryLine* line)
{
    line->place = reader->place();
    if (reader->peek() == '+' || reader->peek() == '-') {
        line->action = reader->peek() == '+' ? LineAction::add : LineAction::remove;
        ++reader->at;
        reader->skip_blanks();
    }
    if (!reader->done() && is_digit(reader->peek())) {
        const TextPlace digits = reader->place();
        unsigned long blocks = 0;
        while (!reader->done() && is_digit(reader->peek())) {
            blocks = blocks * 10 + (reader->peek() - '0');
            if (blocks > MOST_BLOCKS) return error_at(digits, TextProblem::too_many_blocks);
            ++reader->at;
        }
        if (reader->done() || !is_blank(reader->peek())) {
            return error_at(line->place, TextProblem::unknown_line);
        }
        reader->skip_blanks();
        line->has_blocks = true;
        line->fields.blocks = static_cast<unsigned>(blocks);
    }
    if (reader->done() || reader->peek() != '"') {
        return error_at(line->place, TextProblem::unknown_line);
    }
    line->name_place = reader->place();
    if (const auto error = read_field(reader, set, TextField::name, line->name.data(),
                                      line->name.size())) {
        return error;
    }
    reader->skip_blanks();
    if (reader->done()) return std::nullopt;
    const TextPlace after = reader->place();
    EntryFields fields = line->fields;
    if (!read_type(reader, &fields)) return error_at(after, TextProblem::text_after_quote);
    line->has_type = true;
    line->fields = fields;
    return std::nullopt;
}

}  // namespace

void append_type(std::string* out, const EntryFields& fields, bool partitions)
{
    if (!fields.closed) out->push_back('*');
    if (fields.type < PARTITION_TYPE || (fields.type == PARTITION_TYPE && partitions)) {
        out->append(TYPE_NAMES[fields.type]);
    } else {
        out->append(TYPE_NUMBER_WORD);
        out->push_back(static_cast<char>('0' + fields.type));
    }
    if (fields.locked) out->push_back('<');
}

std::optional<std::uint8_t> code_of_glyph(char32_t glyph, CharacterSet set)
{
    for (const auto& range : CANONICAL_RANGES) {
        for (unsigned code = range[0]; code <= range[1]; ++code) {
            if (glyph_of(static_cast<std::uint8_t>(code), set) == glyph) {
                return static_cast<std::uint8_t>(code);
            }
        }
    }
    return std::nullopt;
}

std::string quoted_name_field(const std::uint8_t* bytes, std::size_t length, CharacterSet set)
{
    std::string text;
    append_field(&text, bytes, length, set);
    return text;
}

std::string names_to_text(const DiskNames& header, const std::vector<NameBytes>& names,
                          CharacterSet set, const std::vector<TextSection>& sections)
{
    std::string text;
    if (header.title_length > 0) {
        text = HEADER_WORD;
        text.push_back(' ');
        append_field(&text, header.title.data(), header.title_length, set);
        text.push_back('\n');
    } else if (header.has_header) {
        text = HEADER_WORD;
        text.push_back(' ');
        append_field(&text, header.disk_name.data(), header.disk_name.size(), set);
        text.push_back(' ');
        append_field(&text, header.id_field.data(), header.id_field.size(), set);
        text.push_back('\n');
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        append_sections(&text, sections, i, set);
        append_field(&text, names[i].data(), names[i].size(), set);
        text.push_back('\n');
    }
    if (!names.empty()) append_sections(&text, sections, names.size(), set);
    return text;
}

namespace {

// A dir or partition line: its word, then one name in quotes a level, blanks between.
std::optional<TextError> read_section_line(LineReader* reader, CharacterSet set,
                                           TextSection* section)
{
    section->place = reader->place();
    reader->at += std::char_traits<char>::length(section->partition ? PARTITION_WORD
                                                                     : DIRECTORY_WORD);
    for (;;) {
        const std::size_t before = reader->at;
        reader->skip_blanks();
        if (reader->done() && !section->path.empty()) return std::nullopt;
        if (reader->done() || reader->peek() != '"' || reader->at == before) {
            return error_at(reader->place(), TextProblem::section_fields);
        }
        NameBytes name;
        if (const auto error =
                read_field(reader, set, TextField::name, name.data(), name.size())) {
            return error;
        }
        section->path.push_back(name);
    }
}

}  // namespace

std::optional<TextError> read_names(const std::string& text, CharacterSet set,
                                    NamesText* names, bool tape_allowed)
{
    *names = NamesText{};
    std::vector<char32_t> cps;
    std::size_t start = 0;
    std::size_t line_number = 0;
    bool header_allowed = true;
    while (start < text.size()) {
        ++line_number;
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t length = end - start;
        if (length > 0 && text[end - 1] == '\r') --length;
        std::size_t bad_column = 0;
        if (!decode_utf8(text.substr(start, length), &cps, &bad_column)) {
            return error_at({line_number, bad_column}, TextProblem::not_utf8);
        }
        start = end + 1;
        LineReader reader{cps, line_number};
        if (line_number == 1 && !reader.done() && reader.peek() == BYTE_ORDER_MARK) {
            cps.erase(cps.begin());
        }
        reader.skip_blanks();
        if (reader.done() || reader.peek() == '#') continue;
        if (starts_with_word(reader, HEADER_WORD)) {
            if (!header_allowed) return error_at(reader.place(), TextProblem::header_not_first);
            header_allowed = false;
            names->has_header = true;
            names->header_place = reader.place();
            if (const auto error = read_header(&reader, set, names, tape_allowed)) return error;
        } else if (starts_with_word(reader, DIRECTORY_WORD) ||
                   starts_with_word(reader, PARTITION_WORD)) {
            header_allowed = false;
            TextSection section;
            section.partition = starts_with_word(reader, PARTITION_WORD);
            section.first_name = names->names.size();
            if (const auto error = read_section_line(&reader, set, &section)) return error;
            names->sections.push_back(std::move(section));
        } else {
            header_allowed = false;
            EntryLine line;
            if (const auto error = read_entry_line(&reader, set, &line)) return error;
            if (line.action == LineAction::keep) {
                names->name_places.push_back(line.name_place);
                names->names.push_back(line.name);
            }
            names->lines.push_back(line);
        }
    }
    names->end = {line_number + 1, 1};
    return std::nullopt;
}

std::optional<TextError> text_to_names(const std::string& text, CharacterSet set,
                                       NamesText* names)
{
    return read_names(text, set, names, false);
}
