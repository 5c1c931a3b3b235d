// The codec of the containers with an entry list: the file read once, its list made into the
// sectors of a 35-track disk's directory (the header sector, then the sectors after it, eight
// entries each), and a rewritten name written back only over its own bytes in the file, its
// shifted spaces at the end turned back into the file's padding.
#include <algorithm>
#include <cstring>

#include "image/dir_entry.hpp"
#include "image/disk_image.hpp"
#include "image/image_reasons.hpp"
#include "image/sector_codec.hpp"

namespace {

std::size_t header_index(const ImageKind& kind)
{
    return sector_offset(kind, kind.header) / SECTOR_SIZE;
}

// The directory's sectors follow the header's, round the disk: as many as the list needs.
std::size_t directory_index(const ImageKind& kind, std::size_t n)
{
    const auto count = static_cast<std::size_t>(kind.sector_count);
    return (header_index(kind) + 1 + n) % count;
}

std::size_t most_entries(const ImageKind& kind)
{
    return (static_cast<std::size_t>(kind.sector_count) - 1) * ENTRIES_PER_SECTOR;
}

std::uint8_t* sector_bytes(EntryFile* file, std::size_t index)
{
    return file->sectors.data() + index * SECTOR_SIZE;
}

// The name as a directory holds it: the file's padding at its end as shifted spaces.
void name_to_directory(const std::uint8_t* name, std::uint8_t pad, std::uint8_t* out,
                       std::size_t length = LISTED_NAME_LENGTH)
{
    std::memcpy(out, name, length);
    for (std::size_t i = length; i > 0 && out[i - 1] == pad; --i) out[i - 1] = FILL_BYTE;
}

// And back: the shifted spaces at its end as the file's padding, but for a shifted space the
// file held before its padding (original, the name's bytes as read), which stays one: a name
// the rules left alone goes back as it was.
void name_to_file(const std::uint8_t* name, std::uint8_t pad, const std::uint8_t* original,
                  std::uint8_t* out, std::size_t length = LISTED_NAME_LENGTH)
{
    std::memcpy(out, name, length);
    std::size_t shifted = length;
    while (shifted > 0 && out[shifted - 1] == FILL_BYTE) --shifted;
    std::size_t padding = length;
    while (padding > 0 && original[padding - 1] == pad) --padding;
    for (std::size_t i = shifted; i < length; ++i) {
        out[i] = i < padding && original[i] == FILL_BYTE ? FILL_BYTE : pad;
    }
}

std::size_t entry_shown(const EntryFile& file, const ImageKind& kind)
{
    return std::min(file.list.entries.size(), most_entries(kind));
}

std::size_t slot_offset(const ImageKind& kind, std::size_t n)
{
    return directory_index(kind, n / ENTRIES_PER_SECTOR) * SECTOR_SIZE +
           n % ENTRIES_PER_SECTOR * ENTRY_SIZE;
}

void make_directory(const ImageKind& kind, EntryFile* file)
{
    file->sectors.assign(static_cast<std::size_t>(kind.sector_count) * SECTOR_SIZE, 0);
    std::uint8_t* header = sector_bytes(file, header_index(kind));
    std::memset(header + kind.disk_name_offset, FILL_BYTE, 16);
    std::memset(header + kind.disk_id_offset, FILL_BYTE, 5);
    const EntryList& list = file->list;
    if (list.title_length > 0) {
        name_to_directory(file->bytes.data() + list.title_offset, list.title_pad,
                          header + kind.disk_name_offset, list.title_length);
    }
    const std::size_t shown = entry_shown(*file, kind);
    const std::size_t sectors = (shown + ENTRIES_PER_SECTOR - 1) / ENTRIES_PER_SECTOR;
    std::uint8_t* previous = header;
    for (std::size_t n = 0; n < sectors; ++n) {
        const TrackSector at = sector_at(kind, directory_index(kind, n));
        previous[LINK_TRACK_OFFSET] = at.track;
        previous[LINK_SECTOR_OFFSET] = at.sector;
        previous = sector_bytes(file, directory_index(kind, n));
        previous[LINK_SECTOR_OFFSET] = 0xFF;
    }
    for (std::size_t n = 0; n < shown; ++n) {
        const ListedEntry& entry = file->list.entries[n];
        std::uint8_t* slot = file->sectors.data() + slot_offset(kind, n);
        slot[FILE_TYPE_OFFSET] = entry.type;
        std::memset(slot + NAME_OFFSET, FILL_BYTE, LISTED_NAME_LENGTH);
        name_to_directory(file->bytes.data() + entry.name_offset, entry.pad, slot + NAME_OFFSET,
                          entry.name_length);
        const unsigned blocks = entry.blocks > 0xFFFF ? 0xFFFF : entry.blocks;
        slot[BLOCK_COUNT_OFFSET] = static_cast<std::uint8_t>(blocks & 0xFF);
        slot[BLOCK_COUNT_OFFSET + 1] = static_cast<std::uint8_t>(blocks >> 8);
    }
    file->made = true;
}

Result read_list(DiskImage* image)
{
    EntryFile& file = image->listed;
    if (file.made) return std::nullopt;
    if (image->source.read_at == nullptr) {
        file.bytes = image->memory;
    } else {
        const std::uintmax_t size = image->source.size;
        file.bytes.resize(
            static_cast<std::size_t>(size < CONTAINER_READ_LIMIT ? size : CONTAINER_READ_LIMIT));
        if (const Result failed = read_image_at(*image, 0, file.bytes.data(), file.bytes.size())) {
            return failed;
        }
    }
    if (Result failed = image->kind->entry_format->read(file.bytes, image->source.size,
                                                        image->source.path, &file.list)) {
        failed->path = image->source.path;
        return failed;
    }
    make_directory(*image->kind, &file);
    return std::nullopt;
}

Result load_listed(DiskImage* image, std::size_t first, std::size_t count)
{
    if (const Result failed = read_list(image)) return failed;
    for (std::size_t index = first; index < first + count; ++index) {
        if (image->loaded[index] >= 0) continue;
        LoadedSector sector;
        sector.index = index;
        std::memcpy(sector.bytes.data(), sector_bytes(&image->listed, index), SECTOR_SIZE);
        image->loaded[index] = static_cast<SectorPlace>(image->sectors.size());
        image->sectors.push_back(sector);
    }
    return std::nullopt;
}

Failure unwritable(const DiskImage& image, std::size_t index)
{
    const Reason reason =
        index == header_index(*image.kind) ? ImageReason::no_header : ImageReason::not_rewritable;
    Failure failure = reason_failure(Step::decode_tracks, image.source.path, reason);
    const TrackSector at = sector_at(*image.kind, index);
    failure.track = at.track;
    failure.sector = at.sector;
    return failure;
}

// A name the file can hold: none of the format's forbidden byte (a Lynx name's carriage
// return), nothing but shifted spaces past the bytes it has there.
Result check_name(const DiskImage& image, std::size_t n, const std::uint8_t* name)
{
    const ListedEntry& entry = image.listed.list.entries[n];
    const int forbidden = image.kind->entry_format->forbidden_byte;
    Failure failure = reason_failure(Step::decode_tracks, image.source.path,
                                     ImageReason::lynx_carriage_return);
    failure.track = static_cast<unsigned>(n + 1);
    for (std::size_t i = 0; i < LISTED_NAME_LENGTH; ++i) {
        if (forbidden >= 0 && name[i] == forbidden) return failure;
    }
    for (std::size_t i = entry.name_length; i < LISTED_NAME_LENGTH; ++i) {
        if (name[i] == FILL_BYTE) continue;
        failure.reason = ImageReason::lynx_name_too_long;
        failure.number = entry.name_length;
        return failure;
    }
    return std::nullopt;
}

// The bytes where they differ from the file's at offset, from the first that differs to the
// last.
void add_patch(EntryFile* file, std::size_t offset, const std::uint8_t* bytes, std::size_t length)
{
    const std::uint8_t* now = file->bytes.data() + offset;
    std::size_t first = 0;
    while (first < length && bytes[first] == now[first]) ++first;
    if (first == length) return;
    std::size_t last = length;
    while (bytes[last - 1] == now[last - 1]) --last;
    NamePatch patch;
    std::memcpy(patch.bytes.data(), bytes + first, last - first);
    patch.offset = offset + first;
    patch.length = last - first;
    file->patches.push_back(patch);
}

// Each entry's name as the sectors now hold it, where it differs from the file's, from its
// first differing byte to its last. The header and every other byte of the directory have
// no place in the file but the container's own name (a tape's): a change there is refused.
Result encode_listed(DiskImage* image)
{
    EntryFile& file = image->listed;
    const ImageKind& kind = *image->kind;
    file.patches.clear();
    const std::size_t shown = entry_shown(file, kind);
    const std::size_t title = header_index(kind) * SECTOR_SIZE + kind.disk_name_offset;
    for (const LoadedSector& sector : image->sectors) {
        if (!sector.changed) continue;
        const std::uint8_t* made = sector_bytes(&file, sector.index);
        for (std::size_t i = 0; i < SECTOR_SIZE; ++i) {
            if (sector.bytes[i] == made[i]) continue;
            const std::size_t at = sector.index * SECTOR_SIZE + i;
            bool in_name = at >= title && at < title + file.list.title_length;
            for (std::size_t n = 0; n < shown && !in_name; ++n) {
                const std::size_t name = slot_offset(kind, n) + NAME_OFFSET;
                in_name = at >= name && at < name + LISTED_NAME_LENGTH;
            }
            if (!in_name) return unwritable(*image, sector.index);
        }
    }
    const SectorPlace header = image->loaded[header_index(kind)];
    if (file.list.title_length > 0 && header >= 0 &&
        image->sectors[static_cast<std::size_t>(header)].changed) {
        const LoadedSector& sector = image->sectors[static_cast<std::size_t>(header)];
        std::uint8_t bytes[LISTED_TITLE_LENGTH];
        name_to_file(sector.bytes.data() + kind.disk_name_offset, file.list.title_pad,
                     file.bytes.data() + file.list.title_offset, bytes, file.list.title_length);
        add_patch(&file, file.list.title_offset, bytes, file.list.title_length);
    }
    for (std::size_t n = 0; n < shown; ++n) {
        const std::size_t offset = slot_offset(kind, n);
        const SectorPlace loaded = image->loaded[offset / SECTOR_SIZE];
        if (loaded < 0) continue;
        const LoadedSector& sector = image->sectors[static_cast<std::size_t>(loaded)];
        if (!sector.changed) continue;
        const ListedEntry& entry = file.list.entries[n];
        const std::uint8_t* name = sector.bytes.data() + offset % SECTOR_SIZE + NAME_OFFSET;
        if (const Result refused = check_name(*image, n, name)) return refused;
        std::uint8_t bytes[LISTED_NAME_LENGTH];
        name_to_file(name, entry.pad, file.bytes.data() + entry.name_offset, bytes,
                     entry.name_length);
        add_patch(&file, entry.name_offset, bytes, entry.name_length);
    }
    file.encoded = true;
    return std::nullopt;
}

std::vector<SectorPatch> listed_patches(const DiskImage& image)
{
    std::vector<SectorPatch> patches;
    if (!image.listed.encoded) return patches;
    for (const NamePatch& patch : image.listed.patches) {
        patches.push_back({patch.offset, patch.bytes.data(), patch.length});
    }
    return patches;
}

}  // namespace

const SectorCodec ENTRY_LIST = {"entry list", load_listed, encode_listed, listed_patches, true,
                                true};
