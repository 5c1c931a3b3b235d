// The report for a person: each image's line on standard output, a failure's and a walk's
// warning on standard error, in the words of texts.cpp.
#include <cstdio>

#include "front/output.hpp"
#include "front/report.hpp"

namespace {

void text_image(const RunSettings& settings, const ImageReport& image)
{
    const std::string& path = image.path;
    if (image.stopped && image.kind != nullptr) {
        print_error_line(image_link_warning(path, *image.kind, *image.stopped));
    }
    switch (image.outcome) {
    case Outcome::changed:
    case Outcome::unchanged:
        if (settings.list) {
            std::printf("%s\n%s\n", text_image_listed(path).c_str(), image.listing.c_str());
        } else if (image.outcome == Outcome::changed) {
            std::printf("%s\n",
                        text_image_changed(path, image.changes.size(), settings.dry_run).c_str());
        } else {
            std::printf("%s\n", text_image_unchanged(path).c_str());
        }
        break;
    case Outcome::skipped:
        std::printf("%s\n", text_image_skipped(path, *image.skipped).c_str());
        break;
    case Outcome::failed:
        print_error_line(text_image_failed(path, image.error));
        break;
    }
}

void text_summary(const RunSettings&, const CollectionCounts& counts)
{
    std::printf("%s\n", text_collection_summary(counts).c_str());
}

}  // namespace

const CollectionReport TEXT_REPORT = {text_image, text_summary};
