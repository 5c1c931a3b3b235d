// Containers that keep Commodore names in an entry list of their own rather than a disk's
// directory sectors (a PC64 file's one name): the list read from the file, and the file made
// to look to the rest of the tool like a disk whose directory holds those entries. Every name
// rewritten there goes back to its own 16 bytes in the file, padded as the file pads it;
// nothing else of the file is ever written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.hpp"

constexpr std::size_t LISTED_NAME_LENGTH = 16;

// One name of the container's list.
struct ListedEntry {
    std::size_t name_offset = 0;  // of its 16 bytes in the file
    // The byte that fills the name after its last character in the file; in the directory it
    // shows as the drive's shifted space, and goes back as this byte.
    std::uint8_t pad = 0xA0;
    std::uint8_t type = 0x82;  // as a directory slot's type byte: closed PRG
    unsigned blocks = 0;
    // The name's bytes in the file: fewer than 16 where it ends early (at a Lynx name's
    // carriage return); a rewritten name must fit them.
    std::size_t name_length = LISTED_NAME_LENGTH;
};

// The longest header name a container has: a T64's tape name.
constexpr std::size_t LISTED_TITLE_LENGTH = 24;

struct EntryList {
    std::vector<ListedEntry> entries;
    // The container's own name (a tape's), title_length bytes at title_offset; none where
    // title_length is 0. In the directory it takes the header's bytes from the disk name on.
    std::size_t title_offset = 0;
    std::size_t title_length = 0;
    std::uint8_t title_pad = 0x20;
    // What the file gets wrong that the reader squared (a warning): Step::walk_directory,
    // a quirk's reason, number and track (an entry's index, from 1) as it says.
    Result quirk;
};

struct EntryFormat {
    const char* name;  // "P00"
    // Reads the list from the file's first bytes (all of them but past the read limit); the
    // file's name tells what the format cannot (a PC64 file's type). The kind was told by the
    // file's signature, so nothing here refuses it but a list that cannot be read.
    Result (*read)(const std::vector<std::uint8_t>& file, std::uintmax_t size,
                   const std::string& path, EntryList* list);
    // How LIST would show it: a header line and a BLOCKS FREE line, or the entries alone.
    bool lists_header;
    bool lists_blocks_free;
    // A byte no name may hold (a Lynx name's carriage return, which would end it); -1: none.
    int forbidden_byte;
};

// A rewritten name's bytes in the file, as the codec's encode made them.
struct NamePatch {
    std::uintmax_t offset = 0;
    std::array<std::uint8_t, LISTED_TITLE_LENGTH> bytes{};  // a name's, or a tape name's
    std::size_t length = 0;
};

// What an image of such a kind holds beside its sectors (disk_image.hpp).
struct EntryFile {
    std::vector<std::uint8_t> bytes;    // the file's first bytes, as read
    std::vector<std::uint8_t> sectors;  // the directory the list makes, as a D64's sectors
    EntryList list;
    bool made = false;
    std::vector<NamePatch> patches;
    bool encoded = false;
};

// The PC64 file: "C64File", a zero, the name, a zero and a REL file's record size, then the
// file's bytes.
extern const EntryFormat PC64_FORMAT;
// The PC64 header's length, and the extensions PC64 gives a file: the letter of its type
// and a number.
constexpr std::size_t PC64_HEADER_LENGTH = 26;

// The T64 tape: a 64-byte header (a signature beginning "C64", the version, the most and the
// used entries, the 24-byte tape name), then 32-byte entries.
extern const EntryFormat T64_FORMAT;
constexpr std::size_t T64_HEADER_LENGTH = 64;

// The Lynx archive: a BASIC program, then its directory as lines of text (lynx.cpp); told by
// its name.
extern const EntryFormat LYNX_FORMAT;

// A CMD FD image's partition table (partitions.cpp): each used entry's name, its number in
// the blocks' place, as the drive lists the table.
extern const EntryFormat CMD_PARTITION_FORMAT;
