// Images built in memory for the tests: a blank 35-track disk and a way to lay out a
// directory chain and its entries on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/disk_image.hpp"
#include "image/geometry.hpp"

using Bytes = std::vector<std::uint8_t>;

// The file type byte of a closed PRG file, the type of most entries the tests lay out.
constexpr std::uint8_t PRG = 0x82;

// All zero bytes; the BAM sector's link track of 0 means "no directory sectors".
Bytes blank_image(std::size_t size = D64_IMAGE_SIZE);

// A blank image whose BAM links to 18/1, the last directory sector (link 0/255).
Bytes formatted_image(std::size_t size = D64_IMAGE_SIZE);

// Offset of a sector in an image (tracks 1 to 40).
std::size_t offset_of(int track, int sector);

// Writes the two link bytes at the start of a sector.
void set_link(Bytes& image, int track, int sector, int next_track, int next_sector);

// Fills one slot of a directory sector: file type and a name padded with 0xA0 to 16 bytes.
void set_entry(Bytes& image, int track, int sector, int slot, std::uint8_t type,
               const Bytes& name);

// The 16 name bytes of a slot.
Bytes entry_name_bytes(const Bytes& image, int track, int sector, int slot);

// ASCII text as PETSCII name bytes (upper-case letters and digits share their codes).
Bytes petscii(const std::string& text);

// The first 174,848 bytes of a longer image: the 35 tracks a run writes of it.
Bytes first_35_tracks(const Bytes& image);

DiskImage to_disk_image(const Bytes& bytes);
Bytes to_bytes(const DiskImage& image);
