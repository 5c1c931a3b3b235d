// The words of a collection's report: a line an image, its summary and the progress bar.
#include <algorithm>
#include <string>
#include <vector>

#include "front/listing.hpp"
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

std::string text_outputs_present(const std::vector<std::string>& outputs)
{
    constexpr std::size_t NAMED = 3;
    const std::size_t count = outputs.size();
    std::string text = "ERROR: " + std::to_string(count) +
                       (count == 1 ? " output is there already: " : " outputs are there already: ");
    for (std::size_t i = 0; i < count && i < NAMED; ++i) {
        if (i > 0) text += ", ";
        text += quoted_path(outputs[i]);
    }
    if (count > NAMED) text += " and " + std::to_string(count - NAMED) + " more";
    return text + (count == 1 ? "; -yes replaces it." : "; -yes replaces them.") +
           " Nothing was written.";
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

std::string text_image_warning(const std::string& path, const std::string& warning)
{
    const std::string prefix = "WARNING: ";
    return prefix + shown_path(path) + ": " + warning.substr(prefix.size());
}

std::string text_collection_summary(const CollectionCounts& counts)
{
    const std::size_t total = counts.changed + counts.unchanged + counts.skipped + counts.failed;
    std::string text = std::to_string(total);
    if (counts.interrupted != 0) {
        text = "Interrupted: " + text + " of " + std::to_string(counts.found) +
               (counts.found == 1 ? " image done: " : " images done: ");
    } else {
        text += total == 1 ? " image: " : " images: ";
    }
    text += std::to_string(counts.changed) + (counts.dry_run ? " would change, " : " changed, ") +
            std::to_string(counts.unchanged) + " unchanged, " + std::to_string(counts.skipped) +
            " skipped, " + std::to_string(counts.failed) + " failed";
    if (counts.passed_over > 0) {
        text += ", " + std::to_string(counts.passed_over) +
                (counts.passed_over == 1 ? " other file passed over" : " other files passed over");
    }
    return text;
}

namespace {

std::string clock_text(double seconds)
{
    const long whole = static_cast<long>(seconds + 0.5);
    const long minutes = whole / 60;
    const long rest = whole % 60;
    return std::to_string(minutes) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

struct WideRange {
    char32_t first;
    char32_t last;
};

// The characters a terminal shows two cells wide (East Asian wide and full-width forms, the
// emoji pictographs). Counting any other as one cell can only leave a cell free: combining
// marks take none.
constexpr WideRange WIDE_CHARACTERS[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x16FE0, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F18E, 0x1F18E},
    {0x1F200, 0x1F2FF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB},
    {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

std::size_t cells_of(char32_t code)
{
    for (const WideRange& range : WIDE_CHARACTERS) {
        if (code >= range.first && code <= range.last) return 2;
    }
    return 1;
}

// The UTF-8 characters of text from its end, as many as cells hold.
std::string last_cells(const std::string& text, std::size_t cells)
{
    std::size_t at = text.size();
    std::size_t taken = 0;
    while (at > 0) {
        std::size_t start = at - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::vector<char32_t> code;
        std::size_t bad = 0;
        const std::size_t width =
            decode_utf8(text.substr(start, at - start), &code, &bad) && code.size() == 1
                ? cells_of(code[0])
                : 1;
        if (taken + width > cells) break;
        taken += width;
        at = start;
    }
    return text.substr(at);
}

// Below it only the counts are shown; from it on, a bar of at least MIN_BAR_CELLS.
constexpr std::size_t COUNTS_ONLY_BELOW = 30;
constexpr std::size_t BAR_CELLS = 20;
constexpr std::size_t MIN_BAR_CELLS = 5;

}  // namespace

std::string text_progress_bar(std::size_t done, std::size_t total, const std::string& path,
                              double per_second, double seconds_left, std::size_t width)
{
    // The last column is never written, so no terminal wraps the line.
    const std::size_t room = width > 0 ? width - 1 : 0;
    const std::string counts = std::to_string(done) + "/" + std::to_string(total);
    if (width < COUNTS_ONLY_BELOW) return counts.size() <= room ? counts : "";
    // What follows the bar: its time left and then its rate are left out where the whole bar
    // would not fit beside them; with the counts alone the bar gets shorter.
    std::string rate;
    if (per_second > 0) rate = " " + std::to_string(static_cast<long>(per_second + 0.5)) + "/s";
    std::string left;
    if (seconds_left >= 0) left = " " + clock_text(seconds_left) + " left";
    const auto fits = [room](const std::string& after, std::size_t cells) {
        return 2 + cells + after.size() + 1 <= room;
    };
    std::string after = " " + counts + rate + left;
    if (!fits(after, BAR_CELLS)) after = " " + counts + rate;
    if (!fits(after, BAR_CELLS)) after = " " + counts;
    if (!fits(after, MIN_BAR_CELLS)) return counts.size() <= room ? counts : "";
    const std::size_t cells = std::min(BAR_CELLS, room - 2 - after.size() - 1);
    const std::size_t filled = total == 0 ? 0 : cells * done / total;
    std::string line =
        "[" + std::string(filled, '#') + std::string(cells - filled, '-') + "]" + after + " ";
    const std::string current = shown_path(path);
    if (line.size() + 4 < width) {
        const std::size_t free = width - line.size() - 1;
        const std::string tail = last_cells(current, free);
        line += tail.size() == current.size() ? tail : "..." + last_cells(current, free - 3);
    }
    return line;
}

std::string text_image_picture(const std::string& path, const std::string& picture)
{
    return shown_path(path) + ": picture " + quoted_path(picture);
}

std::string text_collection_picture_of_several(std::size_t count)
{
    return "it holds " + std::to_string(count) + " images; -picture draws a zip archive of one image";
}
