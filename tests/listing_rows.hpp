// Test helpers for -list: expected lines of a listing, the BAM and entry fields a listing
// shows beyond those test_image.hpp writes, and one disk with its listing in both looks.
#pragma once

#include <cstddef>
#include <string>

#include "front/listing.hpp"
#include "test_image.hpp"

// Display cells of UTF-8 text: one per code point, as every listing glyph is one cell wide.
inline std::size_t display_cells(const std::string& utf8)
{
    std::size_t cells = 0;
    for (const char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++cells;
    }
    return cells;
}

// One expected line: the mark, the upper-case column padded to its width, the gap, the
// lower-case column.
inline std::string listing_row(const std::string& upper, const std::string& lower,
                               bool changed = false)
{
    const std::size_t pad = UPPER_COLUMN_WIDTH - display_cells(upper) + LISTING_GAP;
    return (changed ? "> " : "  ") + upper + std::string(pad, ' ') + lower + "\n";
}

// The header fields of a header sector as a formatting drive writes them, where the image's
// kind keeps them: the name padded with shifted spaces, ID "NS", DOS type dos_type.
inline void set_disk_header(Bytes& image, const Bytes& name, const std::string& dos_type = "2A")
{
    const ImageKind& kind = kind_of(image.size());
    const std::size_t header = offset_in(image.size(), kind.header.track, kind.header.sector);
    const std::size_t at = header + kind.disk_name_offset;
    for (std::size_t i = 0; i < 16; ++i) image.at(at + i) = i < name.size() ? name[i] : 0xA0;
    const Bytes rest = {0xA0, 0xA0, 'N', 'S', 0xA0, static_cast<std::uint8_t>(dos_type[0]),
                        static_cast<std::uint8_t>(dos_type[1])};
    for (std::size_t i = 0; i < rest.size(); ++i) image.at(at + 16 + i) = rest[i];
}

// The free-sector count of a track of tracks 1 to 35, in the BAM sector of a D64 or D71.
inline void set_free(Bytes& image, int track, std::uint8_t count)
{
    image.at(offset_in(image.size(), 18, 0) + 4 * static_cast<std::size_t>(track)) = count;
}

// Bytes 30 and 31 of a slot, little-endian.
inline void set_block_count(Bytes& image, int track, int sector, int slot, unsigned blocks)
{
    const std::size_t at =
        offset_in(image.size(), track, sector) + static_cast<std::size_t>(slot) * 0x20;
    image.at(at + 30) = static_cast<std::uint8_t>(blocks & 0xFF);
    image.at(at + 31) = static_cast<std::uint8_t>(blocks >> 8);
}

// A disk "PICS" holding one 12-block PRG file, a Koala picture "SUN": the reverse video shows
// on the header and on the Koala mark.
inline Bytes pics_disk()
{
    Bytes image = formatted_image();
    set_disk_header(image, petscii("PICS"));
    set_entry(image, 18, 1, 0, PRG, Bytes{0x81, 'S', 'U', 'N'});  // 0x81: the Koala mark
    set_block_count(image, 18, 1, 0, 12);
    return image;
}

// Directory art: a disk "ART" whose one entry has an empty name and, after the quote, draws
// bars in red, green and blue in reverse (0x9C, 0x92, 0x9E, 0x9F lose bit 7: red, RVS ON,
// green, blue), then white (0x05).
inline Bytes colour_bars_disk()
{
    Bytes image = formatted_image();
    set_disk_header(image, petscii("ART"));
    set_entry(image, 18, 1, 0, 0x80,
              Bytes{0xA0, 0x9C, 0x92, ' ', ' ', ' ', 0x9E, ' ', ' ', ' ', 0x9F, ' ', ' ', ' ',
                    0x05, ' '});
    return image;
}

// The listing of pics_disk(), with reverse video or without.
inline std::string pics_listing(bool reverse_video)
{
    if (!reverse_video) {
        return listing_row("0 \"PICS            \" NS 2A", "0 \"pics            \" ns 2a") +
               listing_row("12   \"\u2660SUN\"             PRG", "12   \"Asun\"             prg") +
               listing_row("0 BLOCKS FREE.", "0 blocks free.");
    }
    const std::string on = "\x1b[7m";
    const std::string off = "\x1b[27m";
    const std::string header = "  0 " + on + "\"PICS            \" NS 2A" + off + "        0 " +
                               on + "\"pics            \" ns 2a" + off + "\n";
    const std::string entry = "  12   \"" + on + "\u2660" + off + "SUN\"" + std::string(13, ' ') +
                              "PRG" + std::string(7, ' ') + "12   \"" + on + "A" + off + "sun\"" +
                              std::string(13, ' ') + "prg\n";
    return header + entry + listing_row("0 BLOCKS FREE.", "0 blocks free.");
}
