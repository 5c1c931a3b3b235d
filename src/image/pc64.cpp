// A PC64 file holds one Commodore file: the 26-byte header ("C64File", a zero, the 16-byte
// name, a zero, the record size of a REL file), then the file's bytes. The name is padded
// with zeros, or with shifted spaces as some writers do. The host file's extension tells the
// type: .p00 a PRG, .s00 a SEQ, .u00 a USR, .r00 a REL (a DEL's .d00 is not taken: it is
// too near a disk image's name).
#include <cstring>

#include "image/entry_list.hpp"

namespace {

constexpr std::size_t PC64_NAME = 8;
constexpr std::size_t PC64_RECORD_SIZE = 25;
constexpr std::size_t DATA_PER_BLOCK = 254;

struct TypeLetter {
    char letter;
    std::uint8_t type;  // closed, as a directory slot says it
};

constexpr TypeLetter TYPE_LETTERS[] = {
    {'d', 0x80}, {'s', 0x81}, {'p', 0x82}, {'u', 0x83}, {'r', 0x84},
};
constexpr std::uint8_t PRG_TYPE = 0x82;
constexpr std::uint8_t REL_TYPE = 0x84;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The type the name's extension gives (its letter before the two digits), PRG for another.
std::uint8_t type_of_name(const std::string& path)
{
    if (path.size() < 4 || path[path.size() - 4] != '.') return PRG_TYPE;
    const char letter = lower(path[path.size() - 3]);
    for (const TypeLetter& row : TYPE_LETTERS) {
        if (row.letter == letter) return row.type;
    }
    return PRG_TYPE;
}

// The byte the name ends in, repeated to its end: zeros or shifted spaces. A name of 16
// characters has none; it would be given PC64's own zeros.
std::uint8_t padding_of(const std::uint8_t* name)
{
    const std::uint8_t last = name[LISTED_NAME_LENGTH - 1];
    return last == 0xA0 ? 0xA0 : 0x00;
}

Result read_pc64(const std::vector<std::uint8_t>& file, std::uintmax_t size,
                 const std::string& path, EntryList* list)
{
    ListedEntry entry;
    entry.name_offset = PC64_NAME;
    entry.pad = padding_of(file.data() + PC64_NAME);
    entry.type = file[PC64_RECORD_SIZE] != 0 ? REL_TYPE : type_of_name(path);
    const std::uintmax_t data = size - PC64_HEADER_LENGTH;
    entry.blocks = static_cast<unsigned>((data + DATA_PER_BLOCK - 1) / DATA_PER_BLOCK);
    list->entries.push_back(entry);
    return std::nullopt;
}

}  // namespace

const EntryFormat PC64_FORMAT = {"P00", read_pc64, false, false, -1};
