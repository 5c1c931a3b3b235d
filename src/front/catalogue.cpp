#include "front/catalogue.hpp"

#include <cstring>

#include "image/directory.hpp"

Catalogue read_catalogue(const DiskImage& image, const RewritePlan& plan)
{
    Catalogue catalogue;
    catalogue.header = read_disk_header(image);
    catalogue.listed = image.kind->entry_format != nullptr;
    catalogue.has_header = plan.directory.lists_header;
    catalogue.names = read_disk_names(image);
    const std::vector<ListedEntry>& listed = image.listed.list.entries;
    const std::vector<DirEntry>& entries = plan.directory.entries;
    catalogue.entries.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        CatalogueEntry row;
        row.entry = entries[i];
        std::memcpy(row.name.data(), entry_name(image, entries[i]), NAME_LENGTH);
        row.changed = i >= plan.before.size() || row.name != plan.before[i];
        if (catalogue.listed && i < listed.size()) row.padding = listed[i].pad;
        catalogue.entries.push_back(row);
    }
    catalogue.sectioned = !plan.directory.sections.empty();
    for (const DirectorySection& section : plan.directory.sections) {
        std::vector<NameBytes> path;
        for (const std::size_t level : section.path) {
            NameBytes name;
            std::memcpy(name.data(), entry_name(image, entries[level]), NAME_LENGTH);
            path.push_back(name);
        }
        for (std::size_t i = 0; i < section.entry_count; ++i) {
            catalogue.entries[section.first_entry + i].path = path;
        }
    }
    return catalogue;
}
