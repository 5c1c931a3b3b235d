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

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_ERROR = 1;
constexpr int STATUS_DECLINED = 5;

constexpr int STANDARD_OUTPUT = 1;  // its descriptor, as own_descriptor names it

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

bool names_from_input(const RunSettings& settings)
{
    return settings.import_path && *settings.import_path == "-";
}

// An open that another run's lock refused, tried again until it is let go or the time is up:
// then Reason::locked with the seconds waited. An ending signal meanwhile ends the run by its
// handler.
Result open_waiting(const RunSettings& settings, const std::string& path,
                    const std::function<Result()>& open)
{
    Result failed = open();
    if (!failed || failed->reason != Reason::locked) return failed;
    LockWait wait = begin_lock_wait(path, settings.lock_timeout);
    while (failed && failed->reason == Reason::locked && pause_for_lock(&wait)) failed = open();
    end_lock_wait(&wait);
    if (failed && failed->reason == Reason::locked) failed->number = settings.lock_timeout;
    return failed;
}

// "-": standard input as the source, standard output as the destination.
bool is_standard_stream(const std::string& path) { return path == STANDARD_STREAM; }

// The source's image: the file under path, or what standard input holds for "-".
Result open_source_image(const std::string& path, ImageFile* file)
{
    if (is_standard_stream(path)) return open_standard_input_image(file);
    return open_image_file(path, file);
}

Result open_image_waiting(const RunSettings& settings, const std::string& path, ImageFile* file)
{
    return open_waiting(settings, path, [&] { return open_source_image(path, file); });
}

// How the lines name an image member of a zip archive: game.zip:disk1.d64.
std::string member_path(const std::string& archive, const ImageMember& member)
{
    return archive + ":" + member.name;
}

// A failure of a member's image, which names no file, named by the member.
Failure member_failure(Failure failure, const std::string& path)
{
    if (failure.path.empty()) failure.path = path;
    return failure;
}

// The image a command of one image works on: the file's, or its archive's one image member;
// null, with the error said, for an archive of several when names are exported or imported.
ImageFile* single_image(const RunSettings& settings, ImageFile* file)
{
    if (file->members.empty()) return file;
    if (file->members.size() > 1) {
        print_error_line(text_archive_of_several(*settings.source_path, file->members.size()));
        return nullptr;
    }
    return &file->members.front().image;
}

// -entries changes a disk's directory sectors; a container whose entries are a list of its own
// (a PC64 file, a tape, a Lynx archive) has none to change, so it is refused, said once.
bool entries_refused(const RunSettings& settings, const ImageFile& file)
{
    if (!settings.entries) return false;
    bool listed = file.kind != nullptr && file.kind->entry_format != nullptr;
    for (const ImageMember& member : file.members) {
        listed = listed || (member.image.kind != nullptr && member.image.kind->entry_format);
    }
    if (listed) print_error_line(text_entries_on_list(*settings.source_path));
    return listed;
}

// The whole of standard input, or of the regular file under path.
std::optional<NamesTextError> read_names_text(const RunSettings& settings,
                                              const std::string& path, std::string* text)
{
    NamesTextError too_large;
    too_large.too_large = true;
    if (path == "-") {
        char buffer[4096];
        // errno as the read that failed left it, taken before anything else can call the
        // system: a short count is the end or an error.
        int read_error = 0;
        for (;;) {
            const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
            const int error = errno;
            if (got < sizeof buffer && read_error == 0 && std::ferror(stdin)) read_error = error;
            if (got == 0) break;
            if (text->size() + got > MAX_NAMES_TEXT) return too_large;
            text->append(buffer, got);
        }
        if (std::ferror(stdin)) {
            return NamesTextError{system_failure(Step::read_source, path, read_error)};
        }
        return std::nullopt;
    }
    // Read and let go of before the image is opened and locked: the two may be one file.
    SourceFile file;
    if (const Result failed =
            open_waiting(settings, path, [&] { return open_source(path, &file); })) {
        return NamesTextError{failed};
    }
    if (file.size > MAX_NAMES_TEXT) return too_large;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size));
    if (const Result failed = read_source_at(file, 0, bytes.data(), bytes.size())) {
        return NamesTextError{failed};
    }
    text->assign(bytes.begin(), bytes.end());
    return std::nullopt;
}

// A names text refused, as the error line says it.
std::string names_error(const RunSettings& settings, const NamesTextError& error)
{
    return names_text_error_text(*settings.import_path, error, text_set(settings));
}

std::string names_error(const RunSettings& settings, const TextError& error)
{
    if (settings.art) {
        // The art's lines are its rows, from 1 within the area.
        const std::size_t row = parse_art_area(*settings.art_area)->row + error.place.line - 1;
        return text_art_names_error(*settings.import_path, row, error, text_set(settings));
    }
    NamesTextError refused;
    refused.text = error;
    return names_error(settings, refused);
}

// The names of -import, read and checked as far as they can be without the image.
std::optional<NamesTextError> load_names(const RunSettings& settings, NamesText* names)
{
    std::string text;
    if (auto error = read_names_text(settings, *settings.import_path, &text)) return error;
    std::optional<TextError> error = text_to_names_of_any_kind(text, text_set(settings), names);
    if (!error && !settings.entries) error = check_no_entry_changes(*names);
    if (error) {
        NamesTextError refused;
        refused.text = *error;
        return refused;
    }
    return std::nullopt;
}

// The import, read and checked as far as it can be without the image: a names text, or
// directory art cut to names, which then stand for the text. The error line where refused.
std::optional<std::string> load_import(const RunSettings& settings, NamesText* names,
                                       ArtNames* art, NameChanges* changes)
{
    changes->imported = names;
    changes->entries = settings.entries;
    if (!settings.art) {
        if (const auto error = load_names(settings, names)) return names_error(settings, *error);
        return std::nullopt;
    }
    std::string bytes;
    if (auto error = read_names_text(settings, *settings.import_path, &bytes)) {
        return names_error(settings, *error);
    }
    const std::optional<ArtArea> area = parse_art_area(*settings.art_area);
    std::optional<std::size_t> screen;
    if (settings.art_screen >= 0) screen = static_cast<std::size_t>(settings.art_screen);
    if (const auto error = art_file_names(bytes, *settings.import_path, screen, *area, art)) {
        return text_art_error(*settings.import_path, *error);
    }
    if (art->colours) print_error_line(text_art_colours_dropped(*settings.import_path));
    if (art->lower && *art->lower != settings.lower_case) {
        print_error_line(text_art_other_set(*settings.import_path, screen.value_or(0),
                                            *art->lower));
    }
    changes->art = art;
    changes->art_at = settings.art_at < 0 ? 0 : static_cast<std::size_t>(settings.art_at);
    return std::nullopt;
}

// The source opened and its directory walked once where it is kept, for a command that
// writes no image; the source must not have changed meanwhile. image reads from file, which
// must stay.
Result open_and_plan(const RunSettings& settings, const NameChanges& changes, ImageFile* file,
                     DiskImage* image, std::optional<RewritePlan>* plan)
{
    const std::string& path = *settings.source_path;
    if (const Result failed = open_image_waiting(settings, path, file)) return failed;
    const ImageFile* one = file->members.empty() ? file : &file->members.front().image;
    *image = readable_image(*one);
    Expected<RewritePlan> planned = plan_names(image, changes);
    if (!planned.ok()) {
        if (file->members.empty()) return planned.failure();
        return member_failure(*planned.failure(), member_path(path, file->members.front()));
    }
    *plan = std::move(*planned);
    return check_image_unchanged(*file);
}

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

// The partition named by -partition, or (-1) all; false, with the error said, for a number the
// image's table has no walked or listed partition of.
bool partition_chosen(const RunSettings& settings, const ImageFile& file)
{
    if (settings.partition < 0) return true;
    for (const ImagePartition& partition : file.partitions) {
        if (static_cast<long>(partition.entry.number) == settings.partition) return true;
    }
    print_error_line(text_no_such_partition(*settings.source_path, settings.partition));
    return false;
}

bool partition_wanted(const RunSettings& settings, const ImagePartition& partition)
{
    return settings.partition < 0 ||
           static_cast<long>(partition.entry.number) == settings.partition;
}

// The partition's entry with its name as the table's plan leaves it.
Partition renamed(const Partition& entry, const RewritePlan& table)
{
    Partition made = entry;
    if (entry.listed < table.after.size()) made.name = table.after[entry.listed];
    return made;
}

// The changes for one partition's directory: the rules, and the names of its section of an
// imported text, where it has one.
NameChanges partition_changes(const NameChanges& changes, const Partition& entry)
{
    NameChanges made;
    made.rules = changes.rules;
    if (changes.imported == nullptr) return made;
    for (const PartitionNames& section : changes.imported->partitions) {
        if (section.number == entry.number) made.imported = &section.names;
    }
    return made;
}

// An imported text's partition sections, each naming a partition walked (and chosen), or none
// on an image of no partitions: the error line for the first that does not.
std::optional<std::string> sections_refused(const RunSettings& settings, const ImageFile& file,
                                            const NameChanges& changes)
{
    if (changes.imported == nullptr) return std::nullopt;
    for (const PartitionNames& section : changes.imported->partitions) {
        bool walked = false;
        for (const ImagePartition& partition : file.partitions) {
            walked = walked || (partition.entry.number == section.number &&
                                partition.entry.kind != nullptr &&
                                partition_wanted(settings, partition));
        }
        if (walked) continue;
        if (file.kind->cmd_sectors_per_track == 0) {
            TextError error;
            error.place = section.place;
            error.problem = TextProblem::unknown_line;
            return names_error(settings, error);
        }
        return text_no_such_partition(*settings.source_path, static_cast<long>(section.number));
    }
    return std::nullopt;
}

// The lines of one walked directory, written as they are made, then a blank line.
void write_section(const DiskImage& image, const RewritePlan& plan, bool reverse_video)
{
    std::string text;
    for (std::size_t i = 0; i < listing_line_count(plan.directory); ++i) {
        render_line(listing_line(image, plan.directory, plan.before, i), reverse_video, &text);
        write_text_output(text);
        text.clear();
    }
    write_text_output("\n");
}

// A CMD FD image listed a section at a time: the partition table as the drive lists it (made
// already: image, plan), then each partition under a line naming it, its directory walked as
// its kind's; one the table gets wrong is warned about, and one not walked has no lines.
int list_partitions(const RunSettings& settings, const NameChanges& changes, ImageFile* file,
                    const DiskImage& image, const RewritePlan& plan)
{
    const std::string& path = *settings.source_path;
    const bool reverse_video = reverse_video_wanted(settings.color);
    if (!partition_chosen(settings, *file)) return STATUS_ERROR;
    if (const auto refused = sections_refused(settings, *file, changes)) {
        return report_error(*refused);
    }
    if (settings.partition < 0) {
        write_text_output(text_partition_table_listed(path) + "\n");
        write_section(image, plan, reverse_video);
    }
    for (ImagePartition& partition : file->partitions) {
        if (!partition_wanted(settings, partition)) continue;
        const Partition& entry = partition.entry;
        for (const std::string& line : partition_warnings(path, entry, text_set(settings))) {
            print_error_line(line);
        }
        write_text_output(
            text_partition_listed(path, renamed(entry, plan), text_set(settings)) + "\n");
        if (entry.kind == nullptr) {
            write_text_output("\n");
            continue;
        }
        const std::string inner_path = partition_path(path, entry);
        DiskImage inner = readable_image(partition.image);
        Expected<RewritePlan> planned = plan_names(&inner, partition_changes(changes, entry));
        if (!planned.ok()) return report(member_failure(*planned.failure(), inner_path));
        if (planned->names_refused) {
            return report_error(names_error(settings, *planned->names_refused));
        }
        write_section(inner, *planned, reverse_video);
        if (planned->directory.stopped) {
            print_error_line(text_image_warning(
                path, partition_link_warning(entry, *inner.kind, *planned->directory.stopped)));
        }
    }
    return text_status(STATUS_OK);
}

int write_output_file(const RunSettings& settings, const std::string& path, SourceFile* source,
                      const std::string& text, std::string (*left_text)(const Failure&));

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

// The one walk of a run: the plan, or the error line and the status it ends the run with.
int make_plan(const RunSettings& settings, ImageFile* file, const NameChanges& changes,
              std::optional<RewritePlan>* plan, const std::string& member = "")
{
    DiskImage image = readable_image(*file);
    Expected<RewritePlan> planned = plan_rewrite(&image, changes);
    if (!planned.ok()) return report(member_failure(*planned.failure(), member));
    if (planned->names_refused) return report_error(names_error(settings, *planned->names_refused));
    if (planned->unwritable) return report(member_failure(*planned->unwritable, member));
    *plan = std::move(*planned);
    return STATUS_OK;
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

// A CMD FD image planned: its partition table (the partitions' names), then each partition
// walked as its kind, its patches put where it lies; the plan of them all as progress_text
// counts it, with the patches of the whole file (*plan), the warnings and the walks that
// stopped, named (*stops). -partition limits it to that one partition's directory.
int plan_partitions(const RunSettings& settings, ImageFile* file, const NameChanges& changes,
                    std::optional<RewritePlan>* plan, std::vector<std::string>* stops)
{
    const std::string& path = *settings.source_path;
    if (!partition_chosen(settings, *file)) return STATUS_ERROR;
    if (const auto refused = sections_refused(settings, *file, changes)) {
        return report_error(*refused);
    }
    if (const int status = make_plan(settings, file, changes, plan)) return status;
    if (settings.partition >= 0) {
        (*plan)->writes.clear();
        (*plan)->imported_bytes = 0;
        (*plan)->patches.clear();
    }
    if ((*plan)->directory.stopped) {
        stops->push_back(link_warning(*file->kind, *(*plan)->directory.stopped));
    }
    (*plan)->directory.stopped = Result();
    for (ImagePartition& partition : file->partitions) {
        if (!partition_wanted(settings, partition)) continue;
        for (const std::string& line : partition_warnings(path, partition.entry, text_set(settings))) {
            stops->push_back(line);
        }
        if (partition.entry.kind == nullptr) continue;
        const std::string inner_path = partition_path(path, partition.entry);
        std::optional<RewritePlan> planned;
        if (const int status =
                make_plan(settings, &partition.image, partition_changes(changes, partition.entry),
                          &planned, inner_path)) {
            return status;
        }
        if (planned->directory.stopped) {
            stops->push_back(text_image_warning(
                path, partition_link_warning(partition.entry, *planned->kind,
                                             *planned->directory.stopped)));
        }
        (*plan)->writes.insert((*plan)->writes.end(), planned->writes.begin(),
                               planned->writes.end());
        (*plan)->imported_bytes += planned->imported_bytes;
        for (FilePatch& patch : partition_patches(partition, planned->patches)) {
            (*plan)->patches.push_back(std::move(patch));
        }
    }
    std::sort((*plan)->patches.begin(), (*plan)->patches.end(),
              [](const FilePatch& a, const FilePatch& b) { return a.offset < b.offset; });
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

// A CMD FD image's text: after the table's names (text, made already), each walked partition's
// section under its `partition <n> "NAME"` line; with -partition, that one's section alone.
int export_partitions(const RunSettings& settings, const NameChanges& changes, ImageFile* file,
                      const RewritePlan& table, std::string* text)
{
    const std::string& path = *settings.source_path;
    if (!partition_chosen(settings, *file)) return STATUS_ERROR;
    if (settings.partition >= 0) text->clear();
    for (ImagePartition& partition : file->partitions) {
        if (!partition_wanted(settings, partition)) continue;
        const Partition& entry = partition.entry;
        for (const std::string& line : partition_warnings(path, entry, text_set(settings))) {
            print_error_line(line);
        }
        if (entry.kind == nullptr) continue;
        const std::string inner_path = partition_path(path, entry);
        DiskImage inner = readable_image(partition.image);
        Expected<RewritePlan> planned = plan_names(&inner, partition_changes(changes, entry));
        if (!planned.ok()) return report(member_failure(*planned.failure(), inner_path));
        const Partition named = renamed(entry, table);
        *text += partition_section_line(entry.number, named.name.data(), named.name.size(),
                                        text_set(settings)) +
                 "\n";
        *text += names_to_text(read_disk_names(inner), planned->after, text_set(settings));
        if (planned->directory.stopped) {
            print_error_line(text_image_warning(
                path, partition_link_warning(entry, *inner.kind, *planned->directory.stopped)));
        }
    }
    return STATUS_OK;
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
    std::string text =
        settings.entries
            ? entries_to_text(read_disk_names(image), plan->after,
                              entry_fields(image, plan->directory), image.kind->partition_type,
                              text_set(settings), text_sections(image, plan->directory))
            : names_to_text(read_disk_names(image), plan->after, text_set(settings),
                            text_sections(image, plan->directory));
    warn_if_stopped(*image.kind, plan->directory.stopped);
    if (image.kind->cmd_sectors_per_track != 0) {
        if (const int status = export_partitions(settings, changes, &file, *plan, &text)) return status;
    } else if (settings.partition >= 0) {
        return report_error(text_no_such_partition(*settings.source_path, settings.partition));
    }
    return write_output_file(settings, *settings.export_path, &file.source, text,
                             names_written_left_text);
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
