#include "front/report_catalogue.hpp"

#include "front/json_lines.hpp"
#include "front/listing.hpp"
#include "image/partitions.hpp"

namespace {

nlohmann::json header_json(const DiskHeader& header)
{
    return {{"name", petscii_json(header.disk_name.data(), header.disk_name.size())},
            {"id", petscii_json(header.disk_id.data(), header.disk_id.size())},
            {"dos_type", petscii_json(header.dos_type.data(), header.dos_type.size())}};
}

nlohmann::json listed_entry_json(std::size_t index, const CatalogueEntry& row)
{
    const DirEntry& entry = row.entry;
    return {{"index", index},
            {"name", name_json(row.name)},
            {"type", file_type_name(entry.type)},
            {"closed", entry.closed},
            {"blocks", entry.blocks},
            {"padding", row.padding},
            {"changed", row.changed}};
}

nlohmann::json entry_json(std::size_t index, const CatalogueEntry& row)
{
    const DirEntry& entry = row.entry;
    return {{"index", index},
            {"name", name_json(row.name)},
            {"type", file_type_name(entry.type)},
            {"closed", entry.closed},
            {"locked", entry.locked},
            {"blocks", entry.blocks},
            {"track", entry.start_track},
            {"sector", entry.start_sector},
            {"changed", row.changed}};
}

}  // namespace

void add_catalogue_json(nlohmann::json* object, const Catalogue& catalogue)
{
    if (!catalogue.partitions.empty()) {
        nlohmann::json partitions = nlohmann::json::array();
        for (const PartitionCatalogue& partition : catalogue.partitions) {
            const PartitionType* type = partition_type(partition.type);
            nlohmann::json row = {{"number", partition.number},
                                  {"type", type != nullptr ? nlohmann::json(type->name)
                                                           : nlohmann::json(partition.type)},
                                  {"name", name_json(partition.name)},
                                  {"walked", partition.walked}};
            if (partition.walked) add_catalogue_json(&row, partition.catalogue);
            partitions.push_back(row);
        }
        (*object)["partitions"] = partitions;
    }
    nlohmann::json entries = nlohmann::json::array();
    if (catalogue.listed) {
        // An entry list's file: the header where it has one (a tape's name), no BAM.
        if (catalogue.has_header) {
            (*object)["header"] = {{"name", petscii_json(catalogue.names.title.data(),
                                                         catalogue.names.title_length)}};
        } else {
            (*object)["header"] = nullptr;
        }
        for (std::size_t i = 0; i < catalogue.entries.size(); ++i) {
            entries.push_back(listed_entry_json(i, catalogue.entries[i]));
        }
        (*object)["entries"] = entries;
        return;
    }
    (*object)["header"] = header_json(catalogue.header);
    (*object)["blocks_free"] = catalogue.header.blocks_free;
    for (std::size_t i = 0; i < catalogue.entries.size(); ++i) {
        nlohmann::json entry = entry_json(i, catalogue.entries[i]);
        if (catalogue.sectioned) {
            nlohmann::json path = nlohmann::json::array();
            for (const NameBytes& name : catalogue.entries[i].path) path.push_back(name_json(name));
            entry["path"] = path;
        }
        entries.push_back(entry);
    }
    (*object)["entries"] = entries;
}
