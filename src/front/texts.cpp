#include "front/texts.hpp"

namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// "D64, D71, D81 or G64", or with tracks "D64 of 35 to 42 tracks, D71 or D81"; all the
// families, or only those told by their size or only the containers.
enum class Families { all, by_size, containers };

std::string families_text(bool with_tracks, Families which = Families::all)
{
    std::vector<KindFamily> families;
    for (const KindFamily& family : kind_families()) {
        if (which == Families::by_size && family.container) continue;
        if (which == Families::containers && !family.container) continue;
        families.push_back(family);
    }
    std::string text;
    for (std::size_t i = 0; i < families.size(); ++i) {
        if (i > 0) text += i + 1 == families.size() ? " or " : ", ";
        const KindFamily& family = families[i];
        text += family.name;
        if (with_tracks && family.min_tracks != family.max_tracks) {
            text += " of " + std::to_string(family.min_tracks) + " to " +
                    std::to_string(family.max_tracks) + " tracks";
        }
    }
    return text;
}

std::string with_reason(const std::string& start, const Failure& failure)
{
    return start + ": " + system_error_text(failure.error) + ".";
}

// What a reason of the tool's own says after the name it concerns, where no system text can.
std::string reason_words(Reason reason)
{
    switch (reason) {
    case Reason::dangling_link:
        return "it is a dangling symbolic link";
    case Reason::is_folder:
        return "it is a folder";
    case Reason::not_regular:
        return "it is not a regular file";
    default:
        return "it could not be written";
    }
}

std::string source_failure_text(const Failure& failure)
{
    const std::string file = quoted(failure.path);
    switch (failure.reason) {
    case Reason::not_regular:
        return "ERROR: Source file " + file + " is not a regular file.";
    case Reason::unknown_size:
        return "ERROR: Source file " + file + " (" + std::to_string(failure.number) +
               " bytes) is no " + families_text(false) + " image.";
    case Reason::no_memory:
        return "ERROR: Not enough memory to load source file " + file + ".";
    case Reason::changed:
        return "ERROR: Cannot read source file " + file + " whole (it changed while read).";
    case Reason::system:
        return with_reason("ERROR: Cannot read source file " + file, failure);
    default:
        return "ERROR: Cannot read source file " + file + ".";
    }
}

// A container whose directory could not be decoded or rewritten.
std::string decoding_failure_text(const Failure& failure)
{
    const std::string start = "ERROR: Source file " + quoted(failure.path);
    const std::string sector = ": track " + std::to_string(failure.track) + " sector " +
                               std::to_string(failure.sector) + " of the directory ";
    switch (failure.reason) {
    case Reason::tables_cut_short:
        return start + " (" + std::to_string(failure.number) +
               " bytes) ends before the tracks its tables name.";
    case Reason::half_track_only:
        return start + ": track " + std::to_string(failure.track) +
               " is stored at a half-track only.";
    case Reason::bad_gcr:
        return start + sector + "holds bad GCR.";
    case Reason::copies_differ:
        return start + sector + "is stored more than once, with different data.";
    case Reason::not_rewritable:
        return start + sector +
               "cannot be rewritten alone: its data block overlaps other data.";
    case Reason::rewrite_mismatch:
        return "ERROR: Internal error: the image rewritten from " + quoted(failure.path) +
               " would differ from it outside the rewritten data blocks; nothing written.";
    default:
        return start + sector + "is not found in its GCR data.";
    }
}

}  // namespace

std::string text_negative_number() { return "ERROR: No negativ numbers allowed."; }
std::string text_number_too_high() { return "ERROR: Number too high."; }
std::string text_not_a_number() { return "ERROR: Not a number."; }

std::string text_number_missing(const std::string& option)
{
    return "ERROR: Integer after " + option + " missing.";
}

std::string text_path_missing(const std::string& option, bool folder)
{
    return std::string("ERROR: ") + (folder ? "Folder" : "File") + " name after " + option +
           " missing.";
}

std::string text_unknown_option(const std::string& option)
{
    return "ERROR: Unknown option " + quoted(option) + ".";
}

std::string text_unknown_parameter() { return "ERROR: Unknown parameter!"; }
std::string text_from_to_apart() { return "ERROR: -to and -from must be set together."; }
std::string text_no_source() { return "ERROR: Source file not given."; }

std::string text_list_with_destination(const std::string& dest)
{
    return "ERROR: -list writes no file; remove the destination " + quoted(dest) + ".";
}

std::string failure_text(const Failure& failure)
{
    const std::string file = quoted(failure.path);
    switch (failure.step) {
    case Step::check_source:
        if (failure.reason == Reason::missing) return "ERROR: File " + file + " not found.";
        return with_reason("ERROR: File " + file + " cannot be read", failure);
    case Step::read_source:
        return source_failure_text(failure);
    case Step::decode_tracks:
        return decoding_failure_text(failure);
    case Step::write_output:
        return with_reason("ERROR: Cannot write to standard output", failure);
    case Step::check_destination:
        if (failure.reason == Reason::dangling_link) return text_dangling_destination(failure.path);
        if (failure.reason == Reason::sticky_folder) {
            return "ERROR: Cannot replace destination file " + file +
                   ": it belongs to another user and its folder is sticky.";
        }
        return with_reason("ERROR: Cannot check destination file " + file, failure);
    case Step::flush_folder:
        return with_reason("ERROR: The image was written to " + file +
                               ", but its folder could not be flushed",
                           failure);
    case Step::create_destination:
    case Step::write_destination:
    case Step::flush_destination:
    case Step::rename_destination:
    case Step::walk_directory:
        break;
    }
    if (failure.reason == Reason::appeared) {
        return "ERROR: Destination file " + file +
               " appeared while the image was written; it is left alone.";
    }
    if (failure.reason == Reason::destination_changed) {
        return "ERROR: Destination file " + file +
               " changed while the image was written; it is left alone.";
    }
    const std::string start = "ERROR: Cannot write destination file " + file;
    if (failure.reason == Reason::system) return with_reason(start, failure);
    return start + ": " + reason_words(failure.reason) + ".";
}

std::string text_dangling_destination(const std::string& dest)
{
    return "ERROR: Destination file " + quoted(dest) +
           " is a dangling symbolic link; not writing through it.";
}

std::string text_no_memory() { return "ERROR: Not enough memory."; }

std::string link_warning(const ImageKind& kind, const Failure& stopped)
{
    std::string what;
    switch (stopped.reason) {
    case Reason::track_above_limit:
        what = "names a track above " + std::to_string(kind.last_link_track);
        break;
    case Reason::track_not_in_image:
        what = "lies outside the image";
        break;
    case Reason::no_such_sector:
        what = "names a sector its track does not have";
        break;
    default:
        what = "returns to a sector already visited";
        break;
    }
    return "WARNING: Directory link to track " + std::to_string(stopped.track) + " sector " +
           std::to_string(stopped.sector) + " " + what + "; directory walk stopped.";
}

std::string text_destination_set(const std::string& dest)
{
    return "Destination file set to " + quoted(dest) + ".\n";
}

std::string progress_text(const std::vector<unsigned>& writes, bool only_first)
{
    std::string text = "Updating: ";
    for (const unsigned count : writes) {
        text.append(count, '.');
        if (only_first) text += "Onlyfirst go on...!\n";
    }
    return text;
}

std::string text_destination_exists()
{
    return "Destination file already exists!\nPress y to overwrite, other to cancel [y/N]";
}

std::string text_overwrite_answer(bool yes)
{
    return yes ? "\nOverwrite activated!\n\n" : "\nAborted.\n\n";
}

std::vector<std::string> kinds_help_lines()
{
    return {
        "Images........ " + families_text(true, Families::by_size) +
            ", with or without error bytes, ",
        "               told by their size, and " + families_text(true, Families::containers) +
            ", told by its signature; ",
        "               the destination is the whole source but the names ",
    };
}
