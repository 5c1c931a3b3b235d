// The report for a person: each image's line on standard output, a failure's and a walk's
// warning on standard error, in the words of texts.cpp.
#include "front/output.hpp"
#include "front/report.hpp"
#include "platform/console.hpp"

namespace {

void text_image(const RunSettings& settings, const ImageReport& image)
{
    const std::string& path = image.path;
    if (image.stopped && image.kind != nullptr) {
        print_error_line(image_link_warning(path, *image.kind, *image.stopped));
    }
    for (const std::string& warning : image.warnings) {
        print_error_line(text_image_warning(path, warning));
    }
    switch (image.outcome) {
    case Outcome::changed:
    case Outcome::unchanged:
        if (settings.list) {
            write_text_output(text_image_listed(path) + "\n" + image.listing + "\n");
        } else if (image.outcome == Outcome::changed) {
            write_text_output(
                text_image_changed(path, image.changes.size(), settings.dry_run) + "\n");
        } else {
            write_text_output(text_image_unchanged(path) + "\n");
        }
        if (!image.picture.empty()) {
            write_text_output(text_image_picture(path, image.picture) + "\n");
        }
        break;
    case Outcome::skipped:
        write_text_output(text_image_skipped(path, *image.skipped) + "\n");
        break;
    case Outcome::failed:
        print_error_line(text_image_failed(path, image.error));
        break;
    }
}

void text_summary(const RunSettings&, const CollectionCounts& counts)
{
    write_text_output(text_collection_summary(counts) + "\n");
}

// One line for them all, on standard error.
void text_refused(const RunSettings&, const std::vector<ImageReport>& images,
                  const CollectionCounts&)
{
    std::vector<std::string> outputs;
    for (const ImageReport& image : images) outputs.push_back(image.output);
    print_error_line(text_outputs_present(outputs));
}

}  // namespace

const CollectionReport TEXT_REPORT = {text_image, text_summary, text_refused};
