#include "front/json_lines.hpp"

#include <vector>

#include "front/petscii_glyphs.hpp"
#include "image/image_kind.hpp"
#include "platform/console.hpp"

namespace {

constexpr std::uint8_t NAME_PADDING = 0xA0;

// The bytes as the listing shows them, up to their padding, in one character set.
std::string petscii_text(const std::uint8_t* bytes, std::size_t length, bool upper)
{
    std::string text;
    for (std::size_t i = 0; i < length && bytes[i] != NAME_PADDING; ++i) {
        const PetsciiGlyph& glyph = PETSCII_GLYPHS[bytes[i]];
        append_utf8(&text, upper ? glyph.upper : glyph.lower);
    }
    return text;
}

struct LineSeparator {
    const char* utf8;
    const char* escape;
};

// U+2028 and U+2029, which some readers of lines take for line ends; the dump leaves them as
// they are, and writes them only inside strings.
constexpr LineSeparator LINE_SEPARATORS[] = {{"\xe2\x80\xa8", "\\u2028"},
                                             {"\xe2\x80\xa9", "\\u2029"}};

void escape_line_separators(std::string* line)
{
    for (const LineSeparator& row : LINE_SEPARATORS) {
        const std::string utf8 = row.utf8;
        const std::string escape = row.escape;
        for (std::size_t at = line->find(utf8); at != std::string::npos;
             at = line->find(utf8, at + escape.size())) {
            line->replace(at, utf8.size(), escape);
        }
    }
}

}  // namespace

std::string hex_bytes(const std::uint8_t* bytes, std::size_t length)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0x0F];
    }
    return text;
}

nlohmann::json petscii_json(const std::uint8_t* bytes, std::size_t length)
{
    return {{"hex", hex_bytes(bytes, length)},
            {"upper", petscii_text(bytes, length, true)},
            {"lower", petscii_text(bytes, length, false)}};
}

nlohmann::json name_json(const NameBytes& name) { return petscii_json(name.data(), name.size()); }

void add_path_json(nlohmann::json* object, const std::string& path)
{
    (*object)["path"] = path;
    std::vector<char32_t> code_points;
    std::size_t bad_column = 0;
    if (!decode_utf8(path, &code_points, &bad_column)) {
        (*object)["path_hex"] =
            hex_bytes(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
    }
}

nlohmann::json kind_json(const ImageKind* kind)
{
    if (kind == nullptr) return nullptr;
    // A file with an entry list has no tracks of its own; a CMD FD image's table is read as
    // one, but the image has its 81.
    nlohmann::json tracks =
        kind->entry_format == nullptr ? nlohmann::json(kind->track_count) : nlohmann::json();
    if (kind->cmd_sectors_per_track != 0) {
        const std::vector<KindFamily> families = kind_families();
        for (const KindFamily& family : families) {
            if (std::string(family.name) == kind->family) tracks = family.max_tracks;
        }
    }
    return {{"family", kind->family},
            {"tracks", tracks},
            {"error_bytes", kind->error_bytes}};
}

void print_json_line(const nlohmann::json& object)
{
    std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    escape_line_separators(&line);
    line += "\n";
    write_text_output(line);
}
