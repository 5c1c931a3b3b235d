// The directory listing as LOAD"$",8 and LIST show it on a C64, built from the raw PETSCII
// bytes and drawn with each line twice, in the upper-case/graphics and the lower-case set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/dir_entry.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"

// Display cells of the upper-case column: wide enough for the longest line, an entry of
// 65535 blocks. Every glyph takes one cell.
constexpr std::size_t UPPER_COLUMN_WIDTH = 30;
constexpr std::size_t LISTING_GAP = 4;

// One character position of a listing line, in the PETSCII code the drive sends.
struct ListingCell {
    std::uint8_t code = 0x20;
    bool reverse = false;  // reversed whatever the code: the header from its first quote on
};

struct ListingLine {
    std::vector<ListingCell> cells;
    bool changed = false;  // an entry whose name differs from the original image's
};

using NameBytes = std::array<std::uint8_t, NAME_LENGTH>;

// The three letters a listing shows for the type ("PRG"; "???" for one that names none).
const char* file_type_name(FileType type);

// The 16 name bytes of each used entry of the directory, walked on this image, in chain order:
// what a listing compares the rewritten names with, kept instead of a copy of the whole image.
std::vector<NameBytes> directory_names(const DiskImage& image, const Directory& directory);

// The header line, one line per used entry in chain order, then the free-blocks line. An
// entry is changed when its 16 name bytes differ from original_names, taken with
// directory_names before the rewrite (which leaves the chain as it is, so the one walk serves).
// Then each section of the directory (a subdirectory, a partition) the same way, after a line
// with its path (//GAMES/ACTION/); its header line is changed when its name is.
std::vector<ListingLine> build_listing(const DiskImage& image, const Directory& directory,
                                       const std::vector<NameBytes>& original_names);

// The lines of build_listing one at a time, so that a caller that prints them need not hold
// them all: index 0 is the header, the last is the free-blocks line (where the directory lists
// them: a PC64 file's is its entry alone).
std::size_t listing_line_count(const Directory& directory);
ListingLine listing_line(const DiskImage& image, const Directory& directory,
                         const std::vector<NameBytes>& original_names, std::size_t index);

// UTF-8 text, one line each: a 2-cell mark ("> " for a changed entry), the upper-case set
// padded to UPPER_COLUMN_WIDTH cells, a gap of LISTING_GAP blanks, the lower-case set, with
// no trailing blanks. Reversed cells are drawn with SGR 7 and 27 when reverse_video is on;
// otherwise no escape sequence is written.
std::string render_listing(const std::vector<ListingLine>& lines, bool reverse_video);

// One line of render_listing's text, appended to *out.
void render_line(const ListingLine& line, bool reverse_video, std::string* out);

// The code point as UTF-8, appended to *out.
void append_utf8(std::string* out, char32_t code_point);

// The length in bytes of the UTF-8 character at text[at], its code point in *code_point; 0 where
// the bytes there are not UTF-8 (as decode_utf8 tells).
std::size_t utf8_character_at(const std::string& text, std::size_t at, char32_t* code_point);

// The text's code points, in *out; false, with the column (from 1, in code points) of the first
// byte that is not UTF-8 in *bad_column, for text that is not. Overlong forms, surrogates and
// code points above U+10FFFF are not UTF-8.
bool decode_utf8(const std::string& text, std::vector<char32_t>* out, std::size_t* bad_column);
