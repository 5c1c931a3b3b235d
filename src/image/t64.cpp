// A T64 tape image: a 64-byte header (a signature text beginning "C64", a version, the count
// of entries the directory holds and of those used, the 24-byte tape name at 0x28), then
// 32-byte entries: the entry type (0 free, 1 and 2 a file), the C64 file type (0x80 and up a
// 1541 type, any other a PRG), the start and end address, the offset of the file's data and
// the 16-byte name at +16. Names and the tape name are padded with blanks or shifted spaces.
// Real files get counts and end addresses wrong, and a tape emulator loads them anyway: the
// reader squares what it can and notes the first quirk for a warning.
#include <algorithm>

#include "image/entry_list.hpp"
#include "image/image_reasons.hpp"

namespace {

constexpr std::size_t MOST_ENTRIES = 0x22;
constexpr std::size_t USED_ENTRIES = 0x24;
constexpr std::size_t TAPE_NAME = 0x28;
constexpr std::size_t ENTRY_LENGTH = 32;
constexpr std::size_t ENTRY_TYPE = 0;
constexpr std::size_t C64_TYPE = 1;
constexpr std::size_t START_ADDRESS = 2;
constexpr std::size_t END_ADDRESS = 4;
constexpr std::size_t DATA_OFFSET = 8;
constexpr std::size_t ENTRY_NAME = 16;
constexpr std::size_t DATA_PER_BLOCK = 254;
// The end address some writers put in every entry: the size must come from the offsets.
constexpr unsigned BROKEN_END_ADDRESS = 0xC3C6;
constexpr std::uint8_t PRG_TYPE = 0x82;
constexpr std::uint8_t UNKNOWN_TYPE = 0x87;  // lists as ???

unsigned word_at(const std::vector<std::uint8_t>& file, std::size_t at)
{
    return file[at] | static_cast<unsigned>(file[at + 1]) << 8;
}

std::uintmax_t long_at(const std::vector<std::uint8_t>& file, std::size_t at)
{
    return word_at(file, at) | static_cast<std::uintmax_t>(word_at(file, at + 2)) << 16;
}

std::uint8_t padding_of(const std::uint8_t* name, std::size_t length)
{
    const std::uint8_t last = name[length - 1];
    return last == 0xA0 || last == 0x00 ? last : 0x20;
}

Failure quirk(Reason reason, std::uintmax_t number, unsigned entry)
{
    Failure failure = reason_failure(Step::walk_directory, "", reason);
    failure.number = number;
    failure.track = entry;
    return failure;
}

void note(EntryList* list, Failure failure)
{
    if (!list->quirk) list->quirk = std::move(failure);
}

struct Slot {
    std::size_t index = 0;
    std::uintmax_t offset = 0;
};

Result read_t64(const std::vector<std::uint8_t>& file, std::uintmax_t size, const std::string&,
                EntryList* list)
{
    list->title_offset = TAPE_NAME;
    list->title_length = LISTED_TITLE_LENGTH;
    list->title_pad = padding_of(file.data() + TAPE_NAME, LISTED_TITLE_LENGTH);
    const std::size_t room = (file.size() - T64_HEADER_LENGTH) / ENTRY_LENGTH;
    std::size_t most = word_at(file, MOST_ENTRIES);
    if (most == 0) {
        // No count of slots: as many as lie before the first file's data.
        const std::uintmax_t first = file.size() >= T64_HEADER_LENGTH + ENTRY_LENGTH
                                         ? long_at(file, T64_HEADER_LENGTH + DATA_OFFSET)
                                         : 0;
        most = first > T64_HEADER_LENGTH ? static_cast<std::size_t>(std::min<std::uintmax_t>(
                                               (first - T64_HEADER_LENGTH) / ENTRY_LENGTH, room))
                                         : std::min<std::size_t>(1, room);
        note(list, quirk(ImageReason::t64_no_most, most, 0));
    }
    most = std::min(most, room);
    std::vector<Slot> used;
    for (std::size_t i = 0; i < most; ++i) {
        const std::size_t at = T64_HEADER_LENGTH + i * ENTRY_LENGTH;
        if (file[at + ENTRY_TYPE] == 0) continue;
        used.push_back({i, long_at(file, at + DATA_OFFSET)});
    }
    const unsigned said = word_at(file, USED_ENTRIES);
    if (said != used.size()) {
        note(list, quirk(ImageReason::t64_used_count, said, static_cast<unsigned>(used.size())));
    }
    std::vector<std::uintmax_t> offsets;
    for (const Slot& slot : used) offsets.push_back(slot.offset);
    std::sort(offsets.begin(), offsets.end());
    for (const Slot& slot : used) {
        const std::size_t at = T64_HEADER_LENGTH + slot.index * ENTRY_LENGTH;
        ListedEntry entry;
        entry.name_offset = at + ENTRY_NAME;
        entry.pad = padding_of(file.data() + entry.name_offset, LISTED_NAME_LENGTH);
        const std::uint8_t kind = file[at + ENTRY_TYPE];
        const std::uint8_t type = file[at + C64_TYPE];
        entry.type = kind > 2 ? UNKNOWN_TYPE : type >= 0x80 ? type : PRG_TYPE;
        const unsigned start = word_at(file, at + START_ADDRESS);
        const unsigned end = word_at(file, at + END_ADDRESS);
        std::uintmax_t length = end > start ? end - start : 0;
        if (end == BROKEN_END_ADDRESS) {
            const auto next = std::upper_bound(offsets.begin(), offsets.end(), slot.offset);
            const std::uintmax_t stop = next == offsets.end() ? size : *next;
            length = stop > slot.offset ? stop - slot.offset : 0;
            note(list, quirk(ImageReason::t64_end_address, end,
                             static_cast<unsigned>(list->entries.size() + 1)));
        }
        // The two bytes of the load address the file has on a disk.
        entry.blocks = static_cast<unsigned>(
            std::min<std::uintmax_t>((length + 2 + DATA_PER_BLOCK - 1) / DATA_PER_BLOCK, 0xFFFF));
        list->entries.push_back(entry);
    }
    return std::nullopt;
}

}  // namespace

const EntryFormat T64_FORMAT = {"T64", read_t64, true, false, -1};
