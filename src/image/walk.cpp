#include "image/walk.hpp"

#include "image/dir_entry.hpp"
#include "image/directory.hpp"

std::string walk_directory(DiskImage& image, const RewriteRules& rules, std::string* progress)
{
    if (progress != nullptr) progress->append("Updating: ");
    const DirectoryChain chain = follow_directory_chain(image);
    for (const std::uint32_t offset : chain.sector_offsets) {
        for (std::size_t slot = 0; slot < ENTRIES_PER_SECTOR; ++slot) {
            const DirEntry entry{image.bytes.get() + offset + slot * ENTRY_SIZE};
            if (entry_is_used(entry)) rewrite_entry(entry, rules, progress);
        }
    }
    return chain.warning;
}
