#include "front/names.hpp"

#include "image/dir_entry.hpp"

static_assert(FILE_NAME_LENGTH == NAME_LENGTH, "the rules rewrite the whole name field");

std::vector<unsigned> rewrite_directory(DiskImage* image, const Directory& directory,
                                        const RewriteRules& rules)
{
    std::vector<unsigned> writes;
    writes.reserve(directory.entries.size());
    for (const DirEntry& entry : directory.entries) {
        writes.push_back(rewrite_name(image->bytes.data() + entry.offset + NAME_OFFSET, rules));
    }
    return writes;
}
