/*
 * Makes G64 disk images for tests by running the cc1541 tool, then derives altered copies by
 * editing raw bytes and bits, mostly in track 18. The edits find their place in layers: a table
 * entry gives the track's offset, the sync runs inside the track give a block's start, and a bit
 * position inside the block gives one GCR byte. The block search needs byte-aligned syncs, so an
 * edit that uses it must start from an image as cc1541 lays it out, not from one already shifted.
 * Edits leave their input unchanged and return a copy, and a failed expectation about the layout
 * aborts the run.
 */
#include "g64_fixtures.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tool_runner.hpp"

namespace {

// The G64 header and tables, as the format notes give them.
constexpr std::size_t ENTRY_COUNT_AT = 9;
constexpr std::size_t TABLES_AT = 0x0C;
// Entries go by half tracks, so track 18 is (18 - 1) * 2 = 34, entry 35 is the half track after it
// and entry 36 is track 19.
constexpr std::size_t TRACK_18 = 34;  // its entry, counting from 0

// GCR codes of the nibbles 0 to F.
constexpr std::uint8_t GCR[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                  0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

// Ends the whole test program, also in builds where assert is compiled out. gtest's ASSERT macros
// would not do here, as they need a function that returns void.
void require(bool condition)
{
    if (!condition) std::abort();
}

std::size_t entries(const Bytes& g64) { return g64.at(ENTRY_COUNT_AT); }

std::uint32_t get32(const Bytes& g64, std::size_t at)
{
    // Little-endian. The top byte is made unsigned before its shift, because 0x80 or more shifted
    // by 24 would not fit an int.
    return static_cast<std::uint32_t>(g64.at(at) | (g64.at(at + 1) << 8) | (g64.at(at + 2) << 16) |
                                      (static_cast<std::uint32_t>(g64.at(at + 3)) << 24));
}

void put32(Bytes& g64, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        g64.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::size_t track_entry_at(std::size_t entry) { return TABLES_AT + 4 * entry; }
std::size_t speed_entry_at(const Bytes& g64, std::size_t entry)
{
    return TABLES_AT + 4 * entries(g64) + 4 * entry;
}

// An offset of 0 stands for no track. Callers must pass an entry that has one, or the file header
// would be read as track data.
std::size_t track_offset(const Bytes& g64, std::size_t entry)
{
    return get32(g64, track_entry_at(entry));
}

std::size_t track_length(const Bytes& g64, std::size_t entry)
{
    const std::size_t at = track_offset(g64, entry);
    return static_cast<std::size_t>(g64.at(at) | (g64.at(at + 1) << 8));
}

// Changes only the stored 16-bit length; the caller puts the track's bytes in place.
void set_track_length(Bytes& g64, std::size_t entry, std::size_t length)
{
    const std::size_t at = track_offset(g64, entry);
    g64.at(at) = static_cast<std::uint8_t>(length);
    g64.at(at + 1) = static_cast<std::uint8_t>(length >> 8);
}

// The track's bytes follow its two-byte length.
std::size_t track_data(const Bytes& g64, std::size_t entry) { return track_offset(g64, entry) + 2; }

// cc1541 writes its syncs as whole 0xFF bytes: each block starts at the byte after a run.
// It writes the sectors in order, each a header block and then its data block.
std::size_t block_of(const Bytes& g64, std::size_t entry, std::size_t index)
{
    const std::size_t data = track_data(g64, entry);
    const std::size_t length = track_length(g64, entry);
    std::size_t found = 0;
    // Starts at 1 because each step looks at the byte before. In FF FF 52, index 0 gives 2. A
    // block at the very start of the track, with no sync before it in the data, is not found.
    for (std::size_t i = 1; i < length; ++i) {
        if (g64.at(data + i - 1) != 0xFF || g64.at(data + i) == 0xFF) continue;
        if (found++ == index) return i;
    }
    std::abort();
}

std::size_t header_18(const Bytes& g64, int sector)
{
    return block_of(g64, TRACK_18, 2 * static_cast<std::size_t>(sector));
}
std::size_t data_18(const Bytes& g64, int sector)
{
    return block_of(g64, TRACK_18, 2 * static_cast<std::size_t>(sector) + 1);
}

// The 10 bits of a byte's GCR written at bit at of track 18 (from the track's first bit).
void put_gcr_byte(Bytes& g64, std::size_t at, std::uint8_t value)
{
    // High nibble first: 0x08 becomes 0x0A and 0x09, joined as 01010 01001.
    const unsigned code = (static_cast<unsigned>(GCR[value >> 4]) << 5) | GCR[value & 0x0F];
    const std::size_t data = track_data(g64, TRACK_18);
    // A GCR byte takes 10 bits and so need not start on a byte boundary. Each bit is set or
    // cleared alone, which keeps the neighbours that share its bytes.
    for (std::size_t i = 0; i < 10; ++i) {
        const std::size_t bit = at + i;
        std::uint8_t& byte = g64.at(data + bit / 8);
        const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
        byte = static_cast<std::uint8_t>(((code >> (9 - i)) & 1) != 0 ? byte | mask : byte & ~mask);
    }
}

int gcr_nibble(unsigned code)
{
    for (int i = 0; i < 16; ++i) {
        if (GCR[i] == code) return i;
    }
    return -1;
}

// Reads back what put_gcr_byte writes, and aborts if either half is not one of the 16 codes. The
// position does not wrap at the track's end.
std::uint8_t gcr_byte_at(const Bytes& g64, std::size_t at)
{
    const std::size_t data = track_data(g64, TRACK_18);
    unsigned code = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        const std::size_t bit = at + i;
        code = (code << 1) | ((g64.at(data + bit / 8) >> (7 - bit % 8)) & 1);
    }
    const int high = gcr_nibble(code >> 5);
    const int low = gcr_nibble(code & 0x1F);
    require(high >= 0 && low >= 0);
    return static_cast<std::uint8_t>(high << 4 | low);
}

// A block as cc1541 laid it out: 18/1's header names sector 1 of track 18.
void check_layout(const Bytes& g64)
{
    const std::size_t header = header_18(g64, 1) * 8;
    // Positions are in bits, 10 to a decoded byte: 0x08 marks a header, byte 2 (bit 20) is the
    // sector and byte 3 (bit 30) the track.
    require(gcr_byte_at(g64, header) == 0x08 && gcr_byte_at(g64, header + 20) == 1 &&
            gcr_byte_at(g64, header + 30) == 18);
    // 0x07 marks a data block. This also proves that header and data blocks alternate as data_18
    // assumes, at least up to sector 1.
    require(gcr_byte_at(g64, data_18(g64, 1) * 8) == 0x07);
}

// Only builds the command line; the caller runs it. The words reach the shell as they are, so
// special characters in them must already be quoted.
std::string run_cc1541(const std::string& words)
{
    return "cc1541 -q " + words + " >/dev/null 2>&1";
}

}  // namespace

bool cc1541_found() { return std::system("command -v cc1541 >/dev/null 2>&1") == 0; }

Twin cc1541_twin()
{
    TempDir dir;
    write_bytes(dir.file("file.prg"), Bytes{0x01, 0x08, 0x60});
    // The quotes matter: a bare # at the start of a word would begin a shell comment and drop the
    // rest of the command.
    std::string words = "-n 'twin disk' -f '#81pic' -w " + dir.file("file.prg") +
                        " -f 'lineart#62#63' -w " + dir.file("file.prg");
    // With the two files above this makes 12 directory entries. A directory sector holds 8, so the
    // directory goes on from 18/1 into a second sector.
    for (int i = 1; i <= 10; ++i) {
        words += " -f file" + std::to_string(i) + " -w " + dir.file("file.prg");
    }
    // One run writes both images, so they hold the same disk.
    words += " -g " + dir.file("twin.g64") + " " + dir.file("twin.d64");
    require(std::system(run_cc1541(words).c_str()) == 0);
    Twin twin = {read_bytes(dir.file("twin.d64")), read_bytes(dir.file("twin.g64"))};
    check_layout(twin.g64);
    return twin;
}

const Twin& shared_twin()
{
    // Made once, on the first call, and shared by later ones. Without cc1541 that call records the
    // failure and the twin stays empty.
    static const Twin made = [] {
        if (!cc1541_found()) {
            ADD_FAILURE() << "the G64 tests need cc1541 (apt-get install cc1541)";
            return Twin{};
        }
        return cc1541_twin();
    }();
    return made;
}

Bytes cc1541_g64_of(const Bytes& d64)
{
    TempDir dir;
    write_bytes(dir.file("in.d64"), d64);
    require(std::system(
                run_cc1541("-g " + dir.file("out.g64") + " " + dir.file("in.d64")).c_str()) == 0);
    require(read_bytes(dir.file("in.d64")) == d64);  // cc1541 only read it
    return read_bytes(dir.file("out.g64"));
}

// Rotates the track left: bit i of the result is bit i + bits of the input, wrapping at the end.
// No bit is lost, and the length stays the same.
Bytes shifted_track_18(const Bytes& g64, unsigned bits)
{
    Bytes out = g64;
    const std::size_t data = track_data(g64, TRACK_18);
    const std::size_t length = track_length(g64, TRACK_18) * 8;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t from = (i + bits) % length;
        const bool one = ((g64.at(data + from / 8) >> (7 - from % 8)) & 1) != 0;
        std::uint8_t& byte = out.at(data + i / 8);
        const auto mask = static_cast<std::uint8_t>(0x80 >> (i % 8));
        byte = static_cast<std::uint8_t>(one ? byte | mask : byte & ~mask);
    }
    return out;
}

// The track's end falls 100 bytes and 5 bits into the block.
Bytes wrapped_18_1(const Bytes& g64)
{
    // Rotating by this many bits makes the track start inside 18/1's data block; the block's first
    // 805 bits move to the track's end.
    return shifted_track_18(g64, static_cast<unsigned>(8 * (data_18(g64, 1) + 100) + 5));
}

Bytes speed_map_18(const Bytes& g64)
{
    Bytes out = g64;
    const std::size_t map = out.size();
    // Two bits a byte of the track: zone 1 in every one, as the entry's speed would not say.
    out.resize(map + (track_length(g64, TRACK_18) + 3) / 4, 0x55);
    // A speed entry of 4 or more is a file offset, not a speed. The map goes at the end of the
    // file, so no other offset has to change.
    put32(out, speed_entry_at(out, TRACK_18), static_cast<std::uint32_t>(map));
    return out;
}

namespace {

// Bytes inserted at at, every offset the tables hold that lies after it moved on by count.
Bytes insert_after_tables(const Bytes& g64, std::size_t at, const Bytes& inserted)
{
    const std::size_t count = inserted.size();
    Bytes out(g64.begin(), g64.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), inserted.begin(), inserted.end());
    out.insert(out.end(), g64.begin() + static_cast<std::ptrdiff_t>(at), g64.end());
    for (std::size_t entry = 0; entry < entries(out); ++entry) {
        const std::size_t track = get32(out, track_entry_at(entry));
        // An entry of 0 is below the insertion point and so stays 0.
        if (track >= at)
            put32(out, track_entry_at(entry), static_cast<std::uint32_t>(track + count));
        const std::size_t speed = get32(out, speed_entry_at(out, entry));
        // Values 0 to 3 are speeds, not offsets, and must not be moved.
        if (speed >= 4 && speed >= at) {
            put32(out, speed_entry_at(out, entry), static_cast<std::uint32_t>(speed + count));
        }
    }
    return out;
}

}  // namespace

Bytes eighty_four_entries(const Bytes& g64)
{
    const std::size_t old_entries = entries(g64);
    // The subtraction is unsigned, so the image must have at most 84 entries. With 42, for
    // example, 336 zero bytes go in at 348, and the tables then end at 684.
    const std::size_t added = 84 - old_entries;
    // Room for the new track entries after the old ones, and for the new speed entries.
    Bytes out = insert_after_tables(g64, TABLES_AT + 8 * old_entries, Bytes(8 * added, 0));
    const std::size_t old_speeds = TABLES_AT + 4 * old_entries;
    // The speeds move back by the added track entries; the added entries are all 0.
    Bytes speeds(out.begin() + static_cast<std::ptrdiff_t>(old_speeds),
                 out.begin() + static_cast<std::ptrdiff_t>(old_speeds + 4 * old_entries));
    // The old speeds lie where the new track entries go, so they are saved above before this
    // clears them. With 42 entries they move from 180 to 348.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(old_speeds),
              out.begin() + static_cast<std::ptrdiff_t>(TABLES_AT + 8 * 84), 0);
    std::copy(speeds.begin(), speeds.end(),
              out.begin() + static_cast<std::ptrdiff_t>(TABLES_AT + 4 * 84));
    // Set last, because insert_after_tables finds the speed table through the old count.
    out.at(ENTRY_COUNT_AT) = 84;
    return out;
}

Bytes extension_header(const Bytes& g64)
{
    Bytes extension = petscii("EXT1 written by another tool");
    extension.resize(64, 0xE5);
    return insert_after_tables(g64, TABLES_AT + 8 * entries(g64), extension);
}

namespace {

// The header and data block of 18/1 again after the last sector of track 18: from the sync
// before its header to the sync before 18/2's. cc1541 leaves room in each track's slot.
Bytes with_second_18_1(const Bytes& g64)
{
    const std::size_t data = track_data(g64, TRACK_18);
    const std::size_t length = track_length(g64, TRACK_18);
    // Steps back over the five sync bytes before the header, so that the copy starts with its own
    // sync.
    const std::size_t from = header_18(g64, 1) - 5;
    const std::size_t to = header_18(g64, 2) - 5;
    Bytes out = g64;
    std::copy(g64.begin() + static_cast<std::ptrdiff_t>(data + from),
              g64.begin() + static_cast<std::ptrdiff_t>(data + to),
              out.begin() + static_cast<std::ptrdiff_t>(data + length));
    set_track_length(out, TRACK_18, length + (to - from));
    // Entry TRACK_18 + 2 is track 19; the longer track 18 must end before it.
    require(data + length + (to - from) <= track_offset(g64, TRACK_18 + 2));
    return out;
}

}  // namespace

Bytes duplicate_18_1(const Bytes& g64) { return with_second_18_1(g64); }

Bytes wrong_checksum_18_1(const Bytes& g64)
{
    Bytes out = g64;
    // The checksum follows the 0x07 mark and 256 data bytes, so it is byte 257 of the block.
    const std::size_t at = data_18(g64, 1) * 8 + 257 * 10;
    // XOR with a nonzero value always gives a different byte, here still written as valid GCR.
    put_gcr_byte(out, at, static_cast<std::uint8_t>(gcr_byte_at(g64, at) ^ 0x5A));
    return out;
}

namespace {

Bytes bad_gcr_18(const Bytes& g64, int sector)
{
    Bytes out = g64;
    // Byte 100 starts at bit 800, the start of a 5-bit code. Five zero bits are no GCR code, so
    // decoded byte 80 of the block cannot be read.
    out.at(track_data(g64, TRACK_18) + data_18(g64, sector) + 100) = 0x00;  // eight zero bits
    return out;
}

}  // namespace

Bytes protected_18_10(const Bytes& g64) { return bad_gcr_18(g64, 10); }
Bytes bad_gcr_18_1(const Bytes& g64) { return bad_gcr_18(g64, 1); }

Bytes missing_18_1(const Bytes& g64)
{
    Bytes out = g64;
    const std::size_t header = track_data(g64, TRACK_18) + header_18(g64, 1);
    // Ten bytes are the 8 header bytes in GCR. 0x55 repeated reads as 01010 10101, or 0x0F, so the
    // header mark is gone while the sync and the data block stay.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(header),
              out.begin() + static_cast<std::ptrdiff_t>(header + 10), 0x55);
    return out;
}

Bytes differing_copies_18_1(const Bytes& g64)
{
    Bytes out = with_second_18_1(g64);
    // Byte 199 of the second copy (a name byte), as valid GCR of another value.
    const std::size_t second =
        track_length(g64, TRACK_18) + (data_18(g64, 1) - header_18(g64, 1) + 5);
    // The copy begins at the old track length with five sync bytes, hence the 5 and the length
    // taken from g64, not out. The extra 10 bits skip the 0x07 mark.
    const std::size_t at = second * 8 + 10 + 199 * 10;
    put_gcr_byte(out, at, static_cast<std::uint8_t>(gcr_byte_at(out, at) ^ 0x33));
    return out;
}

Bytes half_track_18(const Bytes& g64)
{
    Bytes out = g64;
    put32(out, track_entry_at(TRACK_18 + 1),
          static_cast<std::uint32_t>(track_offset(g64, TRACK_18)));
    // Track 18's data is now reachable only through the half track's entry.
    put32(out, track_entry_at(TRACK_18), 0);
    return out;
}

Bytes cut_in_track_18(const Bytes& g64)
{
    // Keeps 1000 bytes of the track, while its stored length still gives the full size.
    return Bytes(g64.begin(),
                 g64.begin() + static_cast<std::ptrdiff_t>(track_data(g64, TRACK_18) + 1000));
}

Bytes track_19_over_18(const Bytes& g64)
{
    Bytes out = g64;
    // Two table entries now share one offset.
    put32(out, track_entry_at(TRACK_18 + 2),
          static_cast<std::uint32_t>(track_offset(g64, TRACK_18)));
    return out;
}

// The unshifted image and the shifts by 1 to 7 bits together cover each position a block can have
// within a byte.
const std::vector<G64Edit> KEPT_EDITS = {
    {"as cc1541 makes it", [](const Bytes& g) { return g; }},
    {"shifted by 1 bit", [](const Bytes& g) { return shifted_track_18(g, 1); }},
    {"shifted by 2 bits", [](const Bytes& g) { return shifted_track_18(g, 2); }},
    {"shifted by 3 bits", [](const Bytes& g) { return shifted_track_18(g, 3); }},
    {"shifted by 4 bits", [](const Bytes& g) { return shifted_track_18(g, 4); }},
    {"shifted by 5 bits", [](const Bytes& g) { return shifted_track_18(g, 5); }},
    {"shifted by 6 bits", [](const Bytes& g) { return shifted_track_18(g, 6); }},
    {"shifted by 7 bits", [](const Bytes& g) { return shifted_track_18(g, 7); }},
    {"18/1 across the track's end", wrapped_18_1},
    {"a speed map", speed_map_18},
    {"84 entries", eighty_four_entries},
    {"an extension header", extension_header},
    {"18/1 stored twice", duplicate_18_1},
    {"a wrong checksum", wrong_checksum_18_1},
    {"bad GCR out of the chain", protected_18_10, false},
};

// Empty when both are equal. Otherwise it names the first differing byte, as in "at 1: 2, not 3",
// or the two sizes if one is the start of the other.
std::string difference(const Bytes& got, const Bytes& expected)
{
    const std::size_t common = std::min(got.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (got[i] != expected[i]) {
            return "at " + std::to_string(i) + ": " + std::to_string(got[i]) + ", not " +
                   std::to_string(expected[i]);
        }
    }
    if (got.size() == expected.size()) return "";
    return std::to_string(got.size()) + " bytes, not " + std::to_string(expected.size());
}

Bytes sync_after_checksum_18_1(const Bytes& g64)
{
    Bytes out = g64;
    const std::size_t data = track_data(g64, TRACK_18);
    // A data block is 260 bytes, or 2600 bits. The last two come after the checksum, and their 20
    // bits all become 1, which is long enough to count as a sync.
    for (std::size_t bit = data_18(g64, 1) * 8 + 258 * 10; bit < data_18(g64, 1) * 8 + 2600;
         ++bit) {
        out.at(data + bit / 8) |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
    return out;
}
