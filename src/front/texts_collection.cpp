// The words of a collection's report: a line an image, its summary and the progress bar.
#include <string>
#include <vector>

#include "front/shell_quote.hpp"
#include "front/texts.hpp"

std::string text_image_changed(const std::string& path, std::size_t names, bool dry_run)
{
    return shown_path(path) + ": " + std::to_string(names) + (names == 1 ? " name " : " names ") +
           (dry_run ? "would change" : "changed");
}

std::string text_image_unchanged(const std::string& path)
{
    return shown_path(path) + ": unchanged";
}

std::string text_skip_reason(SkipReason reason)
{
    switch (reason) {
    case SkipReason::symbolic_link:
        return "symbolic link";
    case SkipReason::output_folder:
        return "the output folder";
    case SkipReason::changed_since_found:
        return "changed since it was found";
    }
    return "";
}

std::string text_image_skipped(const std::string& path, SkipReason reason)
{
    return shown_path(path) + ": skipped (" + text_skip_reason(reason) + ")";
}

std::string text_image_listed(const std::string& path) { return shown_path(path) + ":"; }

std::string text_image_failed(const std::string& path, const std::string& reason)
{
    return "ERROR: " + shown_path(path) + ": " + reason + ".";
}

std::string text_output_exists(const std::string& output)
{
    return quoted_path(output) + " exists; -yes replaces it";
}

std::string text_output_taken(const std::string& output)
{
    return quoted_path(output) + " is the output of an image before";
}

std::string text_link_in_destination(const std::string& link)
{
    return quoted_path(link) +
           " is a symbolic link inside the destination folder; not writing through it";
}

std::string text_batch_unflushed(const Failure& failure)
{
    return "the images written with it could not be flushed: " + system_error_text(failure.error);
}

std::string text_image_no_memory() { return "not enough memory"; }

std::string image_link_warning(const std::string& path, const ImageKind& kind,
                               const Failure& stopped)
{
    const std::string prefix = "WARNING: ";
    return prefix + shown_path(path) + ": " + link_warning(kind, stopped).substr(prefix.size());
}

std::string text_collection_summary(const CollectionCounts& counts)
{
    const std::size_t total = counts.changed + counts.unchanged + counts.skipped + counts.failed;
    return std::to_string(total) + (total == 1 ? " image: " : " images: ") +
           std::to_string(counts.changed) + " changed, " + std::to_string(counts.unchanged) +
           " unchanged, " + std::to_string(counts.skipped) + " skipped, " +
           std::to_string(counts.failed) + " failed";
}

namespace {

std::string clock_text(double seconds)
{
    const long whole = static_cast<long>(seconds + 0.5);
    const long minutes = whole / 60;
    const long rest = whole % 60;
    return std::to_string(minutes) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

// The UTF-8 characters of text from its end, up to cells of them.
std::string last_cells(const std::string& text, std::size_t cells)
{
    std::size_t at = text.size();
    std::size_t taken = 0;
    while (at > 0 && taken < cells) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++taken;
    }
    return text.substr(at);
}

}  // namespace

std::string text_progress_bar(std::size_t done, std::size_t total, const std::string& path,
                              double per_second, double seconds_left, std::size_t width)
{
    const std::string current = shown_path(path);
    constexpr std::size_t BAR_CELLS = 20;
    const std::size_t filled = total == 0 ? 0 : BAR_CELLS * done / total;
    std::string line = "[" + std::string(filled, '#') + std::string(BAR_CELLS - filled, '-') +
                       "] " + std::to_string(done) + "/" + std::to_string(total);
    if (per_second > 0) line += " " + std::to_string(static_cast<long>(per_second + 0.5)) + "/s";
    if (seconds_left >= 0) line += " " + clock_text(seconds_left) + " left";
    line += " ";
    if (line.size() + 4 < width) {
        const std::size_t room = width - line.size() - 1;
        const std::string tail = last_cells(current, room);
        line += tail.size() == current.size() ? tail : "..." + last_cells(current, room - 3);
    }
    return line;
}
