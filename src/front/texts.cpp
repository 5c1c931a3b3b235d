#include "front/texts.hpp"

#include <cstdio>

#include "front/c64_picture.hpp"
#include "front/listing.hpp"
#include "front/options.hpp"
#include "front/shell_quote.hpp"
#include "image/image_reasons.hpp"

namespace {

// A word of the command line that is no path, in quotes.
std::string quoted_word(const std::string& word) { return "'" + word + "'"; }

// The words an option chooses from, as "always, never or auto".
std::string choices_text(const std::string& option)
{
    const OptionRow* row = find_option(option);
    std::vector<std::string> words;
    if (row != nullptr) {
        for (const char* choice : row->choices) {
            if (choice != nullptr) words.emplace_back(choice);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
        text += words[i];
    }
    return text;
}

// "D64, D71, D81 or G64", or with tracks "D64 of 35 to 42 tracks, D71 or D81"; all the
// families, or only those told by their size or only the containers; the native partitions,
// told by their header too, only where asked for; or the CMD FD images.
enum class Families { all, by_size, containers, natives, partitioned };

std::string families_text(bool with_tracks, Families which = Families::all)
{
    std::vector<KindFamily> families;
    for (const KindFamily& family : kind_families()) {
        if ((which == Families::natives) != family.native) continue;
        if (which == Families::by_size && (family.container || family.partitioned)) continue;
        if (which == Families::partitioned && !family.partitioned) continue;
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

struct ReasonWords {
    Reason reason;
    const char* words;
};

// What a reason of the tool's own says after the destination it concerns, where no system
// text can; any other reason, that it could not be written.
constexpr ReasonWords DESTINATION_REASON_WORDS[] = {
    {Reason::dangling_link, "it is a dangling symbolic link"},
    {Reason::is_folder, "it is a folder"},
    {Reason::not_regular, "it is not a regular file"},
    {Reason::no_memory, "there is not enough memory"},
};

std::string reason_words(Reason reason)
{
    for (const ReasonWords& row : DESTINATION_REASON_WORDS) {
        if (row.reason == reason) return row.words;
    }
    return "it could not be written";
}

// After the file's name: another run held its lock for the seconds waited.
std::string locked_words(const Failure& failure)
{
    return "locked by another namswap run for " + std::to_string(failure.number) +
           " s; left as it is";
}

std::string source_failure_text(const Failure& failure)
{
    const std::string file = quoted_path(failure.path);
    const Reason reason = failure.reason;
    if (reason == Reason::not_regular) {
        return "ERROR: Source file " + file + " is not a regular file.";
    }
    if (reason == ImageReason::no_image_kind) {
        return "ERROR: Source file " + file + " (" + std::to_string(failure.number) +
               " bytes) is no " + families_text(false) + " image.";
    }
    if (reason == ImageReason::gzip_damaged) {
        return "ERROR: Source file " + file + " holds damaged or incomplete gzip data.";
    }
    if (reason == ImageReason::gzip_second_member) {
        return "ERROR: Source file " + file +
               " holds more than one gzip member; a .gz file must hold one image.";
    }
    if (reason == ImageReason::gzip_trailing_data) {
        return "ERROR: Source file " + file + " has other data after its gzip data.";
    }
    if (reason == ImageReason::gzip_too_large) {
        return "ERROR: Source file " + file + " unpacks to more than " +
               std::to_string(failure.number) + " bytes: no " + families_text(false) +
               " image.";
    }
    if (reason == ImageReason::gzip_no_image_kind) {
        return "ERROR: Source file " + file + " unpacks to " + std::to_string(failure.number) +
               " bytes, which is no " + families_text(false) + " image.";
    }
    if (reason == ImageReason::zip_damaged) {
        return "ERROR: Source file " + file + " is no zip archive, or is cut short.";
    }
    if (reason == ImageReason::zip_encrypted) {
        return "ERROR: Source file " + file +
               " holds an encrypted member; encrypted archives are not rewritten.";
    }
    if (reason == ImageReason::zip64) {
        return "ERROR: Source file " + file + " is a ZIP64 archive, which is not rewritten.";
    }
    if (reason == ImageReason::zip_multi_disk) {
        return "ERROR: Source file " + file +
               " is one part of a zip archive split over several disks.";
    }
    if (reason == ImageReason::zip_unaccounted_data) {
        return "ERROR: Source file " + file +
               " holds data that its zip directory does not account for.";
    }
    if (reason == ImageReason::zip_bad_crc) {
        return "ERROR: Source file " + file +
               " holds an image member whose CRC does not match its data.";
    }
    if (reason == ImageReason::zip_no_image) {
        return "ERROR: Source file " + file + " holds no " + families_text(false) + " image.";
    }
    if (reason == ImageReason::zip_too_many_members) {
        return "ERROR: Source file " + file + " holds more than " +
               std::to_string(failure.number) + " members.";
    }
    if (reason == ImageReason::zip_too_large) {
        return "ERROR: Source file " + file + " holds an image member that unpacks to more than " +
               std::to_string(failure.number) + " bytes: no " + families_text(false) + " image.";
    }
    if (reason == Reason::no_memory) {
        return "ERROR: Not enough memory to load source file " + file + ".";
    }
    if (reason == Reason::changed) {
        return "ERROR: Cannot read source file " + file + " whole (it changed while read).";
    }
    if (reason == Reason::locked) {
        return "ERROR: " + shown_path(failure.path) + ": " + locked_words(failure) + ".";
    }
    if (reason == Reason::system) {
        return with_reason("ERROR: Cannot read source file " + file, failure);
    }
    return "ERROR: Cannot read source file " + file + ".";
}

std::string names_file_name(const std::string& path)
{
    return path == "-" ? "standard input" : "names file " + quoted_path(path);
}

std::string capitalised(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
}

std::string hex_code_point(char32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

std::string count_of(std::size_t count, const char* one, const char* more)
{
    return std::to_string(count) + " " + (count == 1 ? one : more);
}

std::string entries_text(std::size_t count)
{
    return count_of(count, "used entry", "used entries");
}

const char* set_name(CharacterSet set)
{
    return set == CharacterSet::lower ? "the lower-case set" : "the upper-case/graphics set";
}

std::string text_problem(const TextError& error, CharacterSet set)
{
    switch (error.problem) {
    case TextProblem::not_utf8:
        return "this is not UTF-8 text";
    case TextProblem::no_such_glyph: {
        std::string shown;
        // Control characters and blanks are named by their number alone.
        if (error.glyph > 0x20 && !(error.glyph >= 0x7F && error.glyph <= 0xA0)) {
            append_utf8(&shown, error.glyph);
            shown = "'" + shown + "' ";
        }
        std::string text = "no code shows " + shown + "(" + hex_code_point(error.glyph) +
                           ") in " + set_name(set) + "; write the code as {$xx}";
        // A text exported in the other set fails here on its first letter of that set.
        const CharacterSet other = set == CharacterSet::upper ? CharacterSet::lower
                                                              : CharacterSet::upper;
        if (code_of_glyph(error.glyph, other)) {
            text += other == CharacterSet::lower
                        ? " (the text may be in the lower-case set: try -lower)"
                        : " (the text may be in the upper-case/graphics set: try without -lower)";
        }
        return text;
    }
    case TextProblem::bad_escape:
        return "a brace opens an escape of two hex digits, such as {$a0}";
    case TextProblem::too_long:
        switch (error.field) {
        case TextField::disk_name:
            return "the disk name is longer than 16 codes";
        case TextField::id_field:
            return "the ID is longer than 5 codes";
        case TextField::name:
            break;
        }
        return "the name is longer than 16 codes";
    case TextProblem::no_closing_quote:
        return "the closing quote is missing";
    case TextProblem::unknown_line:
        return "expected a name in quotes, the header line or a # comment";
    case TextProblem::text_after_quote:
        return "expected blanks and the end of the line after the closing quote";
    case TextProblem::header_fields:
        return "the header line holds the disk name and the ID, each in quotes";
    case TextProblem::header_not_first:
        return "the header line comes once, before the names";
    case TextProblem::tape_header_fields:
        return "the header line of a tape holds the tape name, in quotes";
    case TextProblem::too_many_names:
        return "one name too many: the image has " + entries_text(error.count);
    case TextProblem::too_few_names:
        return "the text ends after " + count_of(error.names, "name", "names") +
               ", but the image has " + entries_text(error.count);
    case TextProblem::too_many_blocks:
        return "a block count is a number from 0 to 65535";
    case TextProblem::entries_needed:
        return "a line that adds (+) or removes (-) an entry needs -entries";
    case TextProblem::new_not_del:
        return "a new entry is a DEL entry";
    case TextProblem::remove_not_found:
        return "no entry left in the image is shown by this line";
    case TextProblem::remove_not_del:
        return "only a DEL entry that starts on track 0 can be removed";
    case TextProblem::directory_full:
        return "no room for this entry: the directory's track has " +
               count_of(error.count, "sector", "sectors") + " free";
    case TextProblem::no_new_sector:
        return "no room for this entry: this kind of image takes no new directory sector";
    case TextProblem::section_fields:
        return "a dir or partition line holds a name in quotes for each level of its path";
    case TextProblem::sections_differ:
        return "the dir and partition lines are not the image's " +
               count_of(error.count, "subdirectory or partition", "subdirectories and partitions") +
               ", each before its entries' names";
    case TextProblem::entries_in_sections:
        return "-entries changes a directory without subdirectories or partitions only";
    }
    return "";
}

// A container whose directory could not be decoded or rewritten.
std::string decoding_failure_text(const Failure& failure)
{
    const std::string start = "ERROR: Source file " + quoted_path(failure.path);
    const std::string sector = ": track " + std::to_string(failure.track) + " sector " +
                               std::to_string(failure.sector) + " of the directory ";
    const Reason reason = failure.reason;
    if (reason == ImageReason::tables_cut_short) {
        return start + " (" + std::to_string(failure.number) +
               " bytes) ends before the tracks its tables name.";
    }
    if (reason == ImageReason::half_track_only) {
        return start + ": track " + std::to_string(failure.track) +
               " is stored at a half-track only.";
    }
    if (reason == ImageReason::bad_gcr) return start + sector + "holds bad GCR.";
    if (reason == ImageReason::copies_differ) {
        return start + sector + "is stored more than once, with different data.";
    }
    if (reason == ImageReason::not_rewritable) {
        return start + sector +
               "cannot be rewritten alone: its data block overlaps other data.";
    }
    if (reason == ImageReason::lynx_malformed) {
        return start + ": its Lynx directory is malformed at line " +
               std::to_string(failure.number) + ".";
    }
    if (reason == ImageReason::lynx_carriage_return) {
        return start + ": a carriage return (0x0D) would end the Lynx name of entry " +
               std::to_string(failure.track) + "; nothing written.";
    }
    if (reason == ImageReason::lynx_name_too_long) {
        return start + ": the Lynx name of entry " + std::to_string(failure.track) + " holds " +
               std::to_string(failure.number) + " codes; a longer one does not fit.";
    }
    if (reason == ImageReason::no_header) {
        return start + " holds one file's name and no header: the names text's header line " +
               "has no place in it.";
    }
    if (reason == ImageReason::rewrite_mismatch) {
        return "ERROR: Internal error: the image rewritten from " + quoted_path(failure.path) +
               " would differ from it outside the rewritten data blocks; nothing written.";
    }
    return start + sector + "is not found in its GCR data.";
}

bool is_left_behind(const Failure& failure)
{
    return failure.reason == Reason::old_image_left || failure.reason == Reason::temp_file_left;
}

// A save whose file has its name, another file staying beside it: what was written and what
// stays. The old image is the one replaced, exchanged out of its place.
std::string left_behind_text(const Failure& failure, const std::string& written,
                             const std::string& old_file)
{
    if (failure.reason == Reason::old_image_left) {
        return written + ", but the old " + old_file + " stays as " + quoted_path(failure.left);
    }
    return written + ", but its temporary file stays as " + quoted_path(failure.left);
}

std::string image_left_behind_text(const Failure& failure)
{
    const bool replaced = failure.reason == Reason::old_image_left;
    return left_behind_text(failure, replaced ? "the image was rewritten" : "the image was written",
                            "image");
}

}  // namespace

std::string command_line_error_text(const CommandLineError& error)
{
    switch (error.problem) {
    case CommandLineProblem::negative_number:
        return "ERROR: No negativ numbers allowed.";
    case CommandLineProblem::number_too_high:
        return "ERROR: Number too high.";
    case CommandLineProblem::not_a_number:
        return "ERROR: Not a number.";
    case CommandLineProblem::number_missing:
        return "ERROR: Integer after " + error.word + " missing.";
    case CommandLineProblem::file_name_missing:
        return "ERROR: File name after " + error.word + " missing.";
    case CommandLineProblem::folder_name_missing:
        return "ERROR: Folder name after " + error.word + " missing.";
    case CommandLineProblem::unknown_option:
        return "ERROR: Unknown option " + quoted_word(error.word) + ".";
    case CommandLineProblem::unknown_parameter:
        break;
    case CommandLineProblem::from_to_apart:
        return text_from_to_apart();
    case CommandLineProblem::no_source:
        return text_no_source();
    case CommandLineProblem::source_unreadable:
        return failure_text(*error.failure);
    case CommandLineProblem::options_together:
        return text_options_together(error.word, error.other);
    case CommandLineProblem::one_image_only:
        return text_one_image_only(error.word);
    case CommandLineProblem::json_alone:
        return text_json_alone();
    case CommandLineProblem::export_with_destination:
        return text_export_with_destination(error.word);
    case CommandLineProblem::options_apart:
        return text_options_apart(error.word, error.other);
    case CommandLineProblem::lower_alone:
        return text_lower_alone();
    case CommandLineProblem::raw_alone:
        return text_raw_alone();
    case CommandLineProblem::entries_alone:
        return "ERROR: -entries needs -export or -import.";
    case CommandLineProblem::art_area_missing:
        return "ERROR: -import-art needs -art-area <col>,<row>,<width>,<height>.";
    case CommandLineProblem::art_area_malformed:
        return "ERROR: -art-area takes <col>,<row>,<width>,<height>, a width of 1-16 and a "
               "height from 1, not " +
               quoted_word(error.word) + ".";
    case CommandLineProblem::art_alone:
        return "ERROR: " + error.word + " needs -import-art.";
    case CommandLineProblem::art_at_alone:
        return "ERROR: -art-at needs -entries.";
    case CommandLineProblem::map_missing:
        return "ERROR: Code pairs after -map missing.";
    case CommandLineProblem::map_malformed:
        return "ERROR: -map takes <from>=<to> pairs separated by commas, not " +
               quoted_word(error.word) + ".";
    case CommandLineProblem::map_twice:
        return "ERROR: -map gives code " + error.word + " more than one replacement.";
    case CommandLineProblem::choice_missing:
        return "ERROR: " + choices_text(error.word) + " after " + error.word + " missing.";
    case CommandLineProblem::stream_in_collection:
        return "ERROR: - (standard input or output) stands for one image; it cannot be a source " +
               (error.word.empty() ? std::string("of a collection")
                                   : "with " + error.word) +
               ".";
    case CommandLineProblem::input_twice:
        return "ERROR: -import - and the source - cannot both be read from standard input.";
    case CommandLineProblem::unknown_choice:
        return "ERROR: " + error.word + " takes " + choices_text(error.word) + ", not " +
               quoted_word(error.other) + ".";
    case CommandLineProblem::one_image_with:
        return text_one_image_with(error.word, error.other);
    case CommandLineProblem::picture_alone:
        return "ERROR: " + error.word + " needs -picture.";
    case CommandLineProblem::scale_zero:
        return "ERROR: -scale takes 1 to " + std::to_string(MOST_PICTURE_SCALE) + ", not 0.";
    case CommandLineProblem::picture_format_unknown:
        return "ERROR: " + error.word +
               ": the picture's name ends in neither .png nor .svg; give -picture-format png or svg.";
    case CommandLineProblem::picture_not_folder:
        return "ERROR: " + error.word +
               ": in a collection, -picture names the folder that takes each image's picture.";
    }
    return "ERROR: Unknown parameter!";
}

std::string text_from_to_apart() { return "ERROR: -to and -from must be set together."; }
std::string text_no_source() { return "ERROR: Source file not given."; }

std::string text_options_together(const std::string& first, const std::string& second)
{
    return "ERROR: " + first + " and " + second + " cannot be given together.";
}

std::string text_json_alone()
{
    return "ERROR: -json reports on a collection: give -inplace, -into <dir>, -dryrun, or -list.";
}

std::string text_export_with_destination(const std::string& dest)
{
    return "ERROR: -export writes no image; remove the destination " + quoted_path(dest) + ".";
}

std::string text_options_apart(const std::string& option, const std::string& other)
{
    return "ERROR: " + option + " and " + other + " cannot be used together.";
}

std::string text_lower_alone() { return "ERROR: -lower needs -export or -import."; }

std::string text_raw_alone() { return "ERROR: -raw needs -screen."; }

std::string text_one_image_only(const std::string& option)
{
    return "ERROR: " + option + " works on one image; give a single source.";
}

std::string text_one_image_with(const std::string& option, const std::string& way)
{
    return "ERROR: " + option + " works on one image; it cannot be given with " + way + ".";
}

std::string failure_text(const Failure& failure)
{
    const std::string file = quoted_path(failure.path);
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
    if (is_left_behind(failure)) {
        return "ERROR: " + failure.path + ": " + image_left_behind_text(failure) + ".";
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
    return "ERROR: Destination file " + quoted_path(dest) +
           " is a dangling symbolic link; not writing through it.";
}

std::string text_no_memory() { return "ERROR: Not enough memory."; }

std::string names_written_left_text(const Failure& failure)
{
    return "ERROR: " + failure.path + ": " +
           left_behind_text(failure, "the names were written", "file") + ".";
}

std::string picture_written_left_text(const Failure& failure)
{
    return "ERROR: " + failure.path + ": " +
           left_behind_text(failure, "the picture was written", "file") + ".";
}

std::string names_file_failure_text(const Failure& failure)
{
    const std::string file = names_file_name(failure.path);
    if (failure.reason == Reason::missing) return "ERROR: " + capitalised(file) + " not found.";
    if (failure.reason == Reason::not_regular) {
        return "ERROR: " + capitalised(file) + " is not a regular file.";
    }
    if (failure.reason == Reason::changed) {
        return "ERROR: Cannot read " + file + " whole (it changed while read).";
    }
    if (failure.reason == Reason::locked) {
        return "ERROR: " + shown_path(failure.path) + ": " + locked_words(failure) + ".";
    }
    if (failure.reason == Reason::system) return with_reason("ERROR: Cannot read " + file, failure);
    return "ERROR: Cannot read " + file + ".";
}

std::string text_names_too_large(const std::string& path, std::size_t limit)
{
    return "ERROR: " + capitalised(names_file_name(path)) + " is larger than " +
           std::to_string(limit) + " bytes, too large for a directory's names.";
}

std::string text_source_too_large(const std::string& path, std::uintmax_t size,
                                  std::uintmax_t limit)
{
    return "ERROR: Source file " + quoted_path(path) + " (" + std::to_string(size) +
           " bytes) is larger than " + std::to_string(limit) + " bytes, too large for a " +
           families_text(false) + " image.";
}

std::string text_query_bad_escape()
{
    return "ERROR: The address's query string holds a bad % escape.";
}

std::string text_names_error(const std::string& path, const TextError& error, CharacterSet set)
{
    return "ERROR: " + capitalised(names_file_name(path)) + ", line " +
           std::to_string(error.place.line) + ", column " + std::to_string(error.place.column) +
           ": " + text_problem(error, set) + ".";
}

std::string names_text_error_text(const std::string& path, const NamesTextError& error,
                                  CharacterSet set)
{
    if (error.failure) return names_file_failure_text(*error.failure);
    if (error.too_large) return text_names_too_large(path, MAX_NAMES_TEXT);
    return text_names_error(path, *error.text, set);
}

namespace {

std::string art_file_name(const std::string& path)
{
    return path == "-" ? "standard input" : "art file " + quoted_path(path);
}

// ", screen n" of a Petmate file's screen, nothing for a dump.
std::string screen_words(std::optional<std::size_t> screen)
{
    return screen ? ", screen " + std::to_string(*screen) : "";
}

std::string counted(long long count, const std::string& one, const std::string& many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string petmate_error_text(const std::string& file, std::size_t screen,
                               const PetmateError& error)
{
    const std::string start = "ERROR: " + file;
    const std::string of_screen = start + ", screen " + std::to_string(screen);
    switch (error.problem) {
    case PetmateProblem::malformed_json:
        return start + " is no Petmate file: its JSON is malformed at line " +
               std::to_string(error.line) + ", column " + std::to_string(error.column) + ".";
    case PetmateProblem::not_a_workspace:
        return start + " is no Petmate file: its JSON holds no object with a version number "
               "and a list of framebufs.";
    case PetmateProblem::version:
        return start + " is a Petmate file of format version " + std::to_string(error.number) +
               "; only version " + std::to_string(PETMATE_VERSION) + " is read.";
    case PetmateProblem::no_such_screen:
        return start + " holds " + counted(error.number, "screen", "screens") +
               " (from 0), so -art-screen " + std::to_string(screen) + " names none.";
    case PetmateProblem::no_framebuf:
        return of_screen + ": its place in the list of screens names no framebuf.";
    case PetmateProblem::size:
        return of_screen + ": its width and height are not whole numbers from 1.";
    case PetmateProblem::rows:
        return of_screen + ": it holds " + counted(error.number, "row", "rows") +
               " of cells, not its height of " + std::to_string(error.expected) + ".";
    case PetmateProblem::row_cells:
        return of_screen + ", row " + std::to_string(error.row) + ": it holds " +
               counted(error.number, "cell", "cells") + ", not its width of " +
               std::to_string(error.expected) + ".";
    case PetmateProblem::cell:
        return of_screen + ", row " + std::to_string(error.row) + ", column " +
               std::to_string(error.column) + ": the cell holds no screen code from 0 to 255.";
    case PetmateProblem::charset:
        return of_screen + ": it is drawn in the charset " + quoted_path(error.text) +
               ", not the C64's upper-case or lower-case set, the only ones read.";
    }
    return start + ".";
}

}  // namespace

std::string text_art_error(const std::string& path, const ArtError& error)
{
    const std::string file = capitalised(art_file_name(path));
    switch (error.problem) {
    case ArtProblem::not_a_screen:
        return "ERROR: " + file + " holds " + std::to_string(error.count) +
               " bytes, which is no screen dump: 1,000 screen codes, those and 1,000 colours, "
               "or 40 cells of two bytes a row.";
    case ArtProblem::outside:
        return "ERROR: " + file + screen_words(error.screen) +
               ": the area -art-area names goes past the screen's " +
               std::to_string(error.columns) + " columns and " + std::to_string(error.count) +
               " rows.";
    case ArtProblem::petmate:
        return petmate_error_text(file, *error.screen, error.petmate);
    case ArtProblem::screen_of_dump:
        return "ERROR: -art-screen picks a screen of a Petmate file; " + art_file_name(path) +
               " is a raw screen dump, of one screen.";
    case ArtProblem::reversed:
    case ArtProblem::quote:
        break;
    }
    const std::string place = "ERROR: " + file + screen_words(error.screen) + ", row " +
                              std::to_string(error.row) + ", column " +
                              std::to_string(error.column) + ": ";
    if (error.problem == ArtProblem::quote) {
        return place + "a quotation mark, which would end the name.";
    }
    return place + "a reversed cell that no name shows.";
}

std::string text_art_names_error(const std::string& path, std::size_t row,
                                 const TextError& error, CharacterSet set)
{
    return "ERROR: " + capitalised(art_file_name(path)) + ", row " + std::to_string(row) + ": " +
           text_problem(error, set) + ".";
}

std::string text_art_colours_dropped(const std::string& path)
{
    return "WARNING: " + capitalised(art_file_name(path)) +
           " holds colours, which names cannot keep; they are dropped.";
}

std::string text_art_other_set(const std::string& path, std::size_t screen, bool lower)
{
    const std::string start = "WARNING: " + capitalised(art_file_name(path)) + ", screen " +
                              std::to_string(screen) + ", is drawn in the ";
    if (lower) return start + "lower-case set: add -lower to show it in that set.";
    return start + "upper-case set: leave out -lower to show it in that set.";
}

std::string text_names_need_yes(const std::string& dest)
{
    return "ERROR: Destination file " + quoted_path(dest) +
           " already exists, and no key can be read for the question while the names come "
           "from standard input; add -yes to replace it.";
}

std::string text_image_needs_yes(const std::string& dest)
{
    return "ERROR: Destination file " + quoted_path(dest) +
           " already exists, and no key can be read for the question while the image comes "
           "from standard input; add -yes to replace it.";
}

std::string text_replaces_another_image(const std::string& dest)
{
    return "WARNING: Destination file " + quoted_path(dest) +
           " is an image of its own, which this run replaces with the rewritten source; to "
           "rewrite each image where it stands, use -inplace.";
}

std::string text_entries_on_list(const std::string& path)
{
    return "ERROR: Source file " + quoted_path(path) +
           " keeps its entries in a list of its own, not in a disk's directory; -entries "
           "changes a disk's directory only.";
}

std::string text_picture_of_several(const std::string& path, std::size_t count)
{
    return "ERROR: Source file " + quoted_path(path) + " holds " + std::to_string(count) +
           " images; -picture draws a zip archive of one image.";
}

std::string text_archive_of_several(const std::string& path, std::size_t count)
{
    return "ERROR: Source file " + quoted_path(path) + " holds " + std::to_string(count) +
           " images; -export and -import take a zip archive of one image.";
}

std::string link_warning(const ImageKind& kind, const Failure& stopped)
{
    // A tape's quirks, squared as a tape emulator squares them.
    if (stopped.reason == ImageReason::t64_used_count) {
        return "WARNING: The tape's header counts " + std::to_string(stopped.number) +
               " used entries, but " + std::to_string(stopped.track) +
               " are used; every used entry is read.";
    }
    if (stopped.reason == ImageReason::t64_no_most) {
        return "WARNING: The tape's header counts no entries at all; the " +
               std::to_string(stopped.number) +
               " before the first file's data are read.";
    }
    if (stopped.reason == ImageReason::t64_end_address) {
        return "WARNING: The tape's entry " + std::to_string(stopped.track) +
               " ends at $C3C6, as broken writers say; its size is taken from the next " +
               "file's offset.";
    }
    std::string what = "returns to a sector already visited";
    if (stopped.reason == ImageReason::track_above_limit) {
        what = "names a track above " + std::to_string(kind.last_link_track);
    } else if (stopped.reason == ImageReason::track_not_in_image) {
        what = "lies outside the image";
    } else if (stopped.reason == ImageReason::no_such_sector) {
        what = "names a sector its track does not have";
    }
    return "WARNING: Directory link to track " + std::to_string(stopped.track) + " sector " +
           std::to_string(stopped.sector) + " " + what + "; directory walk stopped.";
}

namespace {

std::string partition_words(const Partition& partition, CharacterSet set)
{
    const PartitionType* type = partition_type(partition.type);
    const std::string type_word =
        type != nullptr ? type->name : "of type " + std::to_string(partition.type);
    return "partition " + std::to_string(partition.number) + " " + type_word + " " +
           quoted_name_field(partition.name.data(), partition.name.size(), set);
}

}  // namespace

std::string partition_path(const std::string& path, const Partition& partition)
{
    return path + ":partition " + std::to_string(partition.number);
}

std::string text_partition_table_listed(const std::string& path)
{
    return shown_path(path) + ": partition table:";
}

std::string text_partition_listed(const std::string& path, const Partition& partition,
                                  CharacterSet set)
{
    return shown_path(path) + ": " + partition_words(partition, set) + ":";
}

std::vector<std::string> partition_warnings(const std::string& path, const Partition& partition,
                                            CharacterSet set)
{
    const std::string start = "WARNING: " + (path.empty() ? "" : shown_path(path) + ": ") +
                              partition_words(partition, set);
    const PartitionType* type = partition_type(partition.type);
    std::vector<std::string> lines;
    if (type == nullptr) {
        lines.push_back(start + " is of a type not known; it is listed, not walked.");
        return lines;
    }
    if (partition.outside) {
        lines.push_back(start + " lies outside the image; it is not walked.");
        return lines;
    }
    if (partition.overlaps) {
        lines.push_back(start + " overlaps another partition; it is not walked.");
        return lines;
    }
    if (partition.odd_size) {
        const std::uintmax_t sectors = partition.length / SECTOR_SIZE;
        std::string line = start + " holds " + std::to_string(sectors) + " sectors, not the " +
                           std::to_string(type->sectors) + " of its type";
        line += partition.kind != nullptr ? "." : "; it is not walked.";
        lines.push_back(line);
    }
    return lines;
}

std::string partition_link_warning(const Partition& partition, const ImageKind& kind,
                                   const Failure& stopped)
{
    const std::string prefix = "WARNING: ";
    return prefix + "partition " + std::to_string(partition.number) + ": " +
           link_warning(kind, stopped).substr(prefix.size());
}

std::string text_no_such_partition(const std::string& path, long number)
{
    return "ERROR: Source file " + quoted_path(path) + " has no partition " +
           std::to_string(number) + ".";
}

std::string text_destination_set(const std::string& dest)
{
    return "Destination file set to " + quoted_path(dest) + ".\n";
}

std::string progress_text(const std::vector<unsigned>& writes, bool only_first, unsigned imported)
{
    std::string text = "Updating: ";
    text.append(imported, '.');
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

std::string text_waiting_for_lock(const std::string& path, long seconds)
{
    return "namswap: waiting for another namswap run on " + quoted_path(path) + " (" +
           std::to_string(seconds) + " s)...";
}

// What each kind with an entry list of its own is, for the help.
struct FileKindWords {
    const char* family;
    const char* words;
};

constexpr FileKindWords FILE_KIND_WORDS[] = {
    {"P00", "PC64 files (.p00 to .p99, .s00, .u00, .r00)"},
    {"T64", "T64 tapes"},
    {"LNX", "Lynx archives (.lnx)"},
};

std::vector<std::string> kinds_help_lines()
{
    std::vector<std::string> lines = {
        "Images........ " + families_text(true, Families::by_size) +
            ", with or without error bytes, ",
        "               told by their size, and " + families_text(true, Families::containers) +
            ", told by its signature; ",
        "               " + families_text(true, Families::natives) +
            ", CMD native partitions with their subdirectories, told by their size and header; ",
        "               CMD FD images (" + families_text(false, Families::partitioned) +
            "), told by their size, each partition walked as its kind; ",
    };
    for (const ImageKind* kind = file_kinds_begin(); kind != file_kinds_end(); ++kind) {
        for (const FileKindWords& row : FILE_KIND_WORDS) {
            if (std::string(row.family) != kind->family) continue;
            lines.push_back("               " + std::string(row.words) +
                            (kind->signature != nullptr ? ", told by their signature; "
                                                        : ", told by their name; "));
        }
    }
    lines.push_back("               the destination is the whole source but the names ");
    lines.push_back("Archives...... .gz holds one image, .zip any number among other files ");
    return lines;
}

// The source's own failures in words of their own, and memory running out in the same words
// at any step; the others as the single run says them, after the image's name.
std::string image_failure_reason(const Failure& failure)
{
    if (failure.reason == Reason::no_memory) return text_image_no_memory();
    if (is_left_behind(failure)) return image_left_behind_text(failure);
    if (failure.reason == Reason::link_in_destination) {
        return text_link_in_destination(failure.path);
    }
    if (failure.step == Step::check_source || failure.step == Step::read_source) {
        const Reason reason = failure.reason;
        if (reason == Reason::missing) return "not found";
        if (reason == Reason::not_regular) return "not a regular file";
        if (reason == ImageReason::no_image_kind) {
            return "no " + families_text(false) + " image (" + std::to_string(failure.number) +
                   " bytes)";
        }
        if (reason == ImageReason::gzip_damaged) return "damaged or incomplete gzip data";
        if (reason == ImageReason::gzip_second_member) {
            return "more than one gzip member; a .gz file must hold one image";
        }
        if (reason == ImageReason::gzip_trailing_data) return "other data after its gzip data";
        if (reason == ImageReason::gzip_too_large) {
            return "unpacks to more than " + std::to_string(failure.number) + " bytes: no " +
                   families_text(false) + " image";
        }
        if (reason == ImageReason::gzip_no_image_kind) {
            return "unpacks to no " + families_text(false) + " image (" +
                   std::to_string(failure.number) + " bytes)";
        }
        if (reason == ImageReason::zip_damaged) return "no zip archive, or cut short";
        if (reason == ImageReason::zip_encrypted) return "an encrypted member";
        if (reason == ImageReason::zip64) return "a ZIP64 archive";
        if (reason == ImageReason::zip_multi_disk) {
            return "part of a zip archive split over several disks";
        }
        if (reason == ImageReason::zip_unaccounted_data) {
            return "data its zip directory does not account for";
        }
        if (reason == ImageReason::zip_bad_crc) return "an image member whose CRC does not match";
        if (reason == ImageReason::zip_no_image) {
            return "no " + families_text(false) + " image inside";
        }
        if (reason == ImageReason::zip_too_many_members) {
            return "more than " + std::to_string(failure.number) + " members";
        }
        if (reason == ImageReason::zip_too_large) {
            return "an image member unpacks to more than " + std::to_string(failure.number) +
                   " bytes: no " + families_text(false) + " image";
        }
        if (reason == Reason::changed) return "it changed while read";
        if (reason == Reason::locked) return locked_words(failure);
        if (reason == Reason::system) return system_error_text(failure.error);
    }
    std::string text = failure_text(failure);
    const std::string prefix = "ERROR: ";
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}
