// The tool's core for the web page, through embind: the page hands over an image and the
// option words of its rules, and gets back what the command line would say and write. The
// words go through the tool's own parser and checks, the names through the same rewrite and
// listing, so the page holds no rule of its own.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include "front/command_line.hpp"
#include "front/destination.hpp"
#include "front/listing.hpp"
#include "front/names.hpp"
#include "front/texts.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "image/image_kind.hpp"

using emscripten::val;

namespace {

// The image the page has open, as the user's file holds it, and the last rewrite of it.
struct PageImage {
    std::string name;
    std::vector<std::uint8_t> bytes;
    const ImageKind* kind = nullptr;
    std::vector<std::uint8_t> rewritten;
};

PageImage page;

val rules_object(const RewriteRules& rules)
{
    val object = val::object();
    object.set("to_koala", rules.to_koala);
    object.set("from_koala", rules.from_koala);
    object.set("koala_alt", rules.koala_alt);
    object.set("nice", rules.nice);
    object.set("from_code", rules.from_code);
    object.set("to_code", rules.to_code);
    object.set("only_first", rules.only_first);
    return object;
}

}  // namespace

// The page reads no file, so no failure it reports carries an error number of the system;
// the words for one are still linked in with the rest of them.
std::string system_error_text(int error) { return "error " + std::to_string(error); }

// Takes the image the user opened, under its file name; returns the tool's message for a
// size no kind has, else the empty text.
std::string load_image(const std::string& name, const std::string& bytes)
{
    page = PageImage();
    page.name = name;
    page.kind = find_image_kind(bytes.size());
    if (page.kind == nullptr) {
        Failure failure = reason_failure(Step::read_source, name, Reason::unknown_size);
        failure.number = bytes.size();
        return failure_text(failure);
    }
    page.bytes.assign(bytes.begin(), bytes.end());
    return "";
}

// Applies the option words to the image taken last, as "namswap WORDS NAME" would: the
// tool's error message (the rules then left out), the listing as -list draws it (SGR 7 and
// 27 around reversed cells), the warning of a damaged directory, the progress line, the
// download's name and the rules as the words set them up to an error.
val apply_words(const val& word_array)
{
    std::vector<std::string> words = emscripten::vecFromJSArray<std::string>(word_array);
    words.push_back(page.name);
    ParsedCommandLine parsed = parse_command_line(words);
    std::string error = parsed.error;
    // The image open is the source and the download its destination, so a name among the
    // words would be a parameter too many.
    if (error.empty() && parsed.settings.dest_path) error = text_unknown_parameter();
    if (error.empty()) {
        if (const std::optional<std::string> refused = check_rules(parsed.settings.rules)) {
            error = *refused;
        }
    }
    const RewriteRules rules = error.empty() ? parsed.settings.rules : RewriteRules();

    val result = val::object();
    result.set("error", error);
    result.set("rules", rules_object(parsed.settings.rules));  // as read, for the controls
    page.rewritten.clear();
    if (page.kind == nullptr) return result;

    DiskImage image = memory_image(page.bytes);
    Directory directory;
    read_directory(&image, &directory);  // from memory: it cannot fail
    const std::vector<NameBytes> original_names = directory_names(image, directory);
    const std::vector<unsigned> writes = rewrite_directory(&image, directory, rules);
    write_changes(&image);
    result.set("listing", render_listing(build_listing(image, directory, original_names), true));
    result.set("warning", directory.stopped ? link_warning(*page.kind, *directory.stopped) : "");
    result.set("progress", progress_text(writes, rules.only_first));
    result.set("destination", default_destination(page.name, page.kind->extension));
    if (error.empty()) page.rewritten = std::move(image.memory);
    return result;
}

// The bytes of the last rewrite without an error, for the download; empty after an error.
// A view into the module's memory: the page copies it before it calls in again.
val rewritten_bytes()
{
    return val(emscripten::typed_memory_view(page.rewritten.size(), page.rewritten.data()));
}

EMSCRIPTEN_BINDINGS(namswap)
{
    emscripten::function("load_image", &load_image);
    emscripten::function("apply_words", &apply_words);
    emscripten::function("rewritten_bytes", &rewritten_bytes);
}
