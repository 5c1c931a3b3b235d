// One invocation: the screens, the single run and its destination, and the dispatch of the
// modes; what the parts share is in run_parts.hpp.
#include "front/run.hpp"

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

void warn_if_stopped(const ImageKind& kind, const Result& stopped)
{
    if (stopped) print_error_line(link_warning(kind, *stopped));
}

int report_error(const std::string& line)
{
    print_error_line(line);
    return STATUS_ERROR;
}

CharacterSet text_set(const RunSettings& settings)
{
    return settings.lower_case ? CharacterSet::lower : CharacterSet::upper;
}

// "-": standard input as the source, standard output as the destination.
bool is_standard_stream(const std::string& path) { return path == STANDARD_STREAM; }

// The one walk of a run: the plan, or the error line and the status it ends the run with.
int make_plan(const RunSettings& settings, ImageFile* file, const NameChanges& changes,
              std::optional<RewritePlan>* plan, const std::string& member)
{
    DiskImage image = readable_image(*file);
    Expected<RewritePlan> planned = plan_rewrite(&image, changes);
    if (!planned.ok()) return report(member_failure(*planned.failure(), member));
    if (planned->names_refused) return report_error(names_error(settings, *planned->names_refused));
    if (planned->unwritable) return report(member_failure(*planned->unwritable, member));
    *plan = std::move(*planned);
    return STATUS_OK;
}

namespace {

bool names_from_input(const RunSettings& settings)
{
    return settings.import_path && *settings.import_path == "-";
}

// The destination's name: the one given, the file under the source's name in a folder given,
// or one made from the source's name; the tool says which name it made.
Expected<std::string> destination_name(const RunSettings& settings, const ImageKind& kind)
{
    const std::string& source = *settings.source_path;
    // Standard output is no folder, and the image read from standard input goes there unless
    // a destination is given: nothing is under that name to be asked about.
    if (is_standard_stream(settings.dest_path ? *settings.dest_path : source)) {
        return std::string(STANDARD_STREAM);
    }
    if (settings.dest_path) {
        const Expected<bool> folder = is_folder_destination(*settings.dest_path);
        if (!folder.ok()) return *folder.failure();
        if (!*folder) return *settings.dest_path;
    }
    const std::string dest = settings.dest_path
                                 ? destination_in_folder(*settings.dest_path, source)
                                 : default_destination(source, kind.extension);
    write_text_output(text_destination_set(dest));
    return dest;
}

// The progress of the import and the rules, and the walk's warning, said once the rewrite is
// under way and before the new image takes its name, by write (to standard output or error).
void print_progress(const RunSettings& settings, const RewritePlan& plan,
                    void (*write)(const std::string&))
{
    const std::string line =
        progress_text(plan.writes, settings.rules.only_first, plan.imported_bytes);
    write(line);
    warn_if_stopped(*plan.kind, plan.directory.stopped);
}

// Every image member of a zip archive planned, its patches kept with it: the plan of them all
// as progress_text counts it (*plan), and the walks that stopped, named (*stops).
int plan_members(const RunSettings& settings, ImageFile* file, const NameChanges& changes,
                 std::optional<RewritePlan>* plan, std::vector<std::string>* stops)
{
    if (changes.imported != nullptr && single_image(settings, file) == nullptr) {
        return STATUS_ERROR;
    }
    for (ImageMember& member : file->members) {
        const std::string path = member_path(*settings.source_path, member);
        std::optional<RewritePlan> planned;
        if (const int status = make_plan(settings, &member.image, changes, &planned, path)) {
            return status;
        }
        member.patches = planned->patches;
        if (planned->directory.stopped) {
            stops->push_back(
                image_link_warning(path, *planned->kind, *planned->directory.stopped));
        }
        if (!*plan) {
            *plan = std::move(planned);
            (*plan)->directory.stopped = Result();
            (*plan)->patches.clear();
            continue;
        }
        (*plan)->writes.insert((*plan)->writes.end(), planned->writes.begin(),
                               planned->writes.end());
        (*plan)->imported_bytes += planned->imported_bytes;
    }
    return STATUS_OK;
}

bool image_under(const std::string& path)
{
    ImageFile other;
    return !open_image_file(path, &other);
}

// Whether the existing destination, a name given as it stands (not made from the source's, not
// a folder's), is another image of a known kind than the source: a run replaces it whole,
// which a user who meant to rewrite each image where it stands did not ask for.
bool replaces_another_image(const RunSettings& settings, const std::string& dest,
                            const Destination& destination)
{
    if (!settings.dest_path || dest != *settings.dest_path || !destination.regular) return false;
    if (is_standard_stream(*settings.source_path)) return image_under(dest);
    FileIdentity source;
    if (identify_file(*settings.source_path, &source)) return false;
    if (source.device == destination.device && source.inode == destination.inode) return false;
    return image_under(dest);
}

// The source is opened, and so its kind known, before anything is said about the
// destination: a source that is refused never gets as far as the question.
int do_run(const RunSettings& settings)
{
    // The product is the image: a reader of the text that has gone costs only the text.
    ignore_lost_output_reader();
    NamesText names;
    NameChanges changes;
    changes.rules = settings.rules;
    ArtNames art;
    if (settings.import_path) {
        if (const auto error = load_import(settings, &names, &art, &changes)) {
            return report_error(*error);
        }
    }
    ImageFile file;
    if (const Result failed = open_image_waiting(settings, *settings.source_path, &file)) {
        return report(*failed);
    }
    if (entries_refused(settings, file)) return STATUS_ERROR;
    if (file.kind->cmd_sectors_per_track == 0 && file.members.empty()) {
        if (const auto refused = sections_refused(settings, file, changes)) {
            return report_error(*refused);
        }
    }
    // Refused before the destination is named: a names file that does not fit the directory,
    // a directory the kind's codec cannot decode or not rewrite exactly. Any other image is
    // walked once the destination is settled; a zip archive's members are all walked first.
    std::optional<RewritePlan> plan;
    std::vector<std::string> stops;
    if (!file.members.empty()) {
        if (const int status = plan_members(settings, &file, changes, &plan, &stops)) {
            return status;
        }
    } else if (settings.partition >= 0 && file.kind->cmd_sectors_per_track == 0) {
        return report_error(text_no_such_partition(*settings.source_path, settings.partition));
    } else if (file.kind->cmd_sectors_per_track != 0) {
        if (const int status = plan_partitions(settings, &file, changes, &plan, &stops)) {
            return status;
        }
    } else if (changes.imported != nullptr || file.kind->codec->may_refuse) {
        if (const int status = make_plan(settings, &file, changes, &plan)) return status;
    }
    const Expected<std::string> named = destination_name(settings, *file.kind);
    if (!named.ok()) return report(*named.failure());
    const std::string& dest = *named;
    // One of the tool's own descriptors ("/dev/stdout") is written where it stands, unasked;
    // when it is standard output the tool's text goes to standard error, so that the output
    // carries the image alone.
    const int descriptor = is_standard_stream(dest) ? STANDARD_OUTPUT : own_descriptor(dest);
    if (descriptor >= 0) {
        const auto text = descriptor == STANDARD_OUTPUT ? write_error_output : write_text_output;
        if (!plan) {
            if (const int status = make_plan(settings, &file, changes, &plan)) return status;
        }
        print_progress(settings, *plan, text);
        for (const std::string& stop : stops) print_error_line(stop);
        if (const Result failed = stream_image_file(&file, plan->patches, descriptor, dest)) {
            // A pipe that carries the image ends the tool once its reader has gone, as it ends
            // cat; only a lost reader of the text is the tool's to ignore.
            end_if_reader_gone(descriptor, *failed);
            return report(*failed);
        }
        discard(flush_text_output());
        return STATUS_OK;
    }

    // What is under the name is looked at once, and the answer is held to.
    Destination destination;
    if (const Result failed = check_destination(dest, &destination)) return report(*failed);
    if (destination.presence != PathPresence::absent) {
        // The key would be read from the names' own stream.
        if (names_from_input(settings) && !settings.yes) {
            return report_error(text_names_need_yes(dest));
        }
        if (is_standard_stream(*settings.source_path) && !settings.yes) {
            return report_error(text_image_needs_yes(dest));
        }
        if (replaces_another_image(settings, dest, destination)) {
            print_error_line(text_replaces_another_image(dest));
        }
        if (!confirm_overwrite(settings.yes)) return STATUS_DECLINED;
    }
    if (!plan) {
        if (const int status = make_plan(settings, &file, changes, &plan)) return status;
    }
    // Single runs always write, an image the rules leave as it was included.
    Result failed;
    if (destination.regular) {
        const auto ready = [&] {
            print_progress(settings, *plan, write_text_output);
            for (const std::string& stop : stops) print_error_line(stop);
        };
        failed = save_image_file(&file, plan->patches, &destination, ready);
    } else {
        print_progress(settings, *plan, write_text_output);
        for (const std::string& stop : stops) print_error_line(stop);
        failed = stream_image_file(&file, plan->patches, -1, dest);
    }
    if (failed) return report(*failed);
    // The product is the image, written: its text lost (a closed output) changes no status.
    discard(flush_text_output());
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
    const ParsedCommandLine parsed = parse_command_line(arguments, names_folder);
    if (parsed.error) return fail(command_line_error_text(*parsed.error));
    const RunSettings& settings = parsed.settings;
    // A screen is shown whatever else the words ask for; the other modes are checked first.
    if (settings.mode != Mode::screen) {
        if (const std::optional<CommandLineError> error = check_settings(settings)) {
            return fail(command_line_error_text(*error));
        }
    }
    switch (settings.mode) {
    case Mode::screen:
        return show_screen(parsed.screen);
    case Mode::run:
        return do_run(settings);
    case Mode::list:
        return do_list(settings);
    case Mode::export_names:
        return do_export(settings);
    case Mode::in_place:
    case Mode::into:
    case Mode::dry_run:
    case Mode::list_many:
        return run_collection(settings);
    }
    return STATUS_ERROR;
}
