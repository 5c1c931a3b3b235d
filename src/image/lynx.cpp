// A Lynx archive: a BASIC program that tells a C64 user to unpack it, then its directory as
// text, each line ending in a carriage return: the signature line (the directory's block
// count first), the entry count, then for each entry its name (16 bytes padded with shifted
// spaces, or ending at a carriage return before them), its block count, its type letter, a
// REL entry's record length, and the size of its last block (which some writers leave out
// for the last entry). Numbers may carry any blanks and leading zeros. The archive holds no
// signature in its first bytes: its name tells it.
#include <cstring>

#include "image/entry_list.hpp"
#include "image/image_reasons.hpp"

namespace {

constexpr std::uint8_t RETURN = 0x0D;
constexpr unsigned BASIC_START = 0x0801;

struct TypeLetter {
    std::uint8_t letter;
    std::uint8_t type;  // closed, as a directory slot says it
};

constexpr TypeLetter TYPE_LETTERS[] = {
    {'D', 0x80}, {'S', 0x81}, {'P', 0x82}, {'U', 0x83}, {'R', 0x84},
};

struct LineReader {
    const std::vector<std::uint8_t>& file;
    std::size_t at = 0;
    unsigned line = 0;  // of the directory, from 1 at the signature line
};

Failure malformed(const LineReader& reader)
{
    Failure failure = reason_failure(Step::decode_tracks, "", ImageReason::lynx_malformed);
    failure.number = reader.line;
    return failure;
}

// One line, without its carriage return; false where the file ends before one.
bool next_line(LineReader* reader, std::size_t* start, std::size_t* length)
{
    ++reader->line;
    *start = reader->at;
    while (reader->at < reader->file.size() && reader->file[reader->at] != RETURN) ++reader->at;
    if (reader->at >= reader->file.size()) return false;
    *length = reader->at - *start;
    ++reader->at;
    return true;
}

// A line that is a number, with blanks about it; its digits after the blanks before it, when
// only_first (the signature line: text follows).
bool number_line(LineReader* reader, unsigned* value, bool only_first = false)
{
    std::size_t start = 0;
    std::size_t length = 0;
    if (!next_line(reader, &start, &length)) return false;
    std::size_t i = start;
    const std::size_t end = start + length;
    while (i < end && reader->file[i] == ' ') ++i;
    unsigned number = 0;
    std::size_t digits = 0;
    while (i < end && reader->file[i] >= '0' && reader->file[i] <= '9' && digits < 9) {
        number = number * 10 + (reader->file[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0) return false;
    if (!only_first) {
        while (i < end && reader->file[i] == ' ') ++i;
        if (i != end) return false;
    }
    *value = number;
    return true;
}

// Where the directory starts: after the BASIC program's last line, its links followed from
// the load address, and the carriage return that ends it.
bool skip_program(LineReader* reader)
{
    const std::vector<std::uint8_t>& file = reader->file;
    if (file.size() < 2 || file[0] != 0x01 || file[1] != 0x08) return true;
    std::size_t at = 2;
    for (unsigned lines = 0; lines < 1000; ++lines) {
        if (at + 2 > file.size()) return false;
        const unsigned link = file[at] | static_cast<unsigned>(file[at + 1]) << 8;
        if (link == 0) {
            reader->at = at + 2;
            if (reader->at < file.size() && file[reader->at] == RETURN) ++reader->at;
            return true;
        }
        const std::size_t next = link >= BASIC_START ? link - BASIC_START + 2 : 0;
        if (next <= at) return false;
        at = next;
    }
    return false;
}

Result read_lynx(const std::vector<std::uint8_t>& file, std::uintmax_t, const std::string&,
                 EntryList* list)
{
    LineReader reader{file};
    if (!skip_program(&reader)) return malformed(reader);
    unsigned blocks = 0;
    if (!number_line(&reader, &blocks, true)) return malformed(reader);
    unsigned count = 0;
    if (!number_line(&reader, &count) || count == 0) return malformed(reader);
    for (unsigned n = 0; n < count; ++n) {
        ++reader.line;
        ListedEntry entry;
        entry.name_offset = reader.at;
        std::size_t length = 0;
        while (length < LISTED_NAME_LENGTH && reader.at + length < file.size() &&
               file[reader.at + length] != RETURN) {
            ++length;
        }
        if (reader.at + length >= file.size() || file[reader.at + length] != RETURN) {
            return malformed(reader);
        }
        entry.name_length = length;
        reader.at += length + 1;
        unsigned entry_blocks = 0;
        if (!number_line(&reader, &entry_blocks)) return malformed(reader);
        entry.blocks = entry_blocks;
        std::size_t start = 0;
        std::size_t letter_length = 0;
        if (!next_line(&reader, &start, &letter_length)) return malformed(reader);
        while (letter_length > 0 && file[start + letter_length - 1] == ' ') --letter_length;
        while (letter_length > 0 && file[start] == ' ') {
            ++start;
            --letter_length;
        }
        bool known = false;
        for (const TypeLetter& row : TYPE_LETTERS) {
            if (letter_length == 1 && file[start] == row.letter) {
                entry.type = row.type;
                known = true;
            }
        }
        if (!known) return malformed(reader);
        unsigned ignored = 0;
        if (entry.type == 0x84 && !number_line(&reader, &ignored)) return malformed(reader);
        list->entries.push_back(entry);
        if (n + 1 < count) {
            if (!number_line(&reader, &ignored)) return malformed(reader);
        }
    }
    return std::nullopt;
}

}  // namespace

const EntryFormat LYNX_FORMAT = {"LNX", read_lynx, false, false, RETURN};
