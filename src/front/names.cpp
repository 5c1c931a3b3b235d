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
    return writes;
}

unsigned write_names(DiskImage* image, const Directory& directory,
                     const std::vector<NameBytes>& names)
{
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
