// The source of a run opened, waiting out another run's lock, and the names of -import read
// and checked as far as they can be without the image.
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

// The source's image: the file under path, or what standard input holds for "-".
Result open_source_image(const std::string& path, ImageFile* file)
{
    if (is_standard_stream(path)) return open_standard_input_image(file);
    return open_image_file(path, file);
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

}  // namespace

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
