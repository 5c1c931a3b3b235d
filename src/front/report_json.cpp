// The report for a program: JSON Lines on standard output, one object an image and the summary
// last, written with nlohmann-json (its keys in their sorted order).
#include <nlohmann/json.hpp>

#include "front/json_lines.hpp"
#include "front/report_catalogue.hpp"
#include "front/report.hpp"

namespace {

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

// Nothing is written: -dryrun, or -list without a mode that writes.
bool dry(const RunSettings& settings) { return settings.dry_run || settings.list; }

void json_image(const RunSettings& settings, const ImageReport& image)
{
    nlohmann::json object;
    add_path_json(&object, image.path);
    if (dry(settings)) object["dry_run"] = true;
    object["kind"] = kind_json(image.kind);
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
    for (const std::string& warning : image.warnings) warnings.push_back(warning);
    object["warnings"] = warnings;
    object["error"] = image.outcome == Outcome::failed ? nlohmann::json(image.error) : nullptr;
    const char* reason = image_reason_code(image);
    object["reason"] = reason != nullptr ? nlohmann::json(reason) : nullptr;
    if (settings.picture_path) {
        object["picture"] = image.picture.empty() ? nlohmann::json(nullptr)
                                                  : nlohmann::json(image.picture);
    }
    if (image.catalogue) add_catalogue_json(&object, *image.catalogue);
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
    if (settings.list) summary["format"] = CATALOGUE_FORMAT;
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
