// A directory's names as text a person edits in any Unicode editor, and the text read back:
// one line for the header, then one line per used entry, each name in quotes as its glyphs in
// one character set, with an escape {$xx} for every byte no glyph reads back as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "front/listing.hpp"
#include "image/directory.hpp"
#include "image/header.hpp"

enum class CharacterSet { upper, lower };  // upper: the upper-case/graphics set

// Where in the text a line or a code stands, from 1; the column counts characters.
struct TextPlace {
    std::size_t line = 0;
    std::size_t column = 0;
};

// A directory's names as text are a few kilobytes; far more is no such text.
constexpr std::size_t MAX_NAMES_TEXT = 1024 * 1024;

// The code that a glyph of the set reads back as: the lowest code in 0x20-0x5F or 0xA0-0xDF
// that shows it there. None for a glyph the set does not have.
std::optional<std::uint8_t> code_of_glyph(char32_t glyph, CharacterSet set);

// A directory within the image's (a subdirectory, a partition) as the text marks it: a line
// `dir "GAMES" "ACTION"` (one name in quotes a level, from the top; `partition "NAME"` for a
// partition) before the names of its entries.
struct TextSection {
    std::size_t first_name = 0;  // how many names come before its line
    std::vector<NameBytes> path;
    bool partition = false;
    TextPlace place;  // of its line, in a text read
};

// The sections of the directory walked on the image, each path as its entries' names stand.
std::vector<TextSection> text_sections(const DiskImage& image, const Directory& directory);

// One name as such a text quotes it: "GAMES", its shifted spaces at the end left out, a code
// the set shows as no glyph written {$xx}.
std::string quoted_name_field(const std::uint8_t* bytes, std::size_t length, CharacterSet set);

// The text: the header line (where the image has a header), then a line for each name, in the
// order given, each section's line before its names; UTF-8, LF line ends. Reading it back
// gives exactly these bytes.
std::string names_to_text(const DiskNames& header, const std::vector<NameBytes>& names,
                          CharacterSet set, const std::vector<TextSection>& sections = {});


// The fields of an entry a line shows besides its name, as the listing draws them: the block
// count before the name, the type after it (its low three bits, * before it when not closed,
// < after it when locked).
struct EntryFields {
    unsigned blocks = 0;
    std::uint8_t type = 0;
    bool closed = true;
    bool locked = false;
};

constexpr unsigned MOST_BLOCKS = 0xFFFF;

// The text of -export -entries: each entry's line with its fields, `12 "NAME" PRG`. Type 5 is
// CBM where the kind has partitions, else type=5, as 6 and 7 always are.
std::string entries_to_text(const DiskNames& header, const std::vector<NameBytes>& names,
                            const std::vector<EntryFields>& fields, bool partitions,
                            CharacterSet set, const std::vector<TextSection>& sections = {});

// What a line does to the directory: names an entry there, adds a new DEL entry (+) or removes
// the entry it shows (-).
enum class LineAction { keep, add, remove };

struct EntryLine {
    LineAction action = LineAction::keep;
    NameBytes name{};
    bool has_blocks = false;  // the fields the line gives; those it leaves out stay
    bool has_type = false;
    EntryFields fields;
    TextPlace place;       // of the line's first character
    TextPlace name_place;  // of its opening quote
};

enum class TextProblem {
    not_utf8,
    no_such_glyph,        // glyph: one the character set does not have
    bad_escape,           // a brace that does not open {$ and two hex digits and }
    too_long,             // field: more codes than it holds
    no_closing_quote,
    unknown_line,         // neither a name, the header line, a comment nor blank
    text_after_quote,
    header_fields,        // a header line without its two fields in quotes
    header_not_first,     // a header line after a name or after another header line
    too_many_names,       // count: the image's used entries
    too_few_names,        // count: the image's used entries; names: the file's
    tape_header_fields,   // a tape's header line that is not its one field in quotes
    too_many_blocks,      // a block count above MOST_BLOCKS
    entries_needed,       // a line that adds or removes an entry, without -entries
    new_not_del,          // a line that adds an entry of another type than DEL
    remove_not_found,     // a removed line that shows no entry left to remove
    remove_not_del,       // a removed entry that is not a DEL starting on track 0
    directory_full,       // count: the sectors the directory's track has free
    no_new_sector,        // a new directory sector, on a kind that takes none
    section_fields,       // a dir or partition line without its names in quotes
    sections_differ,      // dir and partition lines that are not the image's sections
    entries_in_sections,  // -entries on an image with subdirectories or partitions
};

enum class TextField { name, disk_name, id_field };

struct TextError {
    TextPlace place;
    TextProblem problem = TextProblem::unknown_line;
    char32_t glyph = 0;
    TextField field = TextField::name;
    std::size_t count = 0;
    std::size_t names = 0;
};

struct PartitionNames;

struct NamesText {
    bool has_header = false;
    DiskNames header;  // the fields are padded with 0xA0, as names are
    std::vector<NameBytes> names;
    std::vector<TextPlace> name_places;  // of each name's opening quote
    // Every entry line, in order: names holds those that keep an entry, lines all of them.
    std::vector<EntryLine> lines;
    TextPlace end;  // the line after the last one: where a missing name is looked for
    std::vector<TextSection> sections;  // its dir and partition lines, in order
    // A header line of one field (header.title_length set), a tape's, and why it is no
    // disk's; and where the header line starts.
    std::optional<TextError> not_a_disk_header;
    TextPlace header_place;
    // A CMD FD image's text: each section after a `partition <n> "NAME"` line, in order; the
    // fields above are the first section's, the partition table's names.
    std::vector<PartitionNames> partitions;
};

// The names of one partition's section of a CMD FD image's text.
struct PartitionNames {
    std::size_t number = 0;
    TextPlace place;  // of its partition line
    NamesText names;
};

// The word that opens a partition's section: with its number in a CMD FD image's text
// (`partition 3 "NAME"`), with its name alone for a 1581 partition (`partition "NAME"`).
constexpr const char* PARTITION_WORD = "partition";

// The line that opens partition number's section, without its line break: partition 3 "NAME".
std::string partition_section_line(std::size_t number, const std::uint8_t* name,
                                   std::size_t length, CharacterSet set);

// Reads the text names_to_text writes, as a person may have edited it: a byte order mark and
// CR LF line ends are taken, blank lines and lines whose first character (after blanks) is #
// are comments, the header line may be left out, and a name shorter than 16 codes is padded
// with 0xA0. The first error stops the reading.
std::optional<TextError> text_to_names(const std::string& text, CharacterSet set,
                                       NamesText* names);
// The same, but a header line that is a tape's (one field of up to 24 codes) is taken too,
// with what a disk's would have been refused for kept: check_header_form tells with the
// image.
std::optional<TextError> text_to_names_of_any_kind(const std::string& text, CharacterSet set,
                                                   NamesText* names);

// Why a names text was not taken: its file could not be read, it holds more than
// MAX_NAMES_TEXT bytes, or what it says is refused.
struct NamesTextError {
    Result failure;  // the read
    bool too_large = false;
    std::optional<TextError> text = std::nullopt;  // what it says
};

// A tape's header line is one field, a disk's two: a line of the other form is refused
// (tape_header_fields, or what the disk's line was refused for).
std::optional<TextError> check_header_form(const NamesText& names, bool tape);

// A text's dir and partition lines, where it has any, must be the image's sections, each
// before the names of its own entries (the names are those of every section's entries).
std::optional<TextError> check_sections(const NamesText& names,
                                        const std::vector<TextSection>& image_sections);

// The file must hold one name for each of the image's used entries.
std::optional<TextError> check_name_count(const NamesText& names, std::size_t entries);

// Without -entries a text may only name the entries: the first line that adds or removes one.
std::optional<TextError> check_no_entry_changes(const NamesText& names);
