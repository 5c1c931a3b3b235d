#include "test_image.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/dir_entry.hpp"

const ImageKind& kind_of(std::size_t size)
{
    const ImageKind* kind = find_image_kind(size);
    if (kind == nullptr) std::abort();
    return *kind;
}

Bytes blank_image(std::size_t size) { return Bytes(size, 0); }

TrackSector header_sector(std::size_t size) { return kind_of(size).header; }

TrackSector first_directory_sector(std::size_t size) { return kind_of(size).first_directory; }

Bytes formatted_image(std::size_t size)
{
    Bytes image = blank_image(size);
    const TrackSector header = header_sector(size);
    const TrackSector first = first_directory_sector(size);
    set_link(image, header.track, header.sector, first.track, first.sector);
    set_link(image, first.track, first.sector, 0, 0xFF);
    return image;
}

std::size_t offset_of(int track, int sector) { return offset_in(D64_SIZE, track, sector); }

std::size_t offset_in(std::size_t size, int track, int sector)
{
    return sector_offset(kind_of(size),
                         {static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector)});
}

void set_link(Bytes& image, int track, int sector, int next_track, int next_sector)
{
    const std::size_t at = offset_in(image.size(), track, sector);
    image.at(at + LINK_TRACK_OFFSET) = static_cast<std::uint8_t>(next_track);
    image.at(at + LINK_SECTOR_OFFSET) = static_cast<std::uint8_t>(next_sector);
}

void set_entry(Bytes& image, int track, int sector, int slot, std::uint8_t type,
               const Bytes& name)
{
    const std::size_t at =
        offset_in(image.size(), track, sector) + static_cast<std::size_t>(slot) * ENTRY_SIZE;
    image.at(at + FILE_TYPE_OFFSET) = type;
    for (std::size_t i = 0; i < NAME_LENGTH; ++i) {
        image.at(at + NAME_OFFSET + i) = i < name.size() ? name[i] : FILL_BYTE;
    }
}

Bytes entry_name_bytes(const Bytes& image, int track, int sector, int slot)
{
    const std::size_t at = offset_in(image.size(), track, sector) +
                           static_cast<std::size_t>(slot) * ENTRY_SIZE + NAME_OFFSET;
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                 image.begin() + static_cast<std::ptrdiff_t>(at + NAME_LENGTH));
}

Bytes petscii(const std::string& text) { return Bytes(text.begin(), text.end()); }

DiskImage to_disk_image(const Bytes& bytes)
{
    kind_of(bytes.size());
    return memory_image(bytes);
}

Bytes to_bytes(const DiskImage& image) { return image_bytes(image); }

Directory directory_of(DiskImage& image)
{
    Directory directory;
    if (read_directory(&image, &directory)) std::abort();  // memory does not fail
    return directory;
}

DiskHeader header_of(const Bytes& bytes)
{
    DiskImage image = to_disk_image(bytes);
    directory_of(image);
    return read_disk_header(image);
}
