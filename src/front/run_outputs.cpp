// The outputs of one image: its listing, its screen, its picture and its names exported, each
// written as a new file is or to a descriptor; a CMD FD image's go to run_partitions.cpp.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "front/art.hpp"
#include "front/collection.hpp"
#include "front/command_line.hpp"
#include "front/destination.hpp"
#include "front/c64_picture.hpp"
#include "front/entries.hpp"
#include "front/c64_screen.hpp"
#include "front/listing.hpp"
#include "front/lock_wait.hpp"
#include "front/name_text.hpp"
#include "front/names.hpp"
#include "front/output.hpp"
#include "front/plan.hpp"
#include "front/screens.hpp"
#include "front/texts.hpp"
#include "front/usage.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "image/header.hpp"
#include "image/image_file.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"
#include "platform/path.hpp"
#include "platform/save.hpp"
#include "platform/signals.hpp"
#include "platform/source.hpp"
#include "platform/stream.hpp"
#include "front/run_parts.hpp"

namespace {

// The C64's screen after LOAD"$",8 and LIST of the image as the plan leaves it: as text, or
// with -raw as screen codes and colours.
void show_screen(const RunSettings& settings, const DiskImage& image, const RewritePlan& plan)
{
    const C64Screen screen = list_screen(directory_program(image, plan.directory));
    if (settings.raw) {
        write_binary_output(render_screen_raw(screen));
    } else {
        write_text_output(render_screen_text(screen, reverse_video_wanted(settings.color)));
    }
}

// Each image member of a zip archive listed under a line naming it, as a listing of several
// images is; the archive's first member's listing is made already (image, plan).
int list_members(const RunSettings& settings, const NameChanges& changes, ImageFile* file,
                 DiskImage* image, std::optional<RewritePlan>* plan)
{
    const bool reverse_video = reverse_video_wanted(settings.color);
    std::string text;
    for (std::size_t m = 0; m < file->members.size(); ++m) {
        const std::string path = member_path(*settings.source_path, file->members[m]);
        if (m > 0) {
            *image = readable_image(file->members[m].image);
            Expected<RewritePlan> planned = plan_names(image, changes);
            if (!planned.ok()) return report(member_failure(*planned.failure(), path));
            *plan = std::move(*planned);
        }
        const RewritePlan& made = **plan;
        if (settings.screen) {
            // Raw cells run on with no line between; the text screens are named as listings are.
            if (!settings.raw) write_text_output(text_image_listed(path) + "\n");
            show_screen(settings, *image, made);
            if (!settings.raw) write_text_output("\n");
            if (made.directory.stopped) {
                print_error_line(image_link_warning(path, *image->kind, *made.directory.stopped));
            }
            continue;
        }
        text = text_image_listed(path) + "\n";
        for (std::size_t i = 0; i < listing_line_count(made.directory); ++i) {
            render_line(listing_line(*image, made.directory, made.before, i), reverse_video,
                        &text);
            write_text_output(text);
            text.clear();
        }
        write_text_output(text + "\n");
        if (made.directory.stopped) {
            print_error_line(image_link_warning(path, *image->kind, *made.directory.stopped));
        }
    }
    return text_status(STATUS_OK);
}

// Text for a descriptor, a device or a pipe, written as it comes.
Result stream_text(int descriptor, const std::string& path, const std::string& text)
{
    // The tool's own text goes before the names written to the same descriptor; a failure of
    // standard output is the names' own failure when they go there.
    discard(flush_text_output());
    StreamTarget target;
    if (const Result failed = open_stream_target(descriptor, path, &target)) return failed;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    Result failed = write_stream(target, bytes, text.size());
    const Result closed = close_stream_target(&target);
    return failed ? failed : closed;
}

// The names as text, or a picture, in a new file that takes the name only when complete, as an
// image does; one that exists is asked about first.
int write_output_file(const RunSettings& settings, const std::string& path, SourceFile* source,
                      const std::string& text, std::string (*left_text)(const Failure&))
{
    const int descriptor = path == "-" ? STANDARD_OUTPUT : own_descriptor(path);
    if (descriptor >= 0) {
        if (const Result failed = stream_text(descriptor, path, text)) return report(*failed);
        return STATUS_OK;
    }
    Destination destination;
    if (const Result failed = check_destination(path, &destination)) return report(*failed);
    if (destination.presence != PathPresence::absent && !confirm_overwrite(settings.yes)) {
        return STATUS_DECLINED;
    }
    if (!destination.regular) {
        if (const Result failed = stream_text(-1, path, text)) return report(*failed);
        return text_status(STATUS_OK);
    }
    NewFile file;
    if (const Result failed = create_new_file(destination, &file)) return report(*failed);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (const Result failed = write_copy_at(file, destination, 0, bytes, text.size())) {
        discard_copy(destination, &file);
        return report(*failed);
    }
    release_before_replace(source);
    if (const Result failed = commit_copy(&destination, &file)) {
        if (failed->reason == Reason::old_image_left || failed->reason == Reason::temp_file_left) {
            return report_error(left_text(*failed));
        }
        return report(*failed);
    }
    return text_status(STATUS_OK);
}

}  // namespace

// The names are kept before the changes run, so the listing can mark those they changed;
// nothing is written and nothing is asked. Only the header, BAM and directory sectors are read.
int do_list(const RunSettings& settings)
{
    NamesText imported;
    NameChanges changes;
    changes.rules = settings.rules;
    ArtNames art;
    if (settings.import_path) {
        if (const auto error = load_import(settings, &imported, &art, &changes)) {
            return report_error(*error);
        }
    }
    ImageFile file;
    DiskImage image;
    std::optional<RewritePlan> plan;
    if (const Result failed =
            open_and_plan(settings, changes, &file, &image, &plan)) {
        return report(*failed);
    }
    if (entries_refused(settings, file)) return STATUS_ERROR;
    if (changes.imported != nullptr && single_image(settings, &file) == nullptr) {
        return STATUS_ERROR;
    }
    if (plan->names_refused) return report_error(names_error(settings, *plan->names_refused));
    if (settings.picture_path) {
        if (file.members.size() > 1) {
            print_error_line(text_picture_of_several(*settings.source_path, file.members.size()));
            return STATUS_ERROR;
        }
        // A zip archive's one image is the one planned already.
        const C64Screen screen = list_screen(directory_program(image, plan->directory));
        PictureSettings drawn;
        drawn.scale = static_cast<std::size_t>(settings.picture_scale);
        drawn.border = static_cast<std::size_t>(settings.picture_border);
        drawn.both = settings.picture_both;
        const std::string picture = picture_format(settings) == PictureFormat::svg
                                        ? render_picture_svg(screen, drawn)
                                        : render_picture_png(screen, drawn);
        warn_if_stopped(*image.kind, plan->directory.stopped);
        return write_output_file(settings, *settings.picture_path, &file.source, picture,
                                 picture_written_left_text);
    }
    if (!file.members.empty()) return list_members(settings, changes, &file, &image, &plan);
    if (settings.partition >= 0 && image.kind->cmd_sectors_per_track == 0) {
        return report_error(text_no_such_partition(*settings.source_path, settings.partition));
    }
    if (image.kind->cmd_sectors_per_track == 0 && file.members.empty()) {
        if (const auto refused = sections_refused(settings, file, changes)) {
            return report_error(*refused);
        }
    }
    if (image.kind->cmd_sectors_per_track != 0 && !settings.screen) {
        return list_partitions(settings, changes, &file, image, *plan);
    }
    const bool reverse_video = reverse_video_wanted(settings.color);
    if (settings.screen) {
        show_screen(settings, image, *plan);
        warn_if_stopped(*image.kind, plan->directory.stopped);
        return text_status(STATUS_OK);
    }
    // Line by line, so the text of a full directory is never held whole.
    std::string text;
    for (std::size_t i = 0; i < listing_line_count(plan->directory); ++i) {
        text.clear();
        render_line(listing_line(image, plan->directory, plan->before, i), reverse_video, &text);
        write_text_output(text);
    }
    warn_if_stopped(*image.kind, plan->directory.stopped);
    return text_status(STATUS_OK);
}

// The names after the rules, as text, and no image: only the header, BAM and directory
// sectors are read.
int do_export(const RunSettings& settings)
{
    NameChanges changes;
    changes.rules = settings.rules;
    ImageFile file;
    DiskImage image;
    std::optional<RewritePlan> plan;
    if (const Result failed =
            open_and_plan(settings, changes, &file, &image, &plan)) {
        return report(*failed);
    }
    if (entries_refused(settings, file) || single_image(settings, &file) == nullptr) {
        return STATUS_ERROR;
    }
    std::string text = planned_names_text(image, *plan, text_set(settings), settings.entries);
    warn_if_stopped(*image.kind, plan->directory.stopped);
    if (image.kind->cmd_sectors_per_track != 0) {
        if (const int status = export_partitions(settings, changes, &file, *plan, &text)) return status;
    } else if (settings.partition >= 0) {
        return report_error(text_no_such_partition(*settings.source_path, settings.partition));
    }
    return write_output_file(settings, *settings.export_path, &file.source, text,
                             names_written_left_text);
}
