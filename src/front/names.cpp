#include "front/names.hpp"

#include <cstring>

#include "image/dir_entry.hpp"
#include "image/header.hpp"

static_assert(FILE_NAME_LENGTH == NAME_LENGTH, "the rules rewrite the whole name field");

std::vector<unsigned> rewrite_directory(DiskImage* image, const Directory& directory,
                                        const RewriteRules& rules)
{
    std::vector<unsigned> writes;
    writes.reserve(directory.entries.size());
    for (const DirEntry& entry : directory.entries) {
        // Rewritten aside, so a sector is written back only when a rule wrote into it.
        std::uint8_t name[NAME_LENGTH];
        std::memcpy(name, entry_name(*image, entry), NAME_LENGTH);
        const unsigned count = rewrite_name(name, rules);
        if (count > 0) {
            std::memcpy(bytes_to_change(image, entry.offset + NAME_OFFSET), name, NAME_LENGTH);
        }
        writes.push_back(count);
    }
    // A section's header holds its name too (a subdirectory's as its DIR entry does): the
    // rules rewrite it alike.
    const std::size_t name_offset = image->kind->disk_name_offset;
    for (const DirectorySection& section : directory.sections) {
        std::uint8_t name[NAME_LENGTH];
        const std::size_t at = section.header_offset + name_offset;
        std::memcpy(name, loaded_sector(*image, at / SECTOR_SIZE) + at % SECTOR_SIZE, NAME_LENGTH);
        const unsigned count = rewrite_name(name, rules);
        if (count > 0) std::memcpy(bytes_to_change(image, at), name, NAME_LENGTH);
        writes.push_back(count);
    }
    return writes;
}

unsigned write_names(DiskImage* image, const Directory& directory,
                     const std::vector<NameBytes>& names)
{
    // A section's header that bears its entry's name keeps bearing it.
    const std::size_t name_offset = image->kind->disk_name_offset;
    std::vector<bool> follows;
    for (const DirectorySection& section : directory.sections) {
        const std::size_t at = section.header_offset + name_offset;
        const std::uint8_t* header = loaded_sector(*image, at / SECTOR_SIZE) + at % SECTOR_SIZE;
        const DirEntry& entry = directory.entries[section.path.back()];
        follows.push_back(std::memcmp(header, entry_name(*image, entry), NAME_LENGTH) == 0);
    }
    unsigned differ = 0;
    for (std::size_t i = 0; i < directory.entries.size() && i < names.size(); ++i) {
        const DirEntry& entry = directory.entries[i];
        const std::uint8_t* now = entry_name(*image, entry);
        unsigned here = 0;
        for (std::size_t at = 0; at < NAME_LENGTH; ++at) here += now[at] != names[i][at] ? 1 : 0;
        if (here > 0) {
            std::memcpy(bytes_to_change(image, entry.offset + NAME_OFFSET), names[i].data(),
                        NAME_LENGTH);
        }
        differ += here;
    }
    for (std::size_t i = 0; i < directory.sections.size(); ++i) {
        const DirectorySection& section = directory.sections[i];
        const std::size_t level = section.path.back();
        if (!follows[i] || level >= names.size()) continue;
        const std::size_t at = section.header_offset + name_offset;
        const std::uint8_t* now = loaded_sector(*image, at / SECTOR_SIZE) + at % SECTOR_SIZE;
        unsigned here = 0;
        for (std::size_t b = 0; b < NAME_LENGTH; ++b) here += now[b] != names[level][b] ? 1 : 0;
        if (here > 0) std::memcpy(bytes_to_change(image, at), names[level].data(), NAME_LENGTH);
        differ += here;
    }
    return differ;
}

unsigned import_names(DiskImage* image, const Directory& directory, const NamesText& names)
{
    unsigned differ = write_names(image, directory, names.names);
    if (names.has_header && names.header.title_length > 0) {
        differ += write_title(image, names.header);
    } else if (names.has_header) {
        differ += write_disk_names(image, names.header);
    }
    return differ;
}
