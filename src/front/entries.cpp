#include "front/entries.hpp"

#include <array>
#include <cstring>

#include "image/dir_entry.hpp"
#include "image/directory_sector.hpp"
#include "image/header.hpp"

namespace {

constexpr std::uint8_t TYPE_MASK = 0x07;
constexpr std::uint8_t CLOSED_BIT = 0x80;
constexpr std::uint8_t LOCKED_BIT = 0x40;
constexpr std::uint8_t DEL_TYPE = 0;

// An entry's bytes after the link: the type byte to the block count.
using EntryBytes = std::array<std::uint8_t, ENTRY_SIZE - FILE_TYPE_OFFSET>;

const std::uint8_t* slot_bytes(const DiskImage& image, std::size_t offset)
{
    return loaded_sector(image, offset / SECTOR_SIZE) + offset % SECTOR_SIZE;
}

EntryFields fields_of(const std::uint8_t* slot)
{
    EntryFields fields;
    const std::uint8_t type = slot[FILE_TYPE_OFFSET];
    fields.type = type & TYPE_MASK;
    fields.closed = (type & CLOSED_BIT) != 0;
    fields.locked = (type & LOCKED_BIT) != 0;
    fields.blocks =
        slot[BLOCK_COUNT_OFFSET] | static_cast<unsigned>(slot[BLOCK_COUNT_OFFSET + 1]) << 8;
    return fields;
}

bool same_fields(const EntryFields& a, const EntryFields& b)
{
    return a.blocks == b.blocks && a.type == b.type && a.closed == b.closed &&
           a.locked == b.locked;
}

// Whether the line shows the entry as it stands: its name, and the fields the line gives.
bool shows(const EntryLine& line, const std::uint8_t* slot)
{
    if (std::memcmp(line.name.data(), slot + NAME_OFFSET, NAME_LENGTH) != 0) return false;
    const EntryFields fields = fields_of(slot);
    if (line.has_blocks && line.fields.blocks != fields.blocks) return false;
    if (line.has_type) {
        EntryFields given = line.fields;
        given.blocks = fields.blocks;
        if (!same_fields(given, fields)) return false;
    }
    return true;
}

// The line's fields over an entry's bytes (those of a new entry: a closed DEL starting at 0/0
// of no blocks, as cc1541 writes one).
void apply_line(const EntryLine& line, EntryBytes* bytes)
{
    // The bytes indexed as the slot is.
    const auto at = [bytes](std::size_t offset) -> std::uint8_t& {
        return (*bytes)[offset - FILE_TYPE_OFFSET];
    };
    std::memcpy(&at(NAME_OFFSET), line.name.data(), NAME_LENGTH);
    if (line.has_blocks) {
        at(BLOCK_COUNT_OFFSET) = static_cast<std::uint8_t>(line.fields.blocks & 0xFF);
        at(BLOCK_COUNT_OFFSET + 1) = static_cast<std::uint8_t>(line.fields.blocks >> 8);
    }
    if (line.has_type) {
        const std::uint8_t kept = at(FILE_TYPE_OFFSET) & ~(TYPE_MASK | CLOSED_BIT | LOCKED_BIT);
        at(FILE_TYPE_OFFSET) = static_cast<std::uint8_t>(
            kept | line.fields.type | (line.fields.closed ? CLOSED_BIT : 0) |
            (line.fields.locked ? LOCKED_BIT : 0));
    }
}

TextError refusal(TextPlace place, TextProblem problem, std::size_t count = 0)
{
    TextError error;
    error.place = place;
    error.problem = problem;
    error.count = count;
    return error;
}

// What fills a slot of the new directory: an entry that was (its index) or a new one.
struct Placed {
    const EntryLine* line = nullptr;
    std::size_t entry = 0;
    bool added = false;
};

}  // namespace

std::vector<EntryFields> entry_fields(const DiskImage& image, const Directory& directory)
{
    std::vector<EntryFields> fields;
    fields.reserve(directory.entries.size());
    for (const DirEntry& entry : directory.entries) {
        fields.push_back(fields_of(slot_bytes(image, entry.offset)));
    }
    return fields;
}

std::optional<TextError> import_entries(DiskImage* image, const Directory& directory,
                                        const NamesText& names, EntriesImport* result)
{
    const std::vector<DirEntry>& entries = directory.entries;
    const std::size_t none = entries.size();
    std::vector<std::size_t> matched(names.lines.size(), none);
    std::vector<bool> taken(entries.size(), false);
    std::size_t kept = 0;
    std::size_t added = 0;
    for (const EntryLine& line : names.lines) {
        if (line.action == LineAction::add) ++added;
        if (line.action == LineAction::keep) ++kept;
    }
    // Lines that show an entry as it stands are that entry's, the first left.
    for (std::size_t i = 0; i < names.lines.size(); ++i) {
        const EntryLine& line = names.lines[i];
        if (line.action == LineAction::add) continue;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            if (!taken[e] && shows(line, slot_bytes(*image, entries[e].offset))) {
                matched[i] = e;
                taken[e] = true;
                break;
            }
        }
        if (line.action == LineAction::remove && matched[i] == none) {
            return refusal(line.place, TextProblem::remove_not_found);
        }
    }
    // The count of the lines that name entries, as the text without -entries is checked.
    const std::size_t removed = names.lines.size() - kept - added;
    if (kept + removed != entries.size()) {
        const std::size_t need = entries.size() > removed ? entries.size() - removed : 0;
        return check_name_count(names, need);
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < names.lines.size(); ++i) {
        if (names.lines[i].action != LineAction::keep || matched[i] != none) continue;
        while (taken[next]) ++next;
        matched[i] = next;
        taken[next] = true;
    }
    // A removed entry must be a DEL with no blocks to give back.
    std::vector<bool> removing(entries.size(), false);
    for (std::size_t i = 0; i < names.lines.size(); ++i) {
        const EntryLine& line = names.lines[i];
        if (line.action != LineAction::remove) continue;
        const DirEntry& entry = entries[matched[i]];
        const std::uint8_t type = slot_bytes(*image, entry.offset)[FILE_TYPE_OFFSET];
        if ((type & TYPE_MASK) != DEL_TYPE || entry.start_track != 0) {
            return refusal(line.place, TextProblem::remove_not_del);
        }
        removing[matched[i]] = true;
    }
    std::vector<Placed> order;
    for (std::size_t i = 0; i < names.lines.size(); ++i) {
        const EntryLine& line = names.lines[i];
        if (line.action == LineAction::remove) continue;
        if (line.action == LineAction::add && line.has_type && line.fields.type != DEL_TYPE) {
            return refusal(line.place, TextProblem::new_not_del);
        }
        order.push_back({&line, matched[i], line.action == LineAction::add});
    }
    // The slots the new directory fills, in chain order: those of the entries that stay, then
    // as many free ones as new entries need, the first in the chain first.
    std::vector<std::size_t> slots;
    std::vector<std::size_t> spare;
    for (const std::size_t sector : directory.sector_offsets) {
        for (std::size_t s = 0; s < ENTRIES_PER_SECTOR; ++s) {
            const std::size_t offset = sector + s * ENTRY_SIZE;
            bool staying = false;
            for (std::size_t e = 0; e < entries.size(); ++e) {
                if (entries[e].offset == offset) staying = !removing[e];
            }
            if (staying) {
                slots.push_back(offset);
            } else {
                spare.push_back(offset);
            }
        }
    }
    std::size_t wanted = order.size() - slots.size();
    Directory grown = directory;
    const std::size_t free_slots = spare.size();
    if (wanted > free_slots) {
        const std::size_t sectors = (wanted - free_slots + ENTRIES_PER_SECTOR - 1) /
                                    ENTRIES_PER_SECTOR;
        const int free_sectors = free_directory_sectors(*image, grown);
        if (sectors > static_cast<std::size_t>(free_sectors)) {
            // The first new line that finds no slot.
            const std::size_t fitting =
                free_slots + static_cast<std::size_t>(free_sectors) * ENTRIES_PER_SECTOR;
            const EntryLine* line = order.back().line;
            std::size_t count = 0;
            for (const Placed& placed : order) {
                if (placed.added && count++ == fitting) {
                    line = placed.line;
                    break;
                }
            }
            if (!takes_directory_sectors(*image)) {
                return refusal(line->place, TextProblem::no_new_sector);
            }
            return refusal(line->place, TextProblem::directory_full,
                           static_cast<std::size_t>(free_sectors));
        }
    }
    // The bytes of every entry as they stand, before any slot is written.
    std::vector<EntryBytes> was(entries.size());
    for (std::size_t e = 0; e < entries.size(); ++e) {
        std::memcpy(was[e].data(), slot_bytes(*image, entries[e].offset) + FILE_TYPE_OFFSET,
                    was[e].size());
    }
    // Removed entries are scratched where they stood: the type byte cleared.
    for (std::size_t e = 0; e < entries.size(); ++e) {
        if (!removing[e]) continue;
        bytes_to_change(image, entries[e].offset)[FILE_TYPE_OFFSET] = 0;
        ++result->differ;
    }
    while (wanted > spare.size()) {
        const std::optional<std::size_t> index = add_directory_sector(image, &grown);
        if (!index) break;  // counted above: not reached
        for (std::size_t s = 0; s < ENTRIES_PER_SECTOR; ++s) {
            spare.push_back(*index * SECTOR_SIZE + s * ENTRY_SIZE);
        }
    }
    for (std::size_t i = 0; i < wanted; ++i) slots.push_back(spare[i]);
    std::vector<std::size_t> sorted;
    for (const std::size_t sector : grown.sector_offsets) {
        for (std::size_t s = 0; s < ENTRIES_PER_SECTOR; ++s) {
            const std::size_t offset = sector + s * ENTRY_SIZE;
            for (const std::size_t slot : slots) {
                if (slot == offset) sorted.push_back(offset);
            }
        }
    }
    grown.entries.clear();
    result->before.clear();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Placed& placed = order[i];
        EntryBytes bytes{};
        NameBytes before{};
        if (placed.added) {
            bytes[0] = CLOSED_BIT | DEL_TYPE;
        } else {
            bytes = was[placed.entry];
            std::memcpy(before.data(), bytes.data() + NAME_OFFSET - FILE_TYPE_OFFSET,
                        NAME_LENGTH);
        }
        apply_line(*placed.line, &bytes);
        const std::size_t offset = sorted[i];
        const std::uint8_t* now = slot_bytes(*image, offset) + FILE_TYPE_OFFSET;
        unsigned here = 0;
        for (std::size_t b = 0; b < bytes.size(); ++b) here += now[b] != bytes[b] ? 1 : 0;
        if (here > 0) {
            std::memcpy(bytes_to_change(image, offset) + FILE_TYPE_OFFSET, bytes.data(),
                        bytes.size());
        }
        result->differ += here;
        result->before.push_back(before);
        grown.entries.push_back(decode_entry(*image->kind, slot_bytes(*image, offset), offset));
    }
    if (names.has_header) result->differ += write_disk_names(image, names.header);
    result->directory = std::move(grown);
    return std::nullopt;
}
