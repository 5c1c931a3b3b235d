// Every word the tool says to its user, but the fixed screens: errors, warnings, progress,
// prompts and summaries, made here from the facts the core reports. Also the tool's two fixed
// settings.
// A path that holds a control character, a line separator, a bidi control or bytes that are
// not UTF-8 is shown shell-quoted (shell_quote.hpp) in every text here, in place of the quotes
// or the bare path the text has for any other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "front/art.hpp"
#include "front/command_line.hpp"
#include "front/name_text.hpp"
#include "image/image_kind.hpp"
#include "image/partitions.hpp"
#include "base/failure.hpp"

constexpr const char* PROGRAM_NAME = "namswap";
constexpr const char* PETSCII_INFO_URL = "https://www.c64-wiki.com/wiki/PETSCII_Codes_in_Listings";

// ---- The command line: each an "ERROR: " message for the error exit ----
std::string command_line_error_text(const CommandLineError& error);
std::string text_from_to_apart();
std::string text_no_source();
std::string text_options_together(const std::string& first, const std::string& second);
std::string text_json_alone();
std::string text_export_with_destination(const std::string& dest);
std::string text_options_apart(const std::string& option, const std::string& other);
std::string text_lower_alone();
std::string text_raw_alone();
// An option that works on one image only, given where several are.
std::string text_one_image_only(const std::string& option);
// The same, given with a collection's way of writing (-inplace, -into, ...) and one source.
std::string text_one_image_with(const std::string& option, const std::string& way);

// ---- Failures the core reports, as one "ERROR: " line (without its line break) ----
// A failed check, load or save, named by its step; the system's reason ends every line that
// comes from a failed system call.
std::string failure_text(const Failure& failure);
std::string text_dangling_destination(const std::string& dest);
std::string text_no_memory();
// The names file of -import ("-": standard input) that could not be read, and a place in it
// that is wrong, with what is wrong there.
std::string names_file_failure_text(const Failure& failure);
// The names text written under its name, the old file or a temporary one staying beside it
// (Reason::old_image_left, Reason::temp_file_left).
std::string names_written_left_text(const Failure& failure);
std::string text_names_too_large(const std::string& path, std::size_t limit);
std::string text_names_error(const std::string& path, const TextError& error, CharacterSet set);
// Any of the three, for the names text under path ("-": standard input).
std::string names_text_error_text(const std::string& path, const NamesTextError& error,
                                  CharacterSet set);
// Directory art refused (-import-art): a dump of no screen's size, an area past its edge, or
// a cell no name shows, by its row and column from 0.
std::string text_art_error(const std::string& path, const ArtError& error);
// Names from the art that do not fit the directory, by the art's row the refusal is of.
std::string text_art_names_error(const std::string& path, std::size_t row,
                                 const TextError& error, CharacterSet set);
// The art's colour bytes, which no name keeps.
std::string text_art_colours_dropped(const std::string& path);
// A Petmate screen drawn in the other character set than the one the run shows (lower: the
// screen's is the lower-case set).
std::string text_art_other_set(const std::string& path, std::size_t screen, bool lower);
// An existing destination, the names on standard input, and no -yes.
std::string text_names_need_yes(const std::string& dest);
// An existing destination, the image on standard input, and no -yes.
std::string text_image_needs_yes(const std::string& dest);
// The destination given is another image, which the run replaces.
std::string text_replaces_another_image(const std::string& dest);
// A zip archive of several images (count), whose names -export and -import cannot take.
std::string text_archive_of_several(const std::string& path, std::size_t count);
// -entries given for a file whose entries are a list of its own, not a disk's directory.
std::string text_entries_on_list(const std::string& path);
// A zip archive of several images (count), of which -picture would draw only one.
std::string text_picture_of_several(const std::string& path, std::size_t count);
// The picture written under its name, the old file or a temporary one staying beside it.
std::string picture_written_left_text(const Failure& failure);

// ---- The web page ----
// A source the page takes no bytes of, being larger than limit.
std::string text_source_too_large(const std::string& path, std::uintmax_t size,
                                  std::uintmax_t limit);
// A query string that the address cannot be decoded from.
std::string text_query_bad_escape();

// ---- Warnings ----
// The "WARNING: " line for a directory walk that a link stopped.
std::string link_warning(const ImageKind& kind, const Failure& stopped);
// A CMD FD image's partition as the lines name it: "a.d2m:partition 1".
std::string partition_path(const std::string& path, const Partition& partition);
// The line above a section of a CMD FD image's listing: "a.d2m: partition table:", and
// "a.d2m: partition 1 1541 "GAMES":" above a partition's.
std::string text_partition_table_listed(const std::string& path);
std::string text_partition_listed(const std::string& path, const Partition& partition,
                                  CharacterSet set);
// The "WARNING: " lines of a partition the table gets wrong (outside the image, over another,
// of a size its type never has) or whose type is not known: none for a sound one. An empty
// path names no image.
std::vector<std::string> partition_warnings(const std::string& path, const Partition& partition,
                                            CharacterSet set);
// The link warning of a partition's walk, naming the partition but no image: "WARNING:
// partition 2: Directory link ...".
std::string partition_link_warning(const Partition& partition, const ImageKind& kind,
                                   const Failure& stopped);
// -partition naming a partition the image's table does not have, or an image of no partitions.
std::string text_no_such_partition(const std::string& path, long number);

// ---- Progress and prompts ----
std::string text_destination_set(const std::string& dest);  // with its line break
// "Updating: ", one "." for every byte an import changed (imported), then one for every byte a
// rule wrote (writes holds a count for every entry, in chain order), and under only_first one
// "Onlyfirst go on...!" line an entry.
std::string progress_text(const std::vector<unsigned>& writes, bool only_first,
                          unsigned imported = 0);
std::string text_destination_exists();  // the two lines of the question, the second unfinished
std::string text_overwrite_answer(bool yes);
// "namswap: waiting for another namswap run on '<path>' (<n> s)...", without its line break:
// seconds are those left before the run gives up.
std::string text_waiting_for_lock(const std::string& path, long seconds);

// ---- A collection's report: one line an image, then the summary ----
enum class SkipReason { symbolic_link, output_folder, changed_since_found };
// "<path>: 2 names changed" (or "would change" in a dry run), "<path>: unchanged", "<path>:
// skipped (<why>)"; each without its line break.
std::string text_image_changed(const std::string& path, std::size_t names, bool dry_run);
std::string text_image_unchanged(const std::string& path);
std::string text_skip_reason(SkipReason reason);
std::string text_image_skipped(const std::string& path, SkipReason reason);
std::string text_image_listed(const std::string& path);  // the line above its listing
// "ERROR: <path>: <reason>." for an image that failed.
std::string text_image_failed(const std::string& path, const std::string& reason);
// The reasons: a Failure of the core, and the collection's own.
std::string image_failure_reason(const Failure& failure);
std::string text_output_exists(const std::string& output);
std::string text_output_taken(const std::string& output);
// "'<out>' is a symbolic link inside the destination folder; not writing through it", out
// naming the link met below -into's folder.
std::string text_link_in_destination(const std::string& link);
std::string text_batch_unflushed(const Failure& failure);
// "ERROR: 24 outputs are there already: 'out/a.d64', 'out/b.d64', 'out/c.d64' and 21 more;
// -yes replaces them. Nothing was written.", for -into's outputs found before any is written.
std::string text_outputs_present(const std::vector<std::string>& outputs);
// An image whose work ran out of memory.
std::string text_image_no_memory();
// The link warning of a walk, naming its image.
std::string image_link_warning(const std::string& path, const ImageKind& kind,
                               const Failure& stopped);
// A warning that names no image ("WARNING: partition 3 ..."), naming the image.
std::string text_image_warning(const std::string& path, const std::string& warning);
struct CollectionCounts {
    std::size_t changed = 0;
    std::size_t unchanged = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t found = 0;        // the images found, done or not
    std::size_t passed_over = 0;  // files a folder's search took for no image
    bool dry_run = false;         // nothing written: the changed images "would change"
    int interrupted = 0;          // the signal that ended the run before its end, or 0
};
// "<N> images: <a> changed, <b> unchanged, <c> skipped, <d> failed", without its line break;
// "would change" in a dry run; "Interrupted: <N> of <found> images done: ..." after a signal;
// ", <n> other files passed over" at the end when a folder's search passed over any.
std::string text_collection_summary(const CollectionCounts& counts);
// The progress bar's one line, without a line break, for a terminal width columns wide: images
// done of those found so far, the rate and, once known, the time left, and the image being
// worked on as far as it fits. It never takes the last column; where the whole does not fit,
// the time left goes first, then the rate, and the bar gets shorter; below 30 columns only the
// counts are shown.
std::string text_progress_bar(std::size_t done, std::size_t total, const std::string& path,
                              double per_second, double seconds_left, std::size_t width);
// "<path>: picture '<picture>'", the line after an image's with -picture, naming the picture
// written for it; without its line break.
std::string text_image_picture(const std::string& path, const std::string& picture);
// The reason of a zip archive of count images in a collection with -picture.
std::string text_collection_picture_of_several(std::size_t count);

// ---- Help ----
// The image kinds the tool reads, as the help's last lines name them.
std::vector<std::string> kinds_help_lines();
