// The tool's core for the web page, through embind: the page hands over an image (a .gz
// already inflated by the browser), the option words of its rules and a names text, and gets
// back what the command line would say and write; or, for -import-art, the bytes of a Petmate
// file or a raw screen dump. The words go through the tool's own parser
// and checks, the names through the same import, rewrite and listing, so the page holds no
// rule of its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include "front/art.hpp"
#include "front/c64_picture.hpp"
#include "front/c64_screen.hpp"
#include "front/command_line.hpp"
#include "front/destination.hpp"
#include "front/entries.hpp"
#include "front/listing.hpp"
#include "front/name_text.hpp"
#include "front/names.hpp"
#include "front/plan.hpp"
#include "front/texts.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "image/header.hpp"
#include "image/image_kind.hpp"
#include "image/image_reasons.hpp"
#include "image/partitions.hpp"
#include "image/sector_codec.hpp"
#include "image/wrapper.hpp"

using emscripten::val;

namespace {

// A partition of a CMD FD image: its entry, and, when it is walked (entry.kind), its image cut
// out of the file, as the command line cuts it. Its sectors are read from memory anew for each
// redraw: a partition is no container that must be decoded.
struct PagePartition {
    Partition entry;
    DiskImage image;
};

// The image the page has open, as the user's file holds it (inflated when gzipped), with the
// sectors its directory walk reads, decoded once when it is opened; the patches of the last
// rewrite, the bytes made from them for a download, and the names text taken for it.
struct PageImage {
    std::string name;
    const ImageKind* kind = nullptr;
    bool gzipped = false;
    DiskImage image;
    std::vector<LoadedSector> as_read;  // the sectors read when it was opened, unchanged
    std::vector<PagePartition> partitions;  // a CMD FD image's, but the system partition
    bool rewritable = false;            // the last rewrite had no error
    std::vector<FilePatch> patches;
    std::vector<std::uint8_t> rewritten;
    std::optional<std::string> names_text;
    std::optional<std::string> art;  // the bytes of the art file taken for -import-art
    // The last listing's C64 screen and how -picture would draw it; its PNG made when asked
    // for, once, so that a redraw costs the listing and the screen's cells only.
    std::optional<C64Screen> screen;
    PictureSettings drawn;
    std::string picture;
};

PageImage page;

// An image's sectors back as the file holds them, for the next rules; a sector first read
// after the image was opened is let go, to be read again.
void restore_sectors(DiskImage* image, const std::vector<LoadedSector>& as_read)
{
    for (std::size_t i = as_read.size(); i < image->sectors.size(); ++i) {
        image->loaded[image->sectors[i].index] = -1;
    }
    image->sectors = as_read;
    if (image->gcr.sectors.size() > as_read.size()) {
        image->gcr.sectors.erase(image->gcr.sectors.begin() +
                                     static_cast<std::ptrdiff_t>(as_read.size()),
                                 image->gcr.sectors.end());
    }
    image->gcr.encoded = false;
}

// A CMD FD image's partitions, each walked one cut out of the file.
void take_partitions()
{
    if (page.kind->cmd_sectors_per_track == 0) return;
    const ByteSource file{nullptr, &page.image.memory, page.image.memory.size(), ""};
    std::vector<CutPartition> cut;
    discard(cut_partitions(*page.kind, file, &cut));  // memory: no read fails
    for (CutPartition& one : cut) {
        PagePartition partition;
        partition.entry = one.entry;
        if (one.entry.kind != nullptr) {
            // As the command line reads a partition: a native one's last track may be partial.
            const std::size_t size = one.image.size();
            partition.image = partition_image(*one.entry.kind, ByteSource{}, 0, size);
            partition.image.source.size = size;
            partition.image.memory = std::move(one.image);
        }
        page.partitions.push_back(std::move(partition));
    }
}

val rules_object(const RewriteRules& rules)
{
    val object = val::object();
    object.set("to_koala", rules.to_koala);
    object.set("from_koala", rules.from_koala);
    object.set("koala_alt", rules.koala_alt);
    object.set("nice", rules.nice);
    object.set("from_code", rules.from_code);
    object.set("to_code", rules.to_code);
    object.set("only_first", rules.only_first);
    return object;
}

// A failure of the image in memory, named as the user's file.
std::string image_failure_text(Failure failure)
{
    failure.path = page.name;
    return failure_text(failure);
}

bool partition_wanted(const RunSettings& settings, const Partition& entry)
{
    return settings.partition < 0 || static_cast<long>(entry.number) == settings.partition;
}

// The tool's message for -partition naming no partition of the image, or for an imported
// text's partition section naming none walked (or chosen), as the command line checks them;
// else the empty text.
std::string partitions_refused(const RunSettings& settings, const NamesText* imported,
                               CharacterSet set)
{
    const bool partitioned = page.kind->cmd_sectors_per_track != 0;
    if (settings.partition >= 0) {
        bool listed = false;
        for (const PagePartition& partition : page.partitions) {
            listed = listed || static_cast<long>(partition.entry.number) == settings.partition;
        }
        if (!partitioned || !listed) return text_no_such_partition(page.name, settings.partition);
    }
    if (imported == nullptr) return "";
    for (const PartitionNames& section : imported->partitions) {
        bool walked = false;
        for (const PagePartition& partition : page.partitions) {
            walked = walked || (partition.entry.number == section.number &&
                                partition.entry.kind != nullptr &&
                                partition_wanted(settings, partition.entry));
        }
        if (walked) continue;
        if (!partitioned) {
            TextError error;
            error.place = section.place;
            error.problem = TextProblem::unknown_line;
            return text_names_error(*settings.import_path, error, set);
        }
        return text_no_such_partition(page.name, static_cast<long>(section.number));
    }
    return "";
}

// What the partitions of a CMD FD image add to the table's: the warnings -list writes, and the
// first error of a partition's walk.
struct PartitionsDone {
    std::vector<std::string> warnings;
    std::string error;
};

// Each partition of a CMD FD image, as the command line takes them after the table's plan
// (table): its lines and section added to the listing, its `partition <n> "NAME"` section to
// the names text, its plan's patches moved to where it lies after the table's. With
// -partition, that partition alone, without the table.
PartitionsDone apply_to_partitions(const RunSettings& settings, const NameChanges& changes,
                                   CharacterSet set, RewritePlan* table, std::string* listing,
                                   std::string* names_text)
{
    PartitionsDone done;
    if (settings.partition >= 0) {
        listing->clear();
        names_text->clear();
        table->writes.clear();
        table->imported_bytes = 0;
        table->patches.clear();
    } else {
        *listing = text_partition_table_listed(page.name) + "\n" + *listing + "\n";
    }
    for (PagePartition& partition : page.partitions) {
        const Partition& entry = partition.entry;
        if (!partition_wanted(settings, entry)) continue;
        for (std::string& line : partition_warnings(page.name, entry, set)) {
            done.warnings.push_back(std::move(line));
        }
        const Partition named = renamed_partition(entry, *table);
        *listing += text_partition_listed(page.name, named, set) + "\n";
        if (entry.kind == nullptr) {
            *listing += "\n";
            continue;
        }
        const std::string inner_path = partition_path(page.name, entry);
        NameChanges inner;
        inner.rules = changes.rules;
        if (changes.imported != nullptr) {
            for (const PartitionNames& section : changes.imported->partitions) {
                if (section.number == entry.number) inner.imported = &section.names;
            }
        }
        restore_sectors(&partition.image, {});
        Expected<RewritePlan> planned = plan_rewrite(&partition.image, inner);
        if (!planned.ok() || planned->names_refused || planned->unwritable) {
            if (planned.ok() && planned->names_refused) {
                done.error = text_names_error(*settings.import_path, *planned->names_refused, set);
            } else {
                Failure failure = planned.ok() ? *planned->unwritable : *planned.failure();
                if (failure.path.empty()) failure.path = inner_path;
                done.error = failure_text(failure);
            }
            break;
        }
        const Directory& directory = planned->directory;
        *listing +=
            render_listing(build_listing(partition.image, directory, planned->before), true) +
            "\n";
        if (directory.stopped) {
            done.warnings.push_back(text_image_warning(
                page.name, partition_link_warning(entry, *entry.kind, *directory.stopped)));
        }
        *names_text += partition_section_line(entry.number, named.name.data(), named.name.size(),
                                              set) +
                       "\n" + names_to_text(read_disk_names(partition.image), planned->after, set);
        table->writes.insert(table->writes.end(), planned->writes.begin(), planned->writes.end());
        table->imported_bytes += planned->imported_bytes;
        for (FilePatch& patch : patches_in_file(entry, planned->patches)) {
            table->patches.push_back(std::move(patch));
        }
    }
    // No two patches meet (the partitions walked overlap neither the table nor each other), so
    // the download lays them over the file in any order.
    return done;
}

}  // namespace

// The page reads no file, so no failure it reports carries an error number of the system;
// the words for one are still linked in with the rest of them.
std::string system_error_text(int error) { return "error " + std::to_string(error); }

// Takes the image the user opened, under its file name: for a gzip file (gzip_name), the
// bytes the browser inflated from it, of which no more than largest_size() and one are read.
// Returns the tool's message for a file of no kind, else the empty text.
std::string load_image(const std::string& name, const std::string& bytes, bool gzipped)
{
    page = PageImage();
    page.name = name;
    page.gzipped = gzipped;
    const Wrapper& wrapper = gzipped ? wrapper_for_name(name) : plain_wrapper();
    if (wrapper.in_memory && bytes.size() > largest_image_size()) {
        Failure failure = reason_failure(Step::read_source, name, wrapper.too_large);
        failure.number = largest_image_size();
        return failure_text(failure);
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t head_length = std::min(bytes.size(), kind_head_length(bytes.size()));
    const Expected<const ImageKind*> kind =
        tell_image_kind(name, bytes.size(), data, head_length, wrapper.unknown_size);
    if (!kind.ok()) return failure_text(*kind.failure());
    page.kind = *kind;
    page.image = memory_image(std::vector<std::uint8_t>(data, data + bytes.size()), *page.kind);
    // A PC64 file's name tells its type; and it names the file in the failures.
    if (page.kind->entry_format != nullptr) page.image.source.path = page.name;
    // The walk reads (and a container's codec decodes) the sectors a redraw needs now, once:
    // the rules only change them, so each redraw starts from these. One that fails here
    // fails again, as it would have, in the redraw.
    discard(plan_names(&page.image, NameChanges()).failure());
    page.as_read = page.image.sectors;
    take_partitions();
    return "";
}

// The tool's message for a file refused before the page reads it, by its size and its first
// bytes (head, as many as head_length(size) of them): one not gzipped whose size and head tell no
// kind, and any larger than a container is read; else the empty text. The page then holds no
// more of a file than that.
std::string refuse_unread(const std::string& name, double size, const std::string& head)
{
    const std::uintmax_t file_size = static_cast<std::uintmax_t>(size);
    const Wrapper& wrapper = wrapper_for_name(name);
    if (!wrapper.in_memory) {
        const Expected<const ImageKind*> kind =
            tell_image_kind(name, file_size, reinterpret_cast<const std::uint8_t*>(head.data()),
                            std::min(head.size(), kind_head_length(file_size)),
                            wrapper.unknown_size);
        if (!kind.ok()) return failure_text(*kind.failure());
    }
    if (file_size > CONTAINER_READ_LIMIT) {
        return text_source_too_large(name, file_size, CONTAINER_READ_LIMIT);
    }
    return "";
}

// How many first bytes of a file of size bytes the page reads for refuse_unread.
double head_length(double size)
{
    return static_cast<double>(kind_head_length(static_cast<std::uintmax_t>(size)));
}

// The tool's message for a gzip file that the browser could not inflate.
std::string gzip_failure(const std::string& name)
{
    return failure_text(reason_failure(Step::read_source, name, ImageReason::gzip_damaged));
}

// Whether the browser is to inflate the file before load_image: a name the table's gzip row
// takes.
bool gzip_name(const std::string& name)
{
    return std::strcmp(wrapper_for_name(name).name, "gzip") == 0;
}

double largest_size() { return static_cast<double>(largest_image_size()); }

// Takes a names text for "-import NAME" (at most names_limit() bytes and one are read);
// returns the tool's message for one too large, else the empty text.
std::string load_names(const std::string& name, const std::string& text)
{
    page.names_text.reset();
    if (text.size() > MAX_NAMES_TEXT) return text_names_too_large(name, MAX_NAMES_TEXT);
    page.names_text = text;
    return "";
}

void forget_names() { page.names_text.reset(); }

// Takes the bytes of an art file for "-import-art NAME" (as many as names_limit() and one are
// read); returns the tool's message for one too large, else the empty text.
std::string load_art(const std::string& name, const std::string& bytes)
{
    page.art.reset();
    if (bytes.size() > MAX_NAMES_TEXT) return text_names_too_large(name, MAX_NAMES_TEXT);
    page.art = bytes;
    return "";
}

void forget_art() { page.art.reset(); }

double names_limit() { return static_cast<double>(MAX_NAMES_TEXT); }

// The tool's message for the page's address whose query string holds a bad % escape.
std::string query_bad_escape() { return text_query_bad_escape(); }

// Applies the option words to the image taken last, as "namswap WORDS NAME" would (with
// "-import NAME" the names text taken last): the tool's error message (the import and the
// rules then left out), the listing as -list draws it (SGR 7 and 27 around reversed cells),
// the warning of a damaged directory, the progress line, the download's name, the names as
// "-export" writes them (in the set -lower chooses), the C64 screen's rows as -screen prints
// them without colour (its PNG kept for picture_bytes) and the words' settings up to an error.
// A CMD FD image's partitions are listed, rewritten and exported after its table, as the
// command line takes them, the warnings -list writes about them in "warnings".
val apply_words(const val& word_array)
{
    std::vector<std::string> words = emscripten::vecFromJSArray<std::string>(word_array);
    words.push_back(page.name);
    const ParsedCommandLine parsed = parse_command_line(words);
    const RunSettings& settings = parsed.settings;
    const CharacterSet set = settings.lower_case ? CharacterSet::lower : CharacterSet::upper;
    std::string error = parsed.error ? command_line_error_text(*parsed.error) : "";
    // The image open is the source and the download its destination, so a name among the
    // words would be a parameter too many.
    if (error.empty() && settings.dest_path) {
        error = command_line_error_text({CommandLineProblem::unknown_parameter, ""});
    }
    if (error.empty()) {
        std::optional<CommandLineError> refused = check_rules(settings.rules);
        if (!refused) refused = check_art(settings);
        if (refused) error = command_line_error_text(*refused);
    }
    NamesText names;
    ArtNames art;
    std::vector<std::string> art_warnings;
    const std::optional<std::string>& taken = settings.art ? page.art : page.names_text;
    if (error.empty() && settings.import_path && !taken) {
        error = names_file_failure_text(
            reason_failure(Step::read_source, *settings.import_path, Reason::missing));
    } else if (error.empty() && settings.art) {
        // As -import-art reads the file, before the image is opened: its warnings first.
        const std::string& name = *settings.import_path;
        std::optional<std::size_t> screen;
        if (settings.art_screen >= 0) screen = static_cast<std::size_t>(settings.art_screen);
        if (const auto wrong =
                art_file_names(*page.art, name, screen, *parse_art_area(*settings.art_area), &art)) {
            error = text_art_error(name, *wrong);
        } else {
            if (art.colours) art_warnings.push_back(text_art_colours_dropped(name));
            if (art.lower && *art.lower != settings.lower_case) {
                art_warnings.push_back(text_art_other_set(name, screen.value_or(0), *art.lower));
            }
        }
    } else if (error.empty() && settings.import_path) {
        std::optional<TextError> wrong = text_to_names_of_any_kind(*page.names_text, set, &names);
        if (!wrong && !settings.entries) wrong = check_no_entry_changes(names);
        if (wrong) error = text_names_error(*settings.import_path, *wrong, set);
    }

    val result = val::object();
    result.set("rules", rules_object(settings.rules));  // as read, for the controls
    result.set("lower", settings.lower_case);
    result.set("entries", settings.entries);
    val warnings = val::array();
    for (const std::string& line : art_warnings) warnings.call<void>("push", line);
    result.set("art_warnings", warnings);
    page.rewritable = false;
    page.patches.clear();
    page.rewritten.clear();
    page.screen.reset();
    page.picture.clear();
    if (page.kind == nullptr) {
        result.set("error", error);
        return result;
    }
    result.set("destination", default_destination(page.name, page.kind->extension));

    restore_sectors(&page.image, page.as_read);
    DiskImage& image = page.image;
    NameChanges changes;
    // -entries changes a disk's directory sectors; a container whose entries are a list of its
    // own has none, and is refused as the command line refuses it.
    if (error.empty() && settings.entries && page.kind->entry_format != nullptr) {
        error = text_entries_on_list(page.name);
    }
    if (error.empty()) {
        changes.rules = settings.rules;
        changes.entries = settings.entries;
        if (settings.art) {
            changes.art = &art;
            changes.art_at = settings.art_at < 0 ? 0 : static_cast<std::size_t>(settings.art_at);
        } else if (settings.import_path) {
            changes.imported = &names;
        }
    }
    Expected<RewritePlan> plan = plan_rewrite(&image, changes);
    if (!plan.ok()) {
        // A container whose directory cannot be decoded: there is nothing to list.
        result.set("error", error.empty() ? image_failure_text(*plan.failure()) : error);
        return result;
    }
    if (plan->names_refused && settings.art) {
        // The art's lines are its rows, from 1 within the area.
        const std::size_t row =
            parse_art_area(*settings.art_area)->row + plan->names_refused->place.line - 1;
        error = text_art_names_error(*settings.import_path, row, *plan->names_refused, set);
    } else if (plan->names_refused) {
        error = text_names_error(*settings.import_path, *plan->names_refused, set);
    }
    if (plan->unwritable && error.empty()) error = image_failure_text(*plan->unwritable);
    if (error.empty()) error = partitions_refused(settings, changes.imported, set);
    const Directory& directory = plan->directory;
    std::string listing = render_listing(build_listing(image, directory, plan->before), true);
    page.screen = list_screen(directory_program(image, directory));
    result.set("screen_text", render_screen_text(*page.screen, false));
    page.drawn.scale = static_cast<std::size_t>(settings.picture_scale);
    page.drawn.border = static_cast<std::size_t>(settings.picture_border);
    page.drawn.both = settings.picture_both;
    result.set("warning", directory.stopped ? link_warning(*page.kind, *directory.stopped) : "");
    std::string names_text = planned_names_text(
        image, *plan, set, settings.entries && page.kind->entry_format == nullptr);
    val walked = val::array();
    if (page.kind->cmd_sectors_per_track != 0) {
        const PartitionsDone done =
            apply_to_partitions(settings, changes, set, &*plan, &listing, &names_text);
        // The command line walks no partition once the table is refused.
        if (error.empty()) {
            for (const std::string& line : done.warnings) walked.call<void>("push", line);
            error = done.error;
        }
    }
    result.set("error", error);
    result.set("listing", listing);
    result.set("warnings", walked);
    result.set("partition", static_cast<double>(settings.partition));
    result.set("names_text", names_text);
    result.set("progress", progress_text(plan->writes, settings.rules.only_first,
                                         plan->imported_bytes));
    if (error.empty()) {
        page.rewritable = true;
        page.patches = std::move(plan->patches);
    }
    return result;
}

// The bytes of the last rewrite without an error, for the download (the page gzips them
// again for a gzip file), made when asked for; empty after an error. A view into the
// module's memory: the page copies it before it calls in again.
val rewritten_bytes()
{
    page.rewritten.clear();
    if (page.rewritable) {
        page.rewritten = page.image.memory;
        apply_patches(page.patches, &page.rewritten);
    }
    return val(emscripten::typed_memory_view(page.rewritten.size(), page.rewritten.data()));
}

// The PNG of the last listing's screen, as "namswap WORDS -picture NAME.png IMAGE" writes it;
// empty where nothing was listed. A view into the module's memory, as rewritten_bytes's is.
val picture_bytes()
{
    if (page.screen && page.picture.empty()) page.picture = render_picture_png(*page.screen, page.drawn);
    return val(emscripten::typed_memory_view(page.picture.size(),
                                             reinterpret_cast<const std::uint8_t*>(page.picture.data())));
}

EMSCRIPTEN_BINDINGS(namswap)
{
    emscripten::function("load_image", &load_image);
    emscripten::function("refuse_unread", &refuse_unread);
    emscripten::function("head_length", &head_length);
    emscripten::function("query_bad_escape", &query_bad_escape);
    emscripten::function("gzip_failure", &gzip_failure);
    emscripten::function("gzip_name", &gzip_name);
    emscripten::function("largest_size", &largest_size);
    emscripten::function("load_names", &load_names);
    emscripten::function("forget_names", &forget_names);
    emscripten::function("names_limit", &names_limit);
    emscripten::function("load_art", &load_art);
    emscripten::function("forget_art", &forget_art);
    emscripten::function("apply_words", &apply_words);
    emscripten::function("rewritten_bytes", &rewritten_bytes);
    emscripten::function("picture_bytes", &picture_bytes);
}
