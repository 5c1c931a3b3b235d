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

// Where text is the product, text that could not be written is a failure: a full disk, a
// closed descriptor. (A pipe whose reader has gone ends the process by SIGPIPE first.)
int text_status(int status)
{
    const Result failed = flush_text_output();
    if (!failed) return status;
    print_error_line(failure_text(*failed));
    return STATUS_ERROR;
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
// nothing is written and nothing is asked.
int do_list(const RunSettings& settings)
{
    DiskImage image;
    if (const Result failed = load_image(*settings.source_path, &image)) {
        print_error_line(failure_text(*failed));
        return STATUS_ERROR;
    }
    const Directory directory = read_directory(image);
    const std::vector<NameBytes> original_names = directory_names(image, directory);
    rewrite_directory(&image, directory, settings.rules);
    const std::string listing =
        render_listing(build_listing(image, directory, original_names), reverse_video_wanted());
    std::fputs(listing.c_str(), stdout);
    warn_if_stopped(image, directory);
    return text_status(STATUS_OK);
}

// Anything under the destination's name is asked about; a link to nothing is refused, as a
// write through it would make a file somewhere else. False when the run ends here, with its
// status in *status.
bool destination_cleared(const std::string& dest, int* status)
{
    switch (path_presence(dest)) {
    case PathPresence::absent:
        return true;
    case PathPresence::dangling_link:
        print_error_line(text_dangling_destination(dest));
        *status = STATUS_ERROR;
        return false;
    case PathPresence::present:
    case PathPresence::folder:
        break;
    }
    if (confirm_overwrite()) return true;
    *status = STATUS_DECLINED;
    return false;
}

// The destination's name: the one given, the file under the source's name in a folder given,
// or one made from the source's name; the tool says which name it made.
std::string destination_name(const RunSettings& settings, const DiskImage& image)
{
    const std::string& source = *settings.source_path;
    std::string dest;
    if (!settings.dest_path) {
        dest = default_destination(source, image.kind->extension);
    } else if (is_folder_destination(*settings.dest_path)) {
        dest = destination_in_folder(*settings.dest_path, source);
    } else {
        return *settings.dest_path;
    }
    std::fputs(text_destination_set(dest).c_str(), stdout);
    return dest;
}

// The source is loaded, and so its kind known, before anything is said about the
// destination: a source that is refused never gets as far as the question.
int do_run(const RunSettings& settings)
{
    // The product is the image: a reader of the text that has gone costs only the text.
    ignore_lost_output_reader();
    DiskImage image;
    if (const Result failed = load_image(*settings.source_path, &image)) {
        print_error_line(failure_text(*failed));
        return STATUS_ERROR;
    }
    const std::string dest = destination_name(settings, image);
    // One of the tool's own descriptors ("/dev/stdout") is written where it stands, unasked;
    // when it is standard output the tool's text goes to standard error, so that the output
    // carries the image alone.
    const int descriptor = own_descriptor(dest);
    std::FILE* const text = descriptor == STANDARD_OUTPUT ? stderr : stdout;
    int status = STATUS_OK;
    if (descriptor < 0 && !destination_cleared(dest, &status)) return status;

    const Directory directory = read_directory(image);
    const std::vector<unsigned> writes = rewrite_directory(&image, directory, settings.rules);
    std::fputs(progress_text(writes, settings.rules.only_first).c_str(), text);
    warn_if_stopped(image, directory);
    const Result failed = descriptor >= 0 ? write_image(image, descriptor, dest)
                                          : save_image(image, dest);
    if (failed) {
        // A pipe that carries the image ends the tool once its reader has gone, as it ends cat;
        // only a lost reader of the text is the tool's to ignore.
        if (descriptor >= 0) end_if_reader_gone(descriptor, *failed);
        print_error_line(failure_text(*failed));
        return STATUS_ERROR;
    }
    std::fflush(text);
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
