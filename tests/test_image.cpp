#include "test_image.hpp"

#include <algorithm>
#include <cstring>

#include "image/dir_entry.hpp"

Bytes blank_image(std::size_t size) { return Bytes(size, 0); }

Bytes formatted_image(std::size_t size)
{
    Bytes image = blank_image(size);
    set_link(image, 18, 0, 18, 1);
    set_link(image, 18, 1, 0, 0xFF);
    return image;
}

std::size_t offset_of(int track, int sector)
{
    return sector_offset(static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector));
}

void set_link(Bytes& image, int track, int sector, int next_track, int next_sector)
{
    const std::size_t at = offset_of(track, sector);
    image.at(at + LINK_TRACK_OFFSET) = static_cast<std::uint8_t>(next_track);
    image.at(at + LINK_SECTOR_OFFSET) = static_cast<std::uint8_t>(next_sector);
}

void set_entry(Bytes& image, int track, int sector, int slot, std::uint8_t type,
               const Bytes& name)
{
    const std::size_t at = offset_of(track, sector) + static_cast<std::size_t>(slot) * ENTRY_SIZE;
    image.at(at + FILE_TYPE_OFFSET) = type;
    for (std::size_t i = 0; i < NAME_LENGTH; ++i) {
        image.at(at + NAME_OFFSET + i) = i < name.size() ? name[i] : FILL_BYTE;
    }
}

Bytes entry_name_bytes(const Bytes& image, int track, int sector, int slot)
{
    const std::size_t at = offset_of(track, sector) + static_cast<std::size_t>(slot) * ENTRY_SIZE +
                           NAME_OFFSET;
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                 image.begin() + static_cast<std::ptrdiff_t>(at + NAME_LENGTH));
}

Bytes petscii(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes first_35_tracks(const Bytes& image)
{
    return Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(D64_IMAGE_SIZE));
}

DiskImage to_disk_image(const Bytes& bytes)
{
    DiskImage image;
    image.size = bytes.size();
    image.bytes.reset(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), image.bytes.get());
    return image;
}

Bytes to_bytes(const DiskImage& image) { return Bytes(image.bytes.get(), image.bytes.get() + image.size); }
