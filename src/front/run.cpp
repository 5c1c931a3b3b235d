#include "front/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "front/command_line.hpp"
#include "front/destination.hpp"
#include "front/listing.hpp"
#include "front/screens.hpp"
#include "front/texts.hpp"
#include "front/usage.hpp"
#include "image/disk_image.hpp"
#include "image/geometry.hpp"
#include "image/walk.hpp"
#include "platform/console.hpp"

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_ERROR = 1;
constexpr int STATUS_DECLINED = 5;

// Standard output first, so that a terminal or a "2>&1" shows both streams in order.
void print_error_line(const std::string& line)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// NO_COLOR as its convention has it: set to anything but the empty text.
bool reverse_video_wanted()
{
    const char* no_color = std::getenv("NO_COLOR");
    return stdout_is_terminal() && (no_color == nullptr || *no_color == '\0');
}

// The rules run on a copy, so the listing can mark the names they changed; nothing is
// written and nothing is asked.
int do_list(const RunSettings& settings)
{
    std::string error;
    const std::optional<DiskImage> original = load_image(*settings.source_path, &error);
    if (!original) {
        print_error_line(error);
        return STATUS_ERROR;
    }
    std::optional<DiskImage> image = copy_image(*original);
    if (!image) {
        print_error_line("ERROR: Not enough memory to list source file '" +
                         *settings.source_path + "'.");
        return STATUS_ERROR;
    }

    const std::string warning = walk_directory(*image, settings.rules, nullptr);
    const std::string listing =
        render_listing(build_listing(*image, *original), reverse_video_wanted());
    std::fputs(listing.c_str(), stdout);
    if (!warning.empty()) print_error_line(warning);
    std::fflush(stdout);
    return STATUS_OK;
}

int do_run(const RunSettings& settings)
{
    const std::string& source = *settings.source_path;
    std::string dest;
    if (settings.dest_path) {
        dest = *settings.dest_path;
    } else {
        dest = default_destination(source);
        std::printf("Destination file set to '%s'.\n", dest.c_str());
    }
    if (file_exists(dest) && !confirm_overwrite()) return STATUS_DECLINED;

    std::string error;
    std::optional<DiskImage> image = load_image(source, &error);
    if (!image) {
        print_error_line(error);
        return STATUS_ERROR;
    }
    std::string progress;
    const std::string warning = walk_directory(*image, settings.rules, &progress);
    std::fputs(progress.c_str(), stdout);
    if (!warning.empty()) print_error_line(warning);
    if (save_image(*image, dest, D64_IMAGE_SIZE, &error) != 0) {
        print_error_line(error);
        return STATUS_ERROR;
    }
    std::fflush(stdout);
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
        return STATUS_OK;
    case Screen::petscii:
        show_petscii_info();
        return STATUS_OK;
    case Screen::help:
        print_help(PROGRAM_NAME);
        return STATUS_OK;
    case Screen::version:
        print_version();
        return STATUS_OK;
    case Screen::none:
        break;
    }
    if (const std::optional<std::string> error = check_settings(parsed.settings)) fail(*error);
    return parsed.settings.list ? do_list(parsed.settings) : do_run(parsed.settings);
}
