// Every text the tool must print exactly, written out once here for every test that compares
// it, and written independently of the tool's own texts, which these check. A message comes
// without its line break, as the tool passes it to the error exit; a test adds the break where
// the tool prints the message as a line of its own.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tool_runner.hpp"

// ---- Screens -------------------------------------------------------------------------------

// The title, usage line and option help, as printed with the program name "namswap".
inline std::string expected_usage()
{
    return "Replaces characters within a directory listing. (Version: 1.0) \n"
           "\n"
           "namswap [-nice] [-[to|from]koala [<num>]] [-from <num> -to <num>] [-onlyfirst] "
           "<d64 src> [<d64 dest]\n"
           "\n"
           "-koala ....... Toggle between Koala and non Koala format \n"
           "-tokoala ..... Change to Koala format  \n"
           "-fromkoala ... Change from Koala to easier readable non Koala format \n"
           "-nice ........ Exchange characters that can be displaced nicer in lower case \n"
           "-from <num>... Source character to exchange from (0-255) \n"
           "-to <num>..... Destination character to exchange to (0-255) \n"
           "-onlyfirst.... Only replace first character in file names \n"
           "-examples..... Show examples (with no other options) \n"
           "-petscii...... Show PETSCII code information \n"
           "\n"
           "<num>......... PETSCII code (number as integer or hex number: 0-255 or 0x00-0xff) \n"
           "<src>,<dest>.. Always provide the full file name including extension .d64 \n";
}

// What the error exit puts on standard output after its message went to standard error.
inline std::string expected_fail_stdout() { return "\n\n" + expected_usage(); }

// What -help (also -h and --help) prints: the usage text and the options it leaves out.
inline std::string expected_help()
{
    return expected_usage() +
           "\n"
           "-list......... Show the directory as a C64 lists it, after the changes, and write "
           "nothing \n"
           "-yes.......... Answer y to the question whether to replace an existing destination \n"
           "-inplace...... Rewrite every image given, and every one in the folders given, in "
           "place \n"
           "-into <dir>... Write every image given or found, rewritten, into the folder \n"
           "-dryrun....... Tell what every image given or found would change, and write nothing \n"
           "-json......... Report as JSON Lines, one object an image; with -list, a catalogue \n"
           "-export <f>... Write the names as text to file <f> (- for standard output), and no "
           "image \n"
           "-import <f>... Take the names from such a text file <f> (- for standard input) \n"
           "-lower........ Write and read that text in the lower-case set, not the "
           "upper-case/graphics set \n"
           "-lock-timeout <s>. Wait up to <s> seconds (0-86400, default 30) for an image another "
           "run holds \n"
           "-help......... Show this help (also -h and --help) \n"
           "--version..... Show the name and version of this build (also -version) \n"
           "-map <a>=<b>.. Replace code a by b, for several pairs at once (65=66,66=65 swaps A "
           "and B) \n"
           "-color <when>. Reverse video in a listing: always, never, or auto (on a terminal, "
           "without NO_COLOR) \n"
           "-screen....... Show the C64's screen after LOAD\"$\",8 and LIST, in its colours, and "
           "write nothing \n"
           "-raw.......... With -screen: print screen codes and colours, 2 bytes a cell, 40 cells "
           "a row \n"
           "-picture <f>.. Draw that screen as a PNG or SVG picture in file <f> (- for standard "
           "output) \n"
           "-picture-format <f>. The picture's format, png or svg, where its name does not tell \n"
           "-scale <n>.... Draw each C64 pixel of the picture as n by n pixels (1-16, default 1) \n"
           "-border <px>.. Frame the picture's screen in <px> pixels of light blue (0-256, "
           "default 0) \n"
           "-both......... Draw the picture in both character sets, side by side \n"
           "-entries...... With -export, write each entry's blocks and type; with -import, "
           "change the directory \n"
           "-import-art <f>. Take the names from directory art <f>, a Petmate file or a raw "
           "screen dump (- for standard input) \n"
           "-art-area <c,r,w,h>. The art's block: column, row (from 0), width (1-16), height; a "
           "name a row \n"
           "-art-at <n>... With -entries: add the art's rows as DEL entries before entry n "
           "(default 0, the top) \n"
           "-art-screen <n>. The screen of a Petmate file the art is on (from 0, default 0) \n"
           "-partition <n>. In a D1M, D2M or D4M image: work on partition n (1-31) alone, or "
           "list it alone \n"
           "\n"
           "Images........ D64 of 35 to 42 tracks, D71, D80, D81 or D82, with or without error "
           "bytes, \n"
           "               told by their size, and G64 of 35 to 42 tracks, told by its signature; "
           "\n"
           "               DNP of 1 to 255 tracks, CMD native partitions with their "
           "subdirectories, told by their size and header; \n"
           "               CMD FD images (D1M, D2M or D4M), told by their size, each partition "
           "walked as its kind; \n"
           "               PC64 files (.p00 to .p99, .s00, .u00, .r00), told by their signature; "
           "\n"
           "               T64 tapes, told by their signature; \n"
           "               Lynx archives (.lnx), told by their name; \n"
           "               the destination is the whole source but the names \n"
           "Archives...... .gz holds one image, .zip any number among other files \n";
}

inline std::string expected_version(const std::string& version)
{
    return "namswap " + version + "\n";
}

// The examples the tool always showed, first and byte for byte.
inline std::string expected_first_examples()
{
    return "Examples: \n"
           "\n"
           "namswap -from 65 -to 66 -onlyfirst test.d64 \n"
           "Replaces each first A with a B \n"
           "\n"
           "namswap -from 65 -to 66 test.d64 \n"
           "namswap -from 0x41 -to 0x42 test.d64 \n"
           "Replaces each A (PETSCII code 65) with a B  (PETSCII code 66), no matter where \n"
           "\n"
           "namswap -koala test.d64 \n"
           "Toggle between Koala and non Koala format \n"
           "\n"
           "namswap -fromkoala 92 test.d64 test_new.d64 \n"
           "Convert from Koala using alternative character with PETSCII code 92 \n"
           "\n"
           "namswap -nice test.d64 \n"
           "Exchanges characters that can be displaced nicer in lower case\n"
           "\n";
}

// What -examples shows: the lines above, as they always were, then the commands added since.
inline std::string expected_examples()
{
    return expected_first_examples() +
           "namswap -map 65=66,66=65 test.d64\n"
           "Swaps every A and B at once: each pair is applied to the name as it was\n"
           "\n"
           "namswap -nice -dryrun disks\n"
           "Tells what -nice would change in each image in the folder disks, and writes nothing\n"
           "\n"
           "namswap -nice -inplace disks\n"
           "Rewrites each image in the folder disks and its subfolders where it stands\n"
           "\n"
           "namswap -nice -into out disks\n"
           "Writes each image of the folder disks, rewritten, into the folder out\n"
           "\n"
           "namswap -list -json disks\n"
           "Writes a catalogue of each image of the folder disks, one JSON line an image\n"
           "\n"
           "namswap -export names.txt test.d64\n"
           "Writes the names as text to names.txt, to edit in a text editor\n"
           "\n"
           "namswap -import names.txt -list test.d64\n"
           "namswap -import names.txt test.d64 test_new.d64\n"
           "Shows the directory with the names of names.txt, then writes the image with them\n"
           "\n";
}

// The PETSCII screen's last line, after which it waits for the key.
inline std::string expected_petscii_key_line()
{
    return "Press i for more info. Any other to continue.";
}

// One percent sign in the "37" row: the tool's source text doubles it for printf.
inline std::string expected_petscii_screen()
{
    return "Some typical PETSCII codes are: \n"
           "\n"
           "32 Space |   41 )   |   58 :   |   66 B          \n"
           "33 !     |   42 *   |   59 ;   |   90 Z          \n"
           "35 #     |   43 +   |   60 <   |   91 [          \n"
           "36 $     |   44 ,   |   61 =   |   92 Pound      \n"
           "37 %     |   45 -   |   62 >   |   93 ]          \n"
           "38 &     |   46 .   |   63 ?   |   94 ^          \n"
           "39 '     |   47 /   |   64 @   |   95 arrow left \n"
           "40 (     |   48 0   |   65 A   |  129 rev spade  \n"
           "\n" +
           expected_petscii_key_line() + "\n";
}

// The page the PETSCII screen's key "i" opens, or prints when no opener starts.
inline std::string expected_page_url()
{
    return "https://www.c64-wiki.com/wiki/PETSCII_Codes_in_Listings";
}

// ---- The command line ----------------------------------------------------------------------

inline std::string expected_negative_number() { return "ERROR: No negativ numbers allowed."; }
inline std::string expected_number_too_high() { return "ERROR: Number too high."; }
inline std::string expected_not_a_number() { return "ERROR: Not a number."; }

inline std::string expected_number_missing(const std::string& option)
{
    return "ERROR: Integer after " + option + " missing.";
}

inline std::string expected_unknown_option(const std::string& option)
{
    return "ERROR: Unknown option '" + option + "'.";
}

inline std::string expected_unknown_parameter() { return "ERROR: Unknown parameter!"; }
inline std::string expected_from_to_apart()
{
    return "ERROR: -to and -from must be set together.";
}
inline std::string expected_no_source() { return "ERROR: Source file not given."; }
inline std::string expected_color_missing()
{
    return "ERROR: always, never or auto after -color missing.";
}
inline std::string expected_unknown_color(const std::string& word)
{
    return "ERROR: -color takes always, never or auto, not '" + word + "'.";
}
inline std::string expected_stream_in_collection(const std::string& option)
{
    return "ERROR: - (standard input or output) stands for one image; it cannot be a source "
           "with " + option + ".";
}
inline std::string expected_input_twice()
{
    return "ERROR: -import - and the source - cannot both be read from standard input.";
}
inline std::string expected_image_needs_yes(const std::string& dest)
{
    return "ERROR: Destination file '" + dest +
           "' already exists, and no key can be read for the question while the image comes "
           "from standard input; add -yes to replace it.";
}
inline std::string expected_map_missing() { return "ERROR: Code pairs after -map missing."; }
inline std::string expected_map_malformed(const std::string& word)
{
    return "ERROR: -map takes <from>=<to> pairs separated by commas, not '" + word + "'.";
}
inline std::string expected_map_twice(int code)
{
    return "ERROR: -map gives code " + std::to_string(code) + " more than one replacement.";
}

inline std::string expected_options_together(const std::string& first, const std::string& second)
{
    return "ERROR: " + first + " and " + second + " cannot be given together.";
}
inline std::string expected_json_alone()
{
    return "ERROR: -json reports on a collection: give -inplace, -into <dir>, -dryrun, or -list.";
}

// ---- The source and the destination --------------------------------------------------------

inline std::string expected_export_with_destination(const std::string& dest)
{
    return "ERROR: -export writes no image; remove the destination '" + dest + "'.";
}

inline std::string expected_options_apart(const std::string& option, const std::string& other)
{
    return "ERROR: " + option + " and " + other + " cannot be used together.";
}

inline std::string expected_lower_alone() { return "ERROR: -lower needs -export or -import."; }
inline std::string expected_raw_alone() { return "ERROR: -raw needs -screen."; }

inline std::string expected_file_name_missing(const std::string& option)
{
    return "ERROR: File name after " + option + " missing.";
}

// ---- The names as text -----------------------------------------------------------------

// A place in the names file of -import ("-": standard input) and what is wrong there.
inline std::string expected_names_error(const std::string& path, int line, int column,
                                        const std::string& problem)
{
    const std::string file = path == "-" ? "Standard input" : "Names file '" + path + "'";
    return "ERROR: " + file + ", line " + std::to_string(line) + ", column " +
           std::to_string(column) + ": " + problem + ".";
}

inline std::string expected_no_such_glyph(const std::string& glyph, const std::string& code_point,
                                          bool lower = false)
{
    return "no code shows '" + glyph + "' (" + code_point + ") in the " +
           (lower ? "lower-case set" : "upper-case/graphics set") + "; write the code as {$xx}";
}

// What follows it when the other set has the glyph.
inline std::string expected_other_set_hint(bool lower)
{
    return lower ? " (the text may be in the upper-case/graphics set: try without -lower)"
                 : " (the text may be in the lower-case set: try -lower)";
}

// What is wrong at that place, as expected_names_error tells it.
inline std::string expected_bad_escape()
{
    return "a brace opens an escape of two hex digits, such as {$a0}";
}
// field: "name", "disk name" or "ID"; codes: how many it may hold.
inline std::string expected_too_long(const std::string& field, int codes)
{
    return "the " + field + " is longer than " + std::to_string(codes) + " codes";
}
inline std::string expected_no_closing_quote() { return "the closing quote is missing"; }
inline std::string expected_text_after_quote()
{
    return "expected blanks and the end of the line after the closing quote";
}
inline std::string expected_header_fields()
{
    return "the header line holds the disk name and the ID, each in quotes";
}
inline std::string expected_unknown_line()
{
    return "expected a name in quotes, the header line or a # comment";
}
inline std::string expected_header_not_first()
{
    return "the header line comes once, before the names";
}
inline std::string expected_not_utf8() { return "this is not UTF-8 text"; }

// How many entries the image uses, as the two count problems below end.
inline std::string used_entries_text(int entries)
{
    return std::to_string(entries) + (entries == 1 ? " used entry" : " used entries");
}
inline std::string expected_too_many_names(int entries)
{
    return "one name too many: the image has " + used_entries_text(entries);
}
inline std::string expected_too_few_names(int names, int entries)
{
    return "the text ends after " + std::to_string(names) + (names == 1 ? " name" : " names") +
           ", but the image has " + used_entries_text(entries);
}

inline std::string names_not_read_start(const std::string& path)
{
    return "ERROR: Cannot read names file '" + path + "'";
}

inline std::string expected_names_not_read(const std::string& path, const std::string& reason)
{
    return names_not_read_start(path) + ": " + reason + ".";
}

inline std::string expected_names_need_yes(const std::string& dest)
{
    return "ERROR: Destination file '" + dest +
           "' already exists, and no key can be read for the question while the names come "
           "from standard input; add -yes to replace it.";
}

// Before the question, when the destination given is another image.
inline std::string expected_replaces_image(const std::string& dest)
{
    return "WARNING: Destination file '" + dest +
           "' is an image of its own, which this run replaces with the rewritten source; to "
           "rewrite each image where it stands, use -inplace.";
}

inline std::string expected_not_found(const std::string& path)
{
    return "ERROR: File '" + path + "' not found.";
}

inline std::string expected_not_regular(const std::string& path)
{
    return "ERROR: Source file '" + path + "' is not a regular file.";
}

inline std::string expected_no_image(const std::string& path, unsigned long long size)
{
    return "ERROR: Source file '" + path + "' (" + std::to_string(size) +
           " bytes) is no D64, D71, D80, D81, D82, D1M, D2M, D4M or G64 image.";
}

// A G64 whose directory cannot be decoded, or not rewritten exactly.
const std::string GCR_MISSING = "is not found in its GCR data.";
const std::string GCR_BAD = "holds bad GCR.";
const std::string GCR_COPIES_DIFFER = "is stored more than once, with different data.";
const std::string GCR_OVERLAPS = "cannot be rewritten alone: its data block overlaps other data.";

inline std::string expected_gcr_refusal(const std::string& path, int track, int sector,
                                        const std::string& what)
{
    return "ERROR: Source file '" + path + "': track " + std::to_string(track) + " sector " +
           std::to_string(sector) + " of the directory " + what;
}

inline std::string expected_half_track_only(const std::string& path, int track)
{
    return "ERROR: Source file '" + path + "': track " + std::to_string(track) +
           " is stored at a half-track only.";
}

inline std::string expected_tables_cut_short(const std::string& path, unsigned long long size)
{
    return "ERROR: Source file '" + path + "' (" + std::to_string(size) +
           " bytes) ends before the tracks its tables name.";
}

// A gzip source that is refused: damaged, more than one member or other data after it, or
// not an image inside.
inline std::string expected_gzip_damaged(const std::string& path)
{
    return "ERROR: Source file '" + path + "' holds damaged or incomplete gzip data.";
}

inline std::string expected_gzip_second_member(const std::string& path)
{
    return "ERROR: Source file '" + path +
           "' holds more than one gzip member; a .gz file must hold one image.";
}

inline std::string expected_gzip_trailing_data(const std::string& path)
{
    return "ERROR: Source file '" + path + "' has other data after its gzip data.";
}

inline std::string expected_gzip_too_large(const std::string& path, unsigned long long limit)
{
    return "ERROR: Source file '" + path + "' unpacks to more than " + std::to_string(limit) +
           " bytes: no D64, D71, D80, D81, D82, D1M, D2M, D4M or G64 image.";
}

inline std::string expected_gzip_no_image(const std::string& path, unsigned long long size)
{
    return "ERROR: Source file '" + path + "' unpacks to " + std::to_string(size) +
           " bytes, which is no D64, D71, D80, D81, D82, D1M, D2M, D4M or G64 image.";
}

inline std::string expected_dangling_destination(const std::string& dest)
{
    return "ERROR: Destination file '" + dest +
           "' is a dangling symbolic link; not writing through it.";
}

// The destination as it was checked: a check that fails, a file that turns up or is swapped
// meanwhile, and a replace the kernel would refuse.
inline std::string expected_cannot_check_destination(const std::string& dest,
                                                     const std::string& reason)
{
    return "ERROR: Cannot check destination file '" + dest + "': " + reason + ".";
}

inline std::string expected_destination_appeared(const std::string& dest)
{
    return "ERROR: Destination file '" + dest +
           "' appeared while the image was written; it is left alone.";
}

inline std::string expected_destination_changed(const std::string& dest)
{
    return "ERROR: Destination file '" + dest +
           "' changed while the image was written; it is left alone.";
}

inline std::string expected_sticky_destination(const std::string& dest)
{
    return "ERROR: Cannot replace destination file '" + dest +
           "': it belongs to another user and its folder is sticky.";
}

inline std::string expected_folder_not_flushed(const std::string& dest, const std::string& reason)
{
    return "ERROR: The image was written to '" + dest + "', but its folder could not be flushed: " +
           reason + ".";
}

inline std::string source_read_error_start(const std::string& path)
{
    return "ERROR: Cannot read source file '" + path + "'";
}

inline std::string expected_source_read_error(const std::string& path, const std::string& reason)
{
    return source_read_error_start(path) + ": " + reason + ".";
}

inline std::string expected_source_changed(const std::string& path)
{
    return "ERROR: Cannot read source file '" + path + "' whole (it changed while read).";
}

// The line of a run that finds its image held by another run, with the seconds it will wait.
inline std::string expected_waiting_for_lock(const std::string& path, long seconds)
{
    return "namswap: waiting for another namswap run on '" + path + "' (" +
           std::to_string(seconds) + " s)...";
}

// An image another run held for the whole wait, after "ERROR: " in a single run and before
// the final "." in a collection's line.
inline std::string expected_locked(const std::string& path, long seconds)
{
    return "ERROR: " + path + ": locked by another namswap run for " + std::to_string(seconds) +
           " s; left as it is.";
}

// Lines that end with the system's reason for a failed call: each is its start, ": ", the
// reason and a full stop.
inline std::string unreadable_start(const std::string& path)
{
    return "ERROR: File '" + path + "' cannot be read";
}

inline std::string write_error_start(const std::string& path)
{
    return "ERROR: Cannot write destination file '" + path + "'";
}

inline std::string output_error_start() { return "ERROR: Cannot write to standard output"; }

inline std::string with_reason(const std::string& start, const std::string& reason)
{
    return start + ": " + reason + ".";
}

inline std::string expected_unreadable(const std::string& path, const std::string& reason)
{
    return with_reason(unreadable_start(path), reason);
}

inline std::string expected_write_error(const std::string& path, const std::string& reason)
{
    return with_reason(write_error_start(path), reason);
}

inline std::string expected_output_error(const std::string& reason)
{
    return with_reason(output_error_start(), reason);
}

// The reasons of a native build: strerror's texts.
const std::string NO_SUCH_FILE = "No such file or directory";
const std::string PERMISSION_DENIED = "Permission denied";
const std::string LINK_LOOP = "Too many levels of symbolic links";
const std::string NO_SPACE = "No space left on device";
const std::string FILE_TOO_LARGE = "File too large";
const std::string BAD_DESCRIPTOR = "Bad file descriptor";
const std::string IO_ERROR = "Input/output error";
const std::string VALUE_TOO_LARGE = "Value too large for defined data type";
const std::string CROSS_DEVICE = "Invalid cross-device link";
const std::string IS_A_FOLDER = "Is a directory";

// The reason to expect where out holds a line that begins with start: for a native build the
// native one. A launched build's system words its reasons its own way (FormatMessage), so for
// it the reason is what that line holds between start's ": " and its final full stop; a line
// that is not there, holds no reason or ends otherwise gives a reason no line has, so that the
// comparison fails.
inline std::string system_reason(const std::string& out, const std::string& start,
                                 const std::string& native)
{
    if (!tool_is_launched()) return native;
    const std::string missing = "<no reason after \"" + start + "\">";
    const std::string opening = start + ": ";
    const std::size_t at = out.find(opening);
    if (at == std::string::npos) return missing;
    const std::size_t from = at + opening.size();
    const std::size_t line_end = std::min(out.find('\n', from), out.size());
    if (line_end <= from + 1 || out[line_end - 1] != '.') return missing;
    return out.substr(from, line_end - 1 - from);
}

// The start of the line that says memory ran out, whatever the tool was doing then.
inline std::string out_of_memory_start() { return "ERROR: Not enough memory"; }

// ---- Directory walks -----------------------------------------------------------------------

// What a warning says of the link that stopped the walk.
inline std::string link_above(int last_track)
{
    return "names a track above " + std::to_string(last_track);
}
const std::string LINK_OUTSIDE = "lies outside the image";
const std::string LINK_NO_SECTOR = "names a sector its track does not have";
const std::string LINK_VISITED = "returns to a sector already visited";

inline std::string expected_link_warning(int track, int sector, const std::string& what)
{
    return "WARNING: Directory link to track " + std::to_string(track) + " sector " +
           std::to_string(sector) + " " + what + "; directory walk stopped.";
}

// ---- CMD FD images: their partitions ------------------------------------------------------

// The line above the partition table's section of a listing, and above a partition's.
inline std::string expected_partition_table_listed(const std::string& path)
{
    return path + ": partition table:";
}
inline std::string expected_partition_listed(const std::string& path, int number,
                                             const std::string& type, const std::string& name)
{
    return path + ": partition " + std::to_string(number) + " " + type + " \"" + name + "\":";
}
// A partition the table gets wrong: "lies outside the image; it is not walked." and the like.
inline std::string expected_partition_warning(const std::string& path, int number,
                                              const std::string& type, const std::string& name,
                                              const std::string& what)
{
    return "WARNING: " + path + ": partition " + std::to_string(number) + " " + type + " \"" +
           name + "\" " + what;
}
inline std::string expected_no_such_partition(const std::string& path, int number)
{
    return "ERROR: Source file '" + path + "' has no partition " + std::to_string(number) + ".";
}

// ---- A run's progress and question --------------------------------------------------------

// "Updating: " and marks: a "." for every byte written, a line for every entry under -onlyfirst.
inline std::string expected_progress(const std::string& marks = "")
{
    return "Updating: " + marks;
}
inline std::string expected_only_first_line() { return "Onlyfirst go on...!\n"; }

// Announces a destination name the tool made: from the source's, or in a folder given.
inline std::string expected_destination_set(const std::string& dest)
{
    return "Destination file set to '" + dest + "'.\n";
}

inline std::string expected_exists_line() { return "Destination file already exists!"; }
inline std::string expected_overwrite_prompt()
{
    return "Press y to overwrite, other to cancel [y/N]";
}

// The question as it stands while the tool waits for the key.
inline std::string expected_question()
{
    return expected_exists_line() + "\n" + expected_overwrite_prompt();
}

inline std::string expected_answer(bool yes)
{
    return yes ? "\nOverwrite activated!\n\n" : "\nAborted.\n\n";
}

inline std::string expected_overwritten() { return expected_question() + expected_answer(true); }
inline std::string expected_aborted() { return expected_question() + expected_answer(false); }

// ---- A collection's report: each line with its line break -----------------------------------

inline std::string expected_image_changed(const std::string& path, int names)
{
    return path + ": " + std::to_string(names) + (names == 1 ? " name" : " names") + " changed\n";
}
inline std::string expected_image_would_change(const std::string& path, int names)
{
    return path + ": " + std::to_string(names) + (names == 1 ? " name" : " names") +
           " would change\n";
}
inline std::string expected_image_unchanged(const std::string& path)
{
    return path + ": unchanged\n";
}
inline std::string expected_image_skipped_link(const std::string& path)
{
    return path + ": skipped (symbolic link)\n";
}
inline std::string expected_image_skipped_changed(const std::string& path)
{
    return path + ": skipped (changed since it was found)\n";
}
inline std::string expected_image_listed(const std::string& path) { return path + ":\n"; }
// On standard error.
inline std::string expected_image_failed(const std::string& path, const std::string& reason)
{
    return "ERROR: " + path + ": " + reason + ".\n";
}
// The reason of an image's line when its new file could not be written, or flushed with the
// others of its batch.
inline std::string expected_write_reason(const std::string& path, const std::string& reason)
{
    return write_error_start(path).substr(std::string("ERROR: ").size()) + ": " + reason;
}
inline std::string expected_batch_unflushed(const std::string& reason)
{
    return "the images written with it could not be flushed: " + reason;
}
inline std::string expected_no_image_reason(unsigned long long size)
{
    return "no D64, D71, D80, D81, D82, D1M, D2M, D4M or G64 image (" + std::to_string(size) + " bytes)";
}
inline std::string expected_output_exists(const std::string& output)
{
    return "'" + output + "' exists; -yes replaces it";
}
// -into's outputs there already, refused before anything is written; on standard error.
inline std::string expected_outputs_present(const std::vector<std::string>& outputs)
{
    const std::size_t count = outputs.size();
    std::string text = "ERROR: " + std::to_string(count) +
                       (count == 1 ? " output is there already: " : " outputs are there already: ");
    for (std::size_t i = 0; i < count && i < 3; ++i) {
        text += (i > 0 ? ", '" : "'") + outputs[i] + "'";
    }
    if (count > 3) text += " and " + std::to_string(count - 3) + " more";
    return text + (count == 1 ? "; -yes replaces it." : "; -yes replaces them.") +
           " Nothing was written.\n";
}
inline std::string expected_link_in_destination(const std::string& link)
{
    return "'" + link + "' is a symbolic link inside the destination folder; not writing through it";
}
inline std::string expected_output_taken(const std::string& output)
{
    return "'" + output + "' is the output of an image before";
}
inline std::string expected_link_warning_in(const std::string& path, int track, int sector,
                                            const std::string& what)
{
    return "WARNING: " + path + ": Directory link to track " + std::to_string(track) + " sector " +
           std::to_string(sector) + " " + what + "; directory walk stopped.\n";
}
// With -picture, the line after an image's naming the picture written for it.
inline std::string expected_image_picture(const std::string& path, const std::string& picture)
{
    return path + ": picture '" + picture + "'\n";
}
inline std::string expected_picture_of_several(int count)
{
    return "it holds " + std::to_string(count) + " images; -picture draws a zip archive of one image";
}
// A collection's -picture that names a picture's file, or standard output.
inline std::string expected_picture_not_folder(const std::string& word)
{
    return "ERROR: " + word + ": in a collection, -picture names the folder that takes each "
           "image's picture.";
}
// What a summary counts; found is set only for a run a signal ended.
struct SummaryCounts {
    int changed = 0;
    int unchanged = 0;
    int skipped = 0;
    int failed = 0;
    int passed_over = 0;   // files a folder's search passed over
    bool dry_run = false;  // "would change" for "changed"
    int found = -1;        // a run a signal ended: "Interrupted: <done> of <found> images done: "
};
inline std::string expected_summary_of(const SummaryCounts& n)
{
    const int total = n.changed + n.unchanged + n.skipped + n.failed;
    std::string text = std::to_string(total) + (total == 1 ? " image: " : " images: ");
    if (n.found >= 0) {
        text = "Interrupted: " + std::to_string(total) + " of " + std::to_string(n.found) +
               (n.found == 1 ? " image done: " : " images done: ");
    }
    text += std::to_string(n.changed) + (n.dry_run ? " would change, " : " changed, ") +
            std::to_string(n.unchanged) + " unchanged, " + std::to_string(n.skipped) +
            " skipped, " + std::to_string(n.failed) + " failed";
    if (n.passed_over == 1) text += ", 1 other file passed over";
    if (n.passed_over > 1) {
        text += ", " + std::to_string(n.passed_over) + " other files passed over";
    }
    return text + "\n";
}
inline std::string expected_summary(int changed, int unchanged, int skipped, int failed,
                                    int passed_over = 0)
{
    return expected_summary_of({changed, unchanged, skipped, failed, passed_over});
}
inline std::string expected_dry_summary(int changed, int unchanged, int skipped, int failed,
                                        int passed_over = 0)
{
    return expected_summary_of({changed, unchanged, skipped, failed, passed_over, true});
}
