#include "front/petmate.hpp"

#include "front/json_value.hpp"

namespace {

constexpr long long MOST_SCREEN_CODE = 0xFF;
// Past any screen a C64 program shows (Petmate's own are at most a few hundred cells a side):
// a bound, so that a width times a height cannot overflow.
constexpr long long MOST_SIDE = 65535;

struct Charset {
    const char* name;
    bool lower;
};

constexpr Charset CHARSETS[] = {{"upper", false}, {"lower", true}};

PetmateError problem(PetmateProblem what)
{
    PetmateError error;
    error.problem = what;
    return error;
}

bool whole_in(const JsonValue* value, long long least, long long most)
{
    return value != nullptr && value->kind == JsonKind::number && value->whole &&
           value->whole_value >= least && value->whole_value <= most;
}

// The framebuf the screen's place in "screens" names; without that list, the framebufs stand
// in their own order.
std::optional<PetmateError> framebuf_of(const JsonValue& workspace, std::size_t screen,
                                        const JsonValue** framebuf)
{
    const JsonValue* framebufs = json_member(workspace, "framebufs");
    const JsonValue* screens = json_member(workspace, "screens");
    if (screens != nullptr && screens->kind != JsonKind::array) {
        return problem(PetmateProblem::not_a_workspace);
    }
    const std::size_t count = screens != nullptr ? screens->items.size()
                                                 : framebufs->items.size();
    if (screen >= count) {
        PetmateError error = problem(PetmateProblem::no_such_screen);
        error.number = static_cast<long long>(count);
        return error;
    }
    std::size_t index = screen;
    if (screens != nullptr) {
        const JsonValue& named = screens->items[screen];
        const auto last = static_cast<long long>(framebufs->items.size()) - 1;
        if (!whole_in(&named, 0, last)) return problem(PetmateProblem::no_framebuf);
        index = static_cast<std::size_t>(named.whole_value);
    }
    *framebuf = &framebufs->items[index];
    if ((*framebuf)->kind != JsonKind::object) return problem(PetmateProblem::size);
    return std::nullopt;
}

std::optional<PetmateError> read_charset(const JsonValue& framebuf, PetmateScreen* out)
{
    const JsonValue* charset = json_member(framebuf, "charset");
    out->lower = false;
    if (charset == nullptr || charset->kind == JsonKind::null) return std::nullopt;
    if (charset->kind == JsonKind::string) {
        for (const Charset& known : CHARSETS) {
            if (charset->text == known.name) {
                out->lower = known.lower;
                return std::nullopt;
            }
        }
    }
    PetmateError error = problem(PetmateProblem::charset);
    error.text = charset->kind == JsonKind::string ? charset->text : "";
    return error;
}

std::optional<PetmateError> read_cells(const JsonValue& framebuf, PetmateScreen* out)
{
    const JsonValue* width = json_member(framebuf, "width");
    const JsonValue* height = json_member(framebuf, "height");
    if (!whole_in(width, 1, MOST_SIDE) || !whole_in(height, 1, MOST_SIDE)) {
        return problem(PetmateProblem::size);
    }
    out->width = static_cast<std::size_t>(width->whole_value);
    out->height = static_cast<std::size_t>(height->whole_value);
    const JsonValue* rows = json_member(framebuf, "framebuf");
    if (rows == nullptr || rows->kind != JsonKind::array || rows->items.size() != out->height) {
        PetmateError error = problem(PetmateProblem::rows);
        error.expected = height->whole_value;
        error.number = rows != nullptr && rows->kind == JsonKind::array
                           ? static_cast<long long>(rows->items.size())
                           : 0;
        return error;
    }
    out->codes.clear();
    out->codes.reserve(out->width * out->height);
    for (std::size_t r = 0; r < out->height; ++r) {
        const JsonValue& row = rows->items[r];
        if (row.kind != JsonKind::array || row.items.size() != out->width) {
            PetmateError error = problem(PetmateProblem::row_cells);
            error.expected = width->whole_value;
            error.row = r;
            error.number = row.kind == JsonKind::array
                               ? static_cast<long long>(row.items.size())
                               : 0;
            return error;
        }
        for (std::size_t c = 0; c < out->width; ++c) {
            const JsonValue& cell = row.items[c];
            const JsonValue* code =
                cell.kind == JsonKind::object ? json_member(cell, "code") : nullptr;
            if (!whole_in(code, 0, MOST_SCREEN_CODE)) {
                PetmateError error = problem(PetmateProblem::cell);
                error.row = r;
                error.column = c;
                return error;
            }
            out->codes.push_back(static_cast<std::uint8_t>(code->whole_value));
        }
    }
    return std::nullopt;
}

}  // namespace

bool looks_like_petmate(const std::string& text)
{
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        return c == '{';
    }
    return false;
}

std::optional<PetmateError> read_petmate_screen(const std::string& text, std::size_t screen,
                                                PetmateScreen* out)
{
    JsonValue workspace;
    if (const std::optional<JsonError> malformed = read_json(text, &workspace)) {
        PetmateError error = problem(PetmateProblem::malformed_json);
        error.line = malformed->line;
        error.column = malformed->column;
        return error;
    }
    if (workspace.kind != JsonKind::object) return problem(PetmateProblem::not_a_workspace);
    const JsonValue* version = json_member(workspace, "version");
    const JsonValue* framebufs = json_member(workspace, "framebufs");
    if (version == nullptr || version->kind != JsonKind::number || framebufs == nullptr ||
        framebufs->kind != JsonKind::array) {
        return problem(PetmateProblem::not_a_workspace);
    }
    if (!version->whole) return problem(PetmateProblem::not_a_workspace);
    if (version->whole_value != PETMATE_VERSION) {
        PetmateError error = problem(PetmateProblem::version);
        error.number = version->whole_value;
        return error;
    }
    const JsonValue* framebuf = nullptr;
    if (auto error = framebuf_of(workspace, screen, &framebuf)) return error;
    if (auto error = read_charset(*framebuf, out)) return error;
    return read_cells(*framebuf, out);
}
