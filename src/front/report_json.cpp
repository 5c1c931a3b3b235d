// The report for a program: JSON Lines on standard output, one object an image and the summary
// last, written with nlohmann-json (its keys in their sorted order).
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "front/petscii_glyphs.hpp"
#include "front/report.hpp"
#include "platform/console.hpp"

namespace {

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

constexpr std::uint8_t NAME_PADDING = 0xA0;

// A name as the listing shows it, up to its padding, in one character set.
std::string name_text(const NameBytes& name, bool upper)
{
    std::string text;
    for (const std::uint8_t code : name) {
        if (code == NAME_PADDING) break;
        append_utf8(&text, upper ? PETSCII_GLYPHS[code].upper : PETSCII_GLYPHS[code].lower);
    }
    return text;
}

nlohmann::json name_json(const NameBytes& name)
{
    return {{"hex", hex_bytes(name.data(), name.size())},
            {"upper", name_text(name, true)},
            {"lower", name_text(name, false)}};
}

const char* outcome_word(Outcome outcome)
{
    switch (outcome) {
    case Outcome::changed:
        return "changed";
    case Outcome::unchanged:
        return "unchanged";
    case Outcome::skipped:
        return "skipped";
    case Outcome::failed:
        break;
    }
    return "failed";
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

// Invalid UTF-8 (in a path, in a system's text) is written as replacement characters, so the
// line is always JSON and nothing throws.
void print_json_line(const nlohmann::json& object)
{
    std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    escape_line_separators(&line);
    line += "\n";
    write_text_output(line);
}

// Nothing is written: -dryrun, or -list without a mode that writes.
bool dry(const RunSettings& settings) { return settings.dry_run || settings.list; }

void json_image(const RunSettings& settings, const ImageReport& image)
{
    const std::string& path = image.path;
    nlohmann::json object = {{"path", path}};
    if (dry(settings)) object["dry_run"] = true;
    std::vector<char32_t> code_points;
    std::size_t bad_column = 0;
    if (!decode_utf8(path, &code_points, &bad_column)) {
        object["path_hex"] =
            hex_bytes(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
    }
    if (image.kind != nullptr) {
        object["kind"] = {{"family", image.kind->family},
                          {"tracks", image.kind->track_count},
                          {"error_bytes", image.kind->error_bytes}};
    } else {
        object["kind"] = nullptr;
    }
    object["outcome"] = outcome_word(image.outcome);
    if (image.skipped) object["skipped"] = text_skip_reason(*image.skipped);
    nlohmann::json changes = nlohmann::json::array();
    for (const NameChange& change : image.changes) {
        changes.push_back({{"index", change.index},
                           {"before", name_json(change.before)},
                           {"after", name_json(change.after)}});
    }
    object["names_changed"] = changes;
    nlohmann::json warnings = nlohmann::json::array();
    if (image.stopped && image.kind != nullptr)
        warnings.push_back(link_warning(*image.kind, *image.stopped));
    object["warnings"] = warnings;
    object["error"] = image.outcome == Outcome::failed ? nlohmann::json(image.error) : nullptr;
    const char* reason = image_reason_code(image);
    object["reason"] = reason != nullptr ? nlohmann::json(reason) : nullptr;
    print_json_line(object);
}

void json_summary(const RunSettings& settings, const CollectionCounts& counts)
{
    nlohmann::json summary = {
        {"images", counts.changed + counts.unchanged + counts.skipped + counts.failed},
        {"changed", counts.changed},
        {"unchanged", counts.unchanged},
        {"skipped", counts.skipped},
        {"failed", counts.failed},
        {"dry_run", dry(settings)},
        {"found", counts.found},
        {"passed_over", counts.passed_over},
        {"interrupted", counts.interrupted != 0 ? nlohmann::json(signal_name(counts.interrupted))
                                                : nlohmann::json(nullptr)}};
    print_json_line({{"summary", summary}});
}

// Each image refused, by its reason's code, then the summary.
void json_refused(const RunSettings& settings, const std::vector<ImageReport>& images,
                  const CollectionCounts& counts)
{
    for (const ImageReport& image : images) json_image(settings, image);
    json_summary(settings, counts);
}

}  // namespace

const CollectionReport JSON_REPORT = {json_image, json_summary, json_refused};
