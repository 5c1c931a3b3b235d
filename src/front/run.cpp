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
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Where text is the product, text that could not be written is a failure: a full disk, a
// closed descriptor. (A pipe whose reader has gone ends the process by SIGPIPE first.)
int text_status(int status)
{
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
    print_error_line("ERROR: Cannot write to standard output.");
    return STATUS_ERROR;
}

// NO_COLOR as its convention has it: set to anything but the empty text.
bool reverse_video_wanted()
{
    const char* no_color = std::getenv("NO_COLOR");
    return stdout_is_terminal() && (no_color == nullptr || *no_color == '\0');
}

std::string load_error(const std::string& path, const LoadFailure& failure)
{
    const std::string quoted = "'" + path + "'";
    switch (failure.problem) {
    case LoadProblem::not_regular:
        return "ERROR: Source file " + quoted + " is not a regular file.";
    case LoadProblem::unknown_size:
        return "ERROR: Source file " + quoted + " (" + std::to_string(failure.size) +
               " bytes) is no D64, D71 or D81 image.";
    case LoadProblem::no_memory:
        return "ERROR: Not enough memory to load source file " + quoted + ".";
    case LoadProblem::changed:
        return "ERROR: Cannot read source file " + quoted + " whole (it changed while read).";
    case LoadProblem::cannot_read:
    case LoadProblem::none:
        break;
    }
    return "ERROR: Cannot read source file " + quoted + ".";
}

bool load_source(const std::string& path, DiskImage* image)
{
    LoadFailure failure;
    if (load_image(path, image, &failure)) return true;
    print_error_line(load_error(path, failure));
    return false;
}

void warn_if_stopped(const DiskImage& image, const LinkGuard& guard)
{
    if (guard.problem != LinkProblem::none) print_error_line(link_warning(*image.kind, guard));
}

// The names are kept before the rules run, so the listing can mark those they changed;
// nothing is written and nothing is asked.
int do_list(const RunSettings& settings)
{
    DiskImage image;
    if (!load_source(*settings.source_path, &image)) return STATUS_ERROR;
    const std::vector<NameBytes> original_names = directory_names(image);

    const LinkGuard guard = rewrite_directory(&image, settings.rules, nullptr);
    const std::string listing =
        render_listing(build_listing(image, original_names), reverse_video_wanted());
    std::fputs(listing.c_str(), stdout);
    warn_if_stopped(image, guard);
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
        print_error_line("ERROR: Destination file '" + dest +
                         "' is a dangling symbolic link; not writing through it.");
        *status = STATUS_ERROR;
        return false;
    case PathPresence::present:
        break;
    }
    if (confirm_overwrite()) return true;
    *status = STATUS_DECLINED;
    return false;
}

// The source is loaded, and so its kind known, before anything is said about the
// destination: a source that is refused never gets as far as the question.
int do_run(const RunSettings& settings)
{
    // The product is the image: a reader of the text that has gone costs only the text.
    ignore_lost_output_reader();
    const std::string& source = *settings.source_path;
    DiskImage image;
    if (!load_source(source, &image)) return STATUS_ERROR;

    std::string dest;
    if (settings.dest_path) {
        dest = *settings.dest_path;
    } else {
        dest = default_destination(source, image.kind->extension);
        std::printf("Destination file set to '%s'.\n", dest.c_str());
    }
    // One of the tool's own descriptors ("/dev/stdout") is written where it stands, unasked;
    // when it is standard output the tool's text goes to standard error, so that the output
    // carries the image alone.
    const int descriptor = own_descriptor(dest);
    std::FILE* const text = descriptor == STANDARD_OUTPUT ? stderr : stdout;
    int status = STATUS_OK;
    if (descriptor < 0 && !destination_cleared(dest, &status)) return status;

    std::string progress;
    const LinkGuard guard = rewrite_directory(&image, settings.rules, &progress);
    std::fputs(progress.c_str(), text);
    warn_if_stopped(image, guard);
    const bool saved = descriptor >= 0 ? write_image(image, descriptor) : save_image(image, dest);
    if (!saved) {
        print_error_line("ERROR: Cannot write destination file '" + dest + "'.");
        return STATUS_ERROR;
    }
    std::fflush(text);
    return STATUS_OK;
}

}  // namespace

int run_namswap(const std::vector<std::string>& arguments)
{
    const ParsedCommandLine parsed = parse_command_line(arguments);
    if (!parsed.error.empty()) fail(parsed.error);
    switch (parsed.screen) {
    case Screen::examples:
        print_examples();
        return text_status(STATUS_OK);
    case Screen::petscii:
        show_petscii_info();
        return text_status(STATUS_OK);
    case Screen::help:
        print_help(PROGRAM_NAME);
        return text_status(STATUS_OK);
    case Screen::version:
        print_version();
        return text_status(STATUS_OK);
    case Screen::none:
        break;
    }
    if (const std::optional<std::string> error = check_settings(parsed.settings)) fail(*error);
    return parsed.settings.list ? do_list(parsed.settings) : do_run(parsed.settings);
}
