#include "test_image.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/dir_entry.hpp"

const ImageKind& kind_of(std::size_t size)
{
    const ImageKind* kind = find_image_kind(size);
    if (kind == nullptr && size % NATIVE_TRACK_SIZE == 0) {
        kind = native_kind(static_cast<int>(size / NATIVE_TRACK_SIZE));
    }
    if (kind == nullptr) std::abort();
    return *kind;
}

Bytes blank_image(std::size_t size) { return Bytes(size, 0); }

TrackSector header_sector(std::size_t size) { return kind_of(size).header; }

TrackSector first_directory_sector(std::size_t size) { return kind_of(size).first_directory; }

Bytes formatted_image(std::size_t size)
{
    if (kind_of(size).bam_in_chain) {
        Bytes image = blank_image(size);
        const ImageKind& kind = kind_of(size);
        TrackSector previous = kind.header;
        for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
            set_link(image, previous.track, previous.sector, kind.bam_sectors[i].track,
                     kind.bam_sectors[i].sector);
            previous = kind.bam_sectors[i];
        }
        set_link(image, previous.track, previous.sector, kind.first_directory.track,
                 kind.first_directory.sector);
        set_link(image, kind.first_directory.track, kind.first_directory.sector, 0, 0xFF);
        return image;
    }
    Bytes image = blank_image(size);
    const TrackSector header = header_sector(size);
    const TrackSector first = first_directory_sector(size);
    set_link(image, header.track, header.sector, first.track, first.sector);
    set_link(image, first.track, first.sector, 0, 0xFF);
    return image;
}

namespace {

// Marks a sector of a five-byte BAM entry used: its bit cleared, the count one less.
void allocate(Bytes& image, const ImageKind& kind, TrackSector at)
{
    for (std::size_t i = 0; i < kind.free_count_runs; ++i) {
        const FreeCountRun& run = kind.free_counts[i];
        if (at.track < run.first_track || at.track > run.last_track) continue;
        const std::size_t entry = sector_offset(kind, run.sector) + run.offset +
                                  run.stride * static_cast<std::size_t>(at.track - run.first_track);
        image.at(entry) = static_cast<std::uint8_t>(image.at(entry) - 1);
        image.at(entry + 1 + at.sector / 8) &= static_cast<std::uint8_t>(~(1u << (at.sector % 8)));
    }
}

}  // namespace

std::size_t cmd_table_offset(std::size_t size)
{
    const std::size_t per_track = size / (81 * SECTOR_SIZE);
    return (80 * per_track + 8) * SECTOR_SIZE;
}

Bytes cmd_fd_image(std::size_t size, const std::vector<CmdPartition>& partitions)
{
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (const CmdPartition& partition : partitions) {
        const std::size_t at = std::size_t{partition.start} * 512;
        for (std::size_t i = 0; i < partition.content.size() && at + i < size; ++i) {
            image[at + i] = partition.content[i];
        }
    }
    const std::size_t table = cmd_table_offset(size);
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(table),
              image.begin() + static_cast<std::ptrdiff_t>(table + 4 * SECTOR_SIZE), 0);
    // The table's sectors linked in their order, the last ending the chain.
    const std::uint8_t links[4][2] = {{81, 9}, {81, 10}, {81, 11}, {0, 0xFF}};
    for (std::size_t n = 0; n < 4; ++n) {
        image[table + n * SECTOR_SIZE] = links[n][0];
        image[table + n * SECTOR_SIZE + 1] = links[n][1];
    }
    const auto put_entry = [&](std::size_t number, std::uint8_t type, const std::string& name,
                               unsigned start, unsigned blocks) {
        std::uint8_t* entry = image.data() + table + number * 32;
        entry[0x02] = type;
        std::memset(entry + 0x05, 0xA0, 16);
        std::memcpy(entry + 0x05, name.data(), std::min<std::size_t>(name.size(), 16));
        for (int i = 0; i < 3; ++i) {
            entry[0x15 + i] = static_cast<std::uint8_t>(start >> (8 * (2 - i)));
            entry[0x1D + i] = static_cast<std::uint8_t>(blocks >> (8 * (2 - i)));
        }
    };
    put_entry(0, 0xFF, "SYSTEM", 0, 0);
    for (const CmdPartition& partition : partitions) {
        put_entry(partition.number, partition.type, partition.name, partition.start,
                  partition.blocks);
    }
    return image;
}

Bytes cmd_native_header(const std::string& name, int tracks)
{
    Bytes header(3 * SECTOR_SIZE, 0);
    std::uint8_t* sector = header.data() + SECTOR_SIZE;
    sector[0] = 1;
    sector[1] = 34;  // the root directory's first sector
    sector[2] = 'H';
    std::memset(sector + 0x04, 0xA0, 16);
    std::memcpy(sector + 0x04, name.data(), std::min<std::size_t>(name.size(), 16));
    sector[0x16] = 'N';
    sector[0x17] = 'P';
    sector[0x19] = '1';
    sector[0x1A] = 'H';
    header[2 * SECTOR_SIZE + 8] = static_cast<std::uint8_t>(tracks);
    return header;
}

Bytes formatted_8050(std::size_t size, const std::string& name, const std::string& id)
{
    const ImageKind& kind = kind_of(size);
    Bytes image = blank_image(size);
    const std::size_t header = sector_offset(kind, kind.header);
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(header + 0x06),
              image.begin() + static_cast<std::ptrdiff_t>(header + 0x21), FILL_BYTE);
    image.at(header + 2) = 'C';
    for (std::size_t i = 0; i < name.size() && i < NAME_LENGTH; ++i) {
        image.at(header + kind.disk_name_offset + i) = static_cast<std::uint8_t>(name[i]);
    }
    image.at(header + kind.disk_id_offset) = static_cast<std::uint8_t>(id.at(0));
    image.at(header + kind.disk_id_offset + 1) = static_cast<std::uint8_t>(id.at(1));
    image.at(header + kind.dos_type_offset) = '2';
    image.at(header + kind.dos_type_offset + 1) = 'C';
    TrackSector previous = kind.header;
    for (std::size_t i = 0; i < kind.free_count_runs; ++i) {
        const FreeCountRun& run = kind.free_counts[i];
        const std::size_t at = sector_offset(kind, run.sector);
        set_link(image, previous.track, previous.sector, run.sector.track, run.sector.sector);
        previous = run.sector;
        image.at(at + 2) = 'C';
        image.at(at + 4) = static_cast<std::uint8_t>(run.first_track);
        image.at(at + 5) = static_cast<std::uint8_t>(run.last_track + 1);
        for (int track = run.first_track; track <= run.last_track; ++track) {
            const std::size_t entry =
                at + run.offset + run.stride * static_cast<std::size_t>(track - run.first_track);
            const int sectors = sectors_on_track(kind, track);
            image.at(entry) = static_cast<std::uint8_t>(sectors);
            for (int sector = 0; sector < sectors; ++sector) {
                image.at(entry + 1 + static_cast<std::size_t>(sector / 8)) |=
                    static_cast<std::uint8_t>(1u << (sector % 8));
            }
        }
    }
    set_link(image, previous.track, previous.sector, kind.first_directory.track,
             kind.first_directory.sector);
    set_link(image, kind.first_directory.track, kind.first_directory.sector, 0, 0xFF);
    allocate(image, kind, kind.header);
    allocate(image, kind, kind.first_directory);
    for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
        allocate(image, kind, kind.bam_sectors[i]);
    }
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

namespace {

constexpr std::uint8_t GCR_CODES[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                        0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

// Four bytes at a time, as five bytes of GCR.
void append_gcr(Bytes& out, const Bytes& bytes)
{
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint8_t byte = bytes.at(at + i);
            bits = (bits << 10) | (static_cast<std::uint64_t>(GCR_CODES[byte >> 4]) << 5) |
                   GCR_CODES[byte & 0x0F];
        }
        for (int i = 4; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
}

void append_le(Bytes& out, std::uint32_t value, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes g64_of(const Bytes& d64)
{
    const ImageKind& kind = kind_of(d64.size());
    constexpr std::size_t ENTRIES = 84;
    constexpr std::uint8_t ID1 = '2', ID2 = 'A';
    std::vector<Bytes> tracks;
    for (int track = 1; track <= kind.track_count; ++track) {
        Bytes bits;
        for (int sector = 0; sector < sectors_on_track(kind, track); ++sector) {
            const auto s = static_cast<std::uint8_t>(sector);
            const auto t = static_cast<std::uint8_t>(track);
            bits.insert(bits.end(), 5, 0xFF);
            append_gcr(bits, {0x08, static_cast<std::uint8_t>(s ^ t ^ ID2 ^ ID1), s, t, ID2, ID1,
                              0x0F, 0x0F});
            bits.insert(bits.end(), 9, 0x55);
            bits.insert(bits.end(), 5, 0xFF);
            const std::size_t at = sector_offset(kind, {t, s});
            Bytes block = {0x07};
            std::uint8_t checksum = 0;
            for (std::size_t i = 0; i < SECTOR_SIZE; ++i) {
                block.push_back(d64.at(at + i));
                checksum ^= d64.at(at + i);
            }
            block.insert(block.end(), {checksum, 0x00, 0x00});
            append_gcr(bits, block);
            bits.insert(bits.end(), 8, 0x55);
        }
        tracks.push_back(bits);
    }
    std::size_t largest = 0;
    for (const Bytes& track : tracks) largest = std::max(largest, track.size());
    Bytes out = petscii("GCR-1541");
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(ENTRIES));
    append_le(out, static_cast<std::uint32_t>(largest), 2);
    std::size_t next = 12 + 8 * ENTRIES;
    for (std::size_t entry = 0; entry < ENTRIES; ++entry) {
        const std::size_t track = entry / 2;
        const bool stored = entry % 2 == 0 && track < tracks.size();
        append_le(out, stored ? static_cast<std::uint32_t>(next) : 0, 4);
        if (stored) next += 2 + tracks[track].size();
    }
    for (std::size_t entry = 0; entry < ENTRIES; ++entry) {
        const int track = static_cast<int>(entry / 2) + 1;
        const int sectors = sectors_on_track(kind, track);
        // The 1541's speeds: 3 for its outermost zone, 0 for its innermost.
        const std::uint32_t speed = sectors >= 21 ? 3 : sectors == 19 ? 2 : sectors == 18 ? 1 : 0;
        append_le(out, entry % 2 == 0 && sectors > 0 ? speed : 0, 4);
    }
    for (const Bytes& track : tracks) {
        append_le(out, static_cast<std::uint32_t>(track.size()), 2);
        out.insert(out.end(), track.begin(), track.end());
    }
    return out;
}

DiskImage to_disk_image(const Bytes& bytes)
{
    kind_of(bytes.size());
    return memory_image(bytes);
}

Bytes to_bytes(const DiskImage& image) { return image_bytes(image); }

Directory directory_of(DiskImage& image)
{
    Expected<Directory> walked = read_directory(&image);
    if (!walked.ok()) std::abort();  // memory does not fail
    return std::move(*walked);
}

DiskHeader header_of(const Bytes& bytes)
{
    DiskImage image = to_disk_image(bytes);
    directory_of(image);
    return read_disk_header(image);
}

namespace {

void put_text(Bytes& image, std::size_t at, const std::string& text)
{
    std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

// A header as a native partition's and a 1581's share it: the link to the directory, the
// format letter, the name and ID padded with shifted spaces, the DOS type.
void put_header(Bytes& image, std::size_t at, TrackSector directory, char format,
                const std::string& name, const std::string& id, const std::string& dos)
{
    image[at + 0] = directory.track;
    image[at + 1] = directory.sector;
    image[at + 2] = static_cast<std::uint8_t>(format);
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(at + 0x04),
              image.begin() + static_cast<std::ptrdiff_t>(at + 0x1D), FILL_BYTE);
    put_text(image, at + 0x04, name.substr(0, NAME_LENGTH));
    put_text(image, at + 0x16, id.substr(0, 2));
    put_text(image, at + 0x19, dos);
}

// Marks a native sector used: its bit, the highest of a byte the first sector, cleared.
void allocate_native(Bytes& image, TrackSector at)
{
    const std::size_t byte = offset_in(image.size(), 1, 2) + 32 * at.track + at.sector / 8;
    image[byte] = static_cast<std::uint8_t>(image[byte] & ~(0x80u >> (at.sector % 8)));
}

}  // namespace

Bytes formatted_native(int tracks, const std::string& name, const std::string& id)
{
    const std::size_t size = static_cast<std::size_t>(tracks) * NATIVE_TRACK_SIZE;
    Bytes image = blank_image(size);
    put_header(image, offset_in(size, 1, 1), {1, 34}, 'H', name, id, "1H");
    const std::size_t header = offset_in(size, 1, 1);
    image[header + 0x20] = 1;
    image[header + 0x21] = 1;
    // The BAM: one sector for each 8 tracks, each linked to the next, the last to 0/255; the
    // first's head holds the format letter and its complement, the ID and the track count.
    const int bam_sectors = (tracks + 1 + 7) / 8;
    for (int i = 0; i < bam_sectors; ++i) {
        const bool last = i + 1 == bam_sectors;
        set_link(image, 1, 2 + i, last ? 0 : 1, last ? 0xFF : 3 + i);
    }
    const std::size_t bam = offset_in(size, 1, 2);
    image[bam + 2] = 'H';
    image[bam + 3] = static_cast<std::uint8_t>(~'H');
    put_text(image, bam + 4, id.substr(0, 2));
    image[bam + 8] = static_cast<std::uint8_t>(tracks);
    for (int track = 1; track <= tracks; ++track) {
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(bam + 32 * static_cast<std::size_t>(track)),
                  image.begin() + static_cast<std::ptrdiff_t>(bam + 32 * static_cast<std::size_t>(track) + 32),
                  0xFF);
    }
    // The boot sector, the header, the BAM and the directory's first sector are used.
    for (int sector = 0; sector <= 34; ++sector) {
        allocate_native(image, {1, static_cast<std::uint8_t>(sector)});
    }
    set_link(image, 1, 34, 0, 0xFF);
    return image;
}

void add_native_directory(Bytes& image, TrackSector parent_header, TrackSector entry_sector,
                          int slot, const std::string& name, TrackSector header,
                          TrackSector directory)
{
    set_entry(image, entry_sector.track, entry_sector.sector, slot, NATIVE_DIR, petscii(name));
    const std::size_t entry = offset_in(image.size(), entry_sector.track, entry_sector.sector) +
                              static_cast<std::size_t>(slot) * ENTRY_SIZE;
    image[entry + START_TRACK_OFFSET] = header.track;
    image[entry + START_SECTOR_OFFSET] = header.sector;
    image[entry + BLOCK_COUNT_OFFSET] = 2;
    const std::size_t at = offset_in(image.size(), header.track, header.sector);
    const std::size_t id = offset_in(image.size(), 1, 1) + 0x16;
    put_header(image, at, directory, 'H', name, std::string(image.begin() + static_cast<std::ptrdiff_t>(id),
               image.begin() + static_cast<std::ptrdiff_t>(id + 2)), "1H");
    image[at + 0x20] = header.track;
    image[at + 0x21] = header.sector;
    image[at + 0x22] = parent_header.track;
    image[at + 0x23] = parent_header.sector;
    image[at + 0x24] = entry_sector.track;
    image[at + 0x25] = entry_sector.sector;
    image[at + 0x26] = static_cast<std::uint8_t>(2 + slot * ENTRY_SIZE);
    set_link(image, directory.track, directory.sector, 0, 0xFF);
    allocate_native(image, header);
    allocate_native(image, directory);
}

Bytes formatted_1581(const std::string& name, const std::string& id)
{
    Bytes image = blank_image(D81_SIZE);
    put_header(image, offset_in(D81_SIZE, 40, 0), {40, 3}, 'D', name, id, "3D");
    for (int half = 0; half < 2; ++half) {
        const std::size_t bam = offset_in(D81_SIZE, 40, 1 + half);
        image[bam + 0] = half == 0 ? 40 : 0;
        image[bam + 1] = half == 0 ? 2 : 0xFF;
        image[bam + 2] = 'D';
        image[bam + 3] = static_cast<std::uint8_t>(~'D');
        put_text(image, bam + 4, id.substr(0, 2));
        image[bam + 6] = 0xC0;
        for (int t = 0; t < 40; ++t) {
            const int track = 40 * half + t + 1;
            const std::size_t entry = bam + 0x10 + 6 * static_cast<std::size_t>(t);
            image[entry] = track == 40 ? 36 : 40;
            std::fill(image.begin() + static_cast<std::ptrdiff_t>(entry + 1),
                      image.begin() + static_cast<std::ptrdiff_t>(entry + 6), 0xFF);
            if (track == 40) image[entry + 1] = 0xF0;
        }
    }
    set_link(image, 40, 3, 0, 0xFF);
    return image;
}

void add_1581_partition(Bytes& image, TrackSector entry_sector, int slot,
                        const std::string& name, int first_track, int tracks)
{
    set_entry(image, entry_sector.track, entry_sector.sector, slot, PARTITION_CBM, petscii(name));
    const std::size_t entry = offset_in(image.size(), entry_sector.track, entry_sector.sector) +
                              static_cast<std::size_t>(slot) * ENTRY_SIZE;
    const unsigned blocks = 40u * static_cast<unsigned>(tracks);
    image[entry + START_TRACK_OFFSET] = static_cast<std::uint8_t>(first_track);
    image[entry + START_SECTOR_OFFSET] = 0;
    image[entry + BLOCK_COUNT_OFFSET] = static_cast<std::uint8_t>(blocks & 0xFF);
    image[entry + BLOCK_COUNT_OFFSET + 1] = static_cast<std::uint8_t>(blocks >> 8);
    // The partition's header, BAM and directory as the 1581's N command writes them in it: the
    // BAM counts only the partition's tracks free, its first one less its four sectors.
    const auto first = static_cast<std::uint8_t>(first_track);
    const std::size_t id_at = offset_in(image.size(), 40, 0) + 0x16;
    const std::string id(image.begin() + static_cast<std::ptrdiff_t>(id_at),
                         image.begin() + static_cast<std::ptrdiff_t>(id_at + 2));
    put_header(image, offset_in(image.size(), first_track, 0), {first, 3}, 'D', name, id, "3D");
    for (int half = 0; half < 2; ++half) {
        const std::size_t bam = offset_in(image.size(), first_track, 1 + half);
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(bam),
                  image.begin() + static_cast<std::ptrdiff_t>(bam + SECTOR_SIZE), 0);
        image[bam + 0] = half == 0 ? first : 0;
        image[bam + 1] = half == 0 ? 2 : 0xFF;
        image[bam + 2] = 'D';
        image[bam + 3] = static_cast<std::uint8_t>(~'D');
        put_text(image, bam + 4, id);
        image[bam + 6] = 0xC0;
        for (int t = 0; t < 40; ++t) {
            const int track = 40 * half + t + 1;
            if (track < first_track || track >= first_track + tracks) continue;
            const std::size_t at = bam + 0x10 + 6 * static_cast<std::size_t>(t);
            image[at] = track == first_track ? 36 : 40;
            std::fill(image.begin() + static_cast<std::ptrdiff_t>(at + 1),
                      image.begin() + static_cast<std::ptrdiff_t>(at + 6), 0xFF);
            if (track == first_track) image[at + 1] = 0xF0;
        }
    }
    set_link(image, first_track, 3, 0, 0xFF);
    // The root's BAM gives the partition's tracks up.
    for (int track = first_track; track < first_track + tracks; ++track) {
        const std::size_t bam = offset_in(image.size(), 40, track <= 40 ? 1 : 2);
        const std::size_t at = bam + 0x10 + 6 * static_cast<std::size_t>((track - 1) % 40);
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(at),
                  image.begin() + static_cast<std::ptrdiff_t>(at + 6), 0);
    }
}

Bytes sectioned_dnp(bool loop)
{
    constexpr TrackSector root = {1, 1};
    constexpr TrackSector games = {2, 0};
    Bytes image = formatted_native(4, "CMD DISK", "CD");
    set_entry(image, 1, 34, 0, PRG, petscii("README"));
    add_native_directory(image, root, {1, 34}, 1, "GAMES", games, {2, 1});
    add_native_directory(image, root, {1, 34}, 2, "TOOLS", {3, 0}, {3, 1});
    add_native_directory(image, games, {2, 1}, 0, "ACTION", {2, 2}, {2, 3});
    set_entry(image, 2, 1, 1, PRG, petscii("PUZZLE"));
    set_entry(image, 2, 3, 0, PRG, petscii("SHOOT"));
    set_entry(image, 3, 1, 0, PRG, petscii("COPY"));
    if (loop) {
        set_entry(image, 2, 3, 1, NATIVE_DIR, petscii("BACK"));
        const std::size_t at = offset_in(image.size(), 2, 3) + ENTRY_SIZE;
        image[at + START_TRACK_OFFSET] = games.track;
        image[at + START_SECTOR_OFFSET] = games.sector;
    }
    return image;
}

Bytes partitioned_d81()
{
    Bytes image = formatted_1581("PARTED", "81");
    set_entry(image, 40, 3, 0, PRG, petscii("ALPHA"));
    add_1581_partition(image, {40, 3}, 1, "SAVES", 41, 3);
    set_entry(image, 41, 3, 0, PRG, petscii("SAVE A"));
    set_entry(image, 41, 3, 1, PRG, petscii("SAVE B"));
    return image;
}
