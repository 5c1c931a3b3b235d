#include "front/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "front/command_line.hpp"
#include "front/destination.hpp"
#include "front/listing.hpp"
#include "front/names.hpp"
#include "front/screens.hpp"
#include "front/texts.hpp"
#include "front/usage.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/signals.hpp"

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_ERROR = 1;
constexpr int STATUS_DECLINED = 5;

constexpr int STANDARD_OUTPUT = 1;  // its descriptor, as own_descriptor names it

// Standard output first, so that a terminal or a "2>&1" shows both streams in order.
void print_error_line(const std::string& line)
{
    flush_text_output();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

int report(const Failure& failure)
{
    print_error_line(failure_text(failure));
    return STATUS_ERROR;
}

// Where text is the product, text that could not be written is a failure: a full disk, a
// closed descriptor. (A pipe whose reader has gone ends the process by SIGPIPE first.)
int text_status(int status)
{
    const Result failed = flush_text_output();
    if (!failed) return status;
    return report(*failed);
}

// NO_COLOR as its convention has it: set to anything but the empty text.
bool reverse_video_wanted()
{
    const char* no_color = std::getenv("NO_COLOR");
    return stdout_is_terminal() && (no_color == nullptr || *no_color == '\0');
}

void warn_if_stopped(const DiskImage& image, const Directory& directory)
{
    if (directory.stopped) print_error_line(link_warning(*image.kind, *directory.stopped));
}

// The names are kept before the rules run, so the listing can mark those they changed;
// nothing is written and nothing is asked. Only the header, BAM and directory sectors are read.
int do_list(const RunSettings& settings)
{
    SourceFile source;
    const ImageKind* kind = nullptr;
    if (const Result failed = open_image(*settings.source_path, &source, &kind)) {
        return report(*failed);
    }
    DiskImage image = source_image(source, *kind);
    Directory directory;
    if (const Result failed = read_directory(&image, &directory)) return report(*failed);
    if (const Result failed = check_source_unchanged(source)) return report(*failed);
    const std::vector<NameBytes> original_names = directory_names(image, directory);
    rewrite_directory(&image, directory, settings.rules);
    // Line by line, so the text of a full directory is never held whole.
    const bool reverse_video = reverse_video_wanted();
    std::string text;
    for (std::size_t i = 0; i < listing_line_count(directory); ++i) {
        text.clear();
        render_line(listing_line(image, directory, original_names, i), reverse_video, &text);
        std::fputs(text.c_str(), stdout);
    }
    warn_if_stopped(image, directory);
    return text_status(STATUS_OK);
}

// The destination's name: the one given, the file under the source's name in a folder given,
// or one made from the source's name; the tool says which name it made.
Result destination_name(const RunSettings& settings, const ImageKind& kind, std::string* dest)
{
    const std::string& source = *settings.source_path;
    if (!settings.dest_path) {
        *dest = default_destination(source, kind.extension);
    } else {
        bool folder = false;
        if (const Result failed = is_folder_destination(*settings.dest_path, &folder)) {
            return failed;
        }
        *dest = *settings.dest_path;
        if (!folder) return std::nullopt;
        *dest = destination_in_folder(*settings.dest_path, source);
    }
    std::fputs(text_destination_set(*dest).c_str(), stdout);
    return std::nullopt;
}

// Walks and rewrites the image where it is kept, and prints the progress.
Result rewrite_image(DiskImage* image, const RunSettings& settings, std::FILE* text)
{
    Directory directory;
    if (const Result failed = read_directory(image, &directory)) return failed;
    const std::vector<unsigned> writes = rewrite_directory(image, directory, settings.rules);
    std::fputs(progress_text(writes, settings.rules.only_first).c_str(), text);
    warn_if_stopped(*image, directory);
    return encode_changes(image);
}

// A container whose directory cannot be decoded, or not rewritten exactly, is refused as a
// source of no kind is: before anything is said about the destination. Its copy is walked
// again, so what is written is still what was walked.
Result check_container(const SourceFile& source, const ImageKind& kind,
                       const RunSettings& settings)
{
    if (kind.signature == nullptr) return std::nullopt;
    DiskImage image = source_image(source, kind);
    Directory directory;
    if (const Result failed = read_directory(&image, &directory)) return failed;
    rewrite_directory(&image, directory, settings.rules);
    return encode_changes(&image);
}

// Something that cannot take a new file's place (one of the tool's own descriptors, a device,
// a pipe) gets the source's bytes with the rewritten sectors laid over them.
Result stream_run(const SourceFile& source, const ImageKind& kind, const RunSettings& settings,
                  int descriptor, const std::string& dest, std::FILE* text)
{
    DiskImage image = source_image(source, kind);
    if (const Result failed = rewrite_image(&image, settings, text)) return failed;
    if (const Result failed = stream_image(source, image, descriptor, dest)) {
        return failed;
    }
    return check_source_unchanged(source);
}

// The new image is a copy of the source made in the destination's folder, walked and
// rewritten where it stands, so what is written is what was walked; it takes the
// destination's name only when complete.
Result copy_run(SourceFile* source, const ImageKind& kind, const RunSettings& settings,
                Destination* destination)
{
    NewFile copy;
    if (const Result failed = create_copy(*destination, *source, &copy)) {
        // The names are rewritten before anything is written, so the progress comes first
        // whether or not a file could be made.
        DiskImage image = source_image(*source, kind);
        rewrite_image(&image, settings, stdout);
        return failed;
    }
    Result failed = check_source_unchanged(*source);
    DiskImage image = copy_image(copy, *destination, kind);
    if (!failed) failed = rewrite_image(&image, settings, stdout);
    if (!failed) failed = write_changes(&image);
    if (failed) {
        discard_copy(*destination, &copy);
        return failed;
    }
    release_before_replace(source);
    return commit_copy(destination, &copy);
}

// The source is opened, and so its kind known, before anything is said about the
// destination: a source that is refused never gets as far as the question.
int do_run(const RunSettings& settings)
{
    // The product is the image: a reader of the text that has gone costs only the text.
    ignore_lost_output_reader();
    SourceFile source;
    const ImageKind* kind = nullptr;
    if (const Result failed = open_image(*settings.source_path, &source, &kind)) {
        return report(*failed);
    }
    if (const Result failed = check_container(source, *kind, settings)) return report(*failed);
    std::string dest;
    if (const Result failed = destination_name(settings, *kind, &dest)) return report(*failed);
    // One of the tool's own descriptors ("/dev/stdout") is written where it stands, unasked;
    // when it is standard output the tool's text goes to standard error, so that the output
    // carries the image alone.
    const int descriptor = own_descriptor(dest);
    if (descriptor >= 0) {
        std::FILE* const text = descriptor == STANDARD_OUTPUT ? stderr : stdout;
        if (const Result failed = stream_run(source, *kind, settings, descriptor, dest, text)) {
            // A pipe that carries the image ends the tool once its reader has gone, as it ends
            // cat; only a lost reader of the text is the tool's to ignore.
            end_if_reader_gone(descriptor, *failed);
            return report(*failed);
        }
        std::fflush(text);
        return STATUS_OK;
    }

    // What is under the name is looked at once, and the answer is held to.
    Destination destination;
    if (const Result failed = check_destination(dest, &destination)) return report(*failed);
    if (destination.presence != PathPresence::absent && !confirm_overwrite(settings.yes)) {
        return STATUS_DECLINED;
    }
    const Result failed = destination.regular
                              ? copy_run(&source, *kind, settings, &destination)
                              : stream_run(source, *kind, settings, -1, dest, stdout);
    if (failed) return report(*failed);
    flush_text_output();
    return STATUS_OK;
}

int show_screen(Screen screen)
{
    switch (screen) {
    case Screen::examples:
        print_examples();
        break;
    case Screen::petscii:
        show_petscii_info();
        break;
    case Screen::help:
        print_help(PROGRAM_NAME);
        break;
    case Screen::version:
        print_version();
        break;
    case Screen::none:
        break;
    }
    return text_status(STATUS_OK);
}

}  // namespace

int run_namswap(const std::vector<std::string>& arguments)
{
    const ParsedCommandLine parsed = parse_command_line(arguments);
    if (!parsed.error.empty()) return fail(parsed.error);
    if (parsed.screen != Screen::none) return show_screen(parsed.screen);
    if (const std::optional<std::string> error = check_settings(parsed.settings)) {
        return fail(*error);
    }
    return parsed.settings.list ? do_list(parsed.settings) : do_run(parsed.settings);
}
