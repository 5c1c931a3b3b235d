// The G64 decoder as it was first written, a bit at a time: the reference that the fast one
// in src/image/gcr.cpp is held to (the same sectors, copies, checksums and refusals).
#include "gcr_reference.hpp"

#include <algorithm>

#include "image/image_reasons.hpp"

namespace {

// The header's signature, version, entry count and largest track size come before the
// table of track offsets; the table of speeds follows it. An offset of 0 is no track.
constexpr std::size_t TRACK_TABLE = 0x0C;
constexpr std::size_t TABLE_ENTRY = 4;
constexpr std::size_t TRACK_LENGTH_BYTES = 2;
// Speeds 0 to 3 name a zone for the whole track; anything else is the offset of a map with
// two bits a byte of the track.
constexpr std::uint32_t SPEED_ZONES = 4;
constexpr std::size_t TRACK_BYTES_PER_MAP_BYTE = 4;

// A 1541 takes ten one bits in a row as a sync; the block starts at the first zero after it.
constexpr std::size_t SYNC_ONES = 10;
constexpr std::size_t GROUP_BITS = 5;
constexpr std::size_t BYTE_BITS = 2 * GROUP_BITS;

constexpr std::uint8_t HEADER_MARK = 0x08;
constexpr std::uint8_t DATA_MARK = 0x07;
// Mark, checksum, sector, track and the two ID bytes; the two fill bytes after them are
// not the drive's to check.
constexpr std::size_t HEADER_CHECKED_BYTES = 6;
// The mark, the sector's bytes, their checksum and two more bytes.
constexpr std::size_t DATA_BLOCK_BITS = (1 + SECTOR_SIZE + 1 + 2) * BYTE_BITS;
// Only the sector's bytes and the checksum are rewritten: the bits after the mark.
constexpr std::size_t WRITTEN_FIRST_BIT = BYTE_BITS;
constexpr std::size_t WRITTEN_END_BIT = (1 + SECTOR_SIZE + 1) * BYTE_BITS;
constexpr std::size_t MOST_ONES_AT_CODE_END = 4;  // 01111, the code of 5

constexpr std::uint8_t NIBBLE_GCR[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                         0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

// The nibble of each 5-bit group; -1 for the groups that are no GCR code.
constexpr std::array<std::int8_t, 32> gcr_nibbles()
{
    std::array<std::int8_t, 32> nibbles{};
    for (std::int8_t& nibble : nibbles) nibble = -1;
    for (std::size_t i = 0; i < 16; ++i) nibbles[NIBBLE_GCR[i]] = static_cast<std::int8_t>(i);
    return nibbles;
}
constexpr std::array<std::int8_t, 32> GCR_NIBBLE = gcr_nibbles();

std::uint32_t little_endian(const std::uint8_t* at, std::size_t length)
{
    std::uint32_t value = 0;
    for (std::size_t i = length; i > 0; --i) value = (value << 8) | at[i - 1];
    return value;
}

struct Tables {
    std::size_t entries = 0;
    const std::uint8_t* tracks = nullptr;  // the offset table
    const std::uint8_t* speeds = nullptr;
};

std::size_t track_offset(const Tables& tables, std::size_t entry)
{
    return entry < tables.entries ? little_endian(tables.tracks + entry * TABLE_ENTRY, TABLE_ENTRY)
                                  : 0;
}

Failure decode_failure(Reason reason, TrackSector at)
{
    Failure failure = reason_failure(Step::decode_tracks, "", reason);
    failure.track = at.track;
    failure.sector = at.sector;
    return failure;
}

constexpr std::size_t NO_TRACK = static_cast<std::size_t>(-1);

struct Region {
    std::size_t begin;
    std::size_t end;
    std::size_t entry;  // the track's entry; NO_TRACK for the tables and the speed maps
};

bool overlap(Region a, Region b) { return a.begin < b.end && b.begin < a.end; }

// Everything the tables hold apart from the tracks: the header and tables themselves, and
// each track and speed map they name, which must lie within the file.
Result read_tables(const std::vector<std::uint8_t>& file, const ImageKind& kind, Tables* tables,
                   std::vector<Region>* regions)
{
    Failure short_file = reason_failure(Step::decode_tracks, "", ImageReason::tables_cut_short);
    short_file.number = file.size();
    if (file.size() < TRACK_TABLE) return short_file;
    tables->entries = file[kind.entry_count_offset];
    const std::size_t tables_end = TRACK_TABLE + 2 * TABLE_ENTRY * tables->entries;
    if (file.size() < tables_end) return short_file;
    tables->tracks = file.data() + TRACK_TABLE;
    tables->speeds = tables->tracks + TABLE_ENTRY * tables->entries;
    regions->assign(1, {0, tables_end, NO_TRACK});
    for (std::size_t entry = 0; entry < tables->entries; ++entry) {
        const std::size_t offset = track_offset(*tables, entry);
        if (offset == 0) continue;
        if (offset > file.size() || file.size() - offset < TRACK_LENGTH_BYTES) return short_file;
        const std::size_t length = little_endian(file.data() + offset, TRACK_LENGTH_BYTES);
        if (file.size() - offset - TRACK_LENGTH_BYTES < length) return short_file;
        regions->push_back({offset, offset + TRACK_LENGTH_BYTES + length, entry});
        const std::uint32_t speed =
            little_endian(tables->speeds + entry * TABLE_ENTRY, TABLE_ENTRY);
        if (speed < SPEED_ZONES) continue;
        const std::size_t map = (length + TRACK_BYTES_PER_MAP_BYTE - 1) / TRACK_BYTES_PER_MAP_BYTE;
        if (speed > file.size() || file.size() - speed < map) return short_file;
        regions->push_back({speed, speed + map, NO_TRACK});
    }
    return std::nullopt;
}

struct Track {
    const std::uint8_t* data = nullptr;
    std::size_t start = 0;  // in the file
    std::size_t bits = 0;
};

bool bit_at(const Track& track, std::size_t at)
{
    at %= track.bits;
    return ((track.data[at / 8] >> (7 - at % 8)) & 1) != 0;
}

int group_at(const Track& track, std::size_t at)
{
    int group = 0;
    for (std::size_t i = 0; i < GROUP_BITS; ++i)
        group = (group << 1) | (bit_at(track, at + i) ? 1 : 0);
    return group;
}

// The byte whose GCR starts at bit at; -1 when either group is no GCR code.
int byte_at(const Track& track, std::size_t at)
{
    const int high = GCR_NIBBLE[static_cast<std::size_t>(group_at(track, at))];
    const int low = GCR_NIBBLE[static_cast<std::size_t>(group_at(track, at + GROUP_BITS))];
    return high < 0 || low < 0 ? -1 : (high << 4) | low;
}

// The first bit of every block on the track, in ascending order: each zero bit after ten
// or more ones, the track read round and round.
std::vector<std::size_t> block_starts(const Track& track)
{
    std::vector<std::size_t> starts;
    std::size_t zero = 0;
    while (zero < track.bits && bit_at(track, zero)) ++zero;
    if (zero == track.bits) return starts;  // all ones, or no bits: one endless sync
    std::size_t ones = 0;
    for (std::size_t step = 1; step <= track.bits; ++step) {
        const std::size_t at = (zero + step) % track.bits;
        if (bit_at(track, at)) {
            ++ones;
            continue;
        }
        if (ones >= SYNC_ONES) starts.push_back(at);
        ones = 0;
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

bool is_header_of(const Track& track, std::size_t start, TrackSector at)
{
    int bytes[HEADER_CHECKED_BYTES];
    for (std::size_t i = 0; i < HEADER_CHECKED_BYTES; ++i) {
        bytes[i] = byte_at(track, start + i * BYTE_BITS);
        if (bytes[i] < 0) return false;
    }
    return bytes[0] == HEADER_MARK && bytes[1] == (bytes[2] ^ bytes[3] ^ bytes[4] ^ bytes[5]) &&
           bytes[2] == at.sector && bytes[3] == at.track;
}

// The index in starts of the data block a header leads to: the first data mark after it,
// before another header mark; -1 when there is none.
long data_block_after(const Track& track, const std::vector<std::size_t>& starts,
                      std::size_t header)
{
    for (std::size_t step = 1; step < starts.size(); ++step) {
        const std::size_t index = (header + step) % starts.size();
        const int mark = byte_at(track, starts[index]);
        if (mark == DATA_MARK) return static_cast<long>(index);
        if (mark == HEADER_MARK) return -1;
    }
    return -1;
}

// Bits from one block start to the next, round the track.
std::size_t distance(const Track& track, std::size_t from, std::size_t to)
{
    return to > from ? to - from : to + track.bits - from;
}

struct Decoded {
    std::array<std::uint8_t, SECTOR_SIZE> bytes{};
    std::uint8_t checksum = 0;
};

bool decode_data(const Track& track, std::size_t start, Decoded* decoded)
{
    for (std::size_t i = 0; i <= SECTOR_SIZE; ++i) {
        const int byte = byte_at(track, start + WRITTEN_FIRST_BIT + i * BYTE_BITS);
        if (byte < 0) return false;
        if (i < SECTOR_SIZE) {
            decoded->bytes[i] = static_cast<std::uint8_t>(byte);
        } else {
            decoded->checksum = static_cast<std::uint8_t>(byte);
        }
    }
    return true;
}

}  // namespace

std::vector<std::size_t> reference_block_starts(const std::uint8_t* data, std::size_t bits)
{
    Track track;
    track.data = data;
    track.bits = bits;
    return block_starts(track);
}

Result reference_decode_gcr_sector(const std::vector<std::uint8_t>& file, const ImageKind& kind,
                                   TrackSector at, GcrSector* sector)
{
    Tables tables;
    std::vector<Region> regions;
    if (const Result failed = read_tables(file, kind, &tables, &regions)) return failed;
    if (at.track == 0) return decode_failure(ImageReason::sector_missing, at);
    const auto per_track = static_cast<std::size_t>(kind.entries_per_track);
    const std::size_t entry = (at.track - 1u) * per_track;
    const std::size_t offset = track_offset(tables, entry);
    if (offset == 0) {
        for (std::size_t half = 1; half < per_track; ++half) {
            if (track_offset(tables, entry + half) != 0 ||
                (entry >= half && track_offset(tables, entry - half) != 0)) {
                return decode_failure(ImageReason::half_track_only, at);
            }
        }
        return decode_failure(ImageReason::sector_missing, at);
    }
    Track track;
    track.data = file.data() + offset + TRACK_LENGTH_BYTES;
    track.start = offset + TRACK_LENGTH_BYTES;
    track.bits = 8 * little_endian(file.data() + offset, TRACK_LENGTH_BYTES);
    const Region own = {offset, track.start + track.bits / 8, entry};
    bool apart = track.bits >= DATA_BLOCK_BITS;
    for (const Region& region : regions) {
        if (region.entry != entry && overlap(region, own)) apart = false;
    }

    *sector = GcrSector{};
    sector->at = at;
    const std::vector<std::size_t> starts = block_starts(track);
    for (std::size_t header = 0; header < starts.size(); ++header) {
        if (!is_header_of(track, starts[header], at)) continue;
        const long data = data_block_after(track, starts, header);
        if (data < 0) return decode_failure(ImageReason::sector_missing, at);
        const auto index = static_cast<std::size_t>(data);
        Decoded decoded;
        if (!decode_data(track, starts[index], &decoded)) {
            return decode_failure(ImageReason::bad_gcr, at);
        }
        if (sector->copies.empty()) {
            sector->bytes = decoded.bytes;
            sector->stored_checksum = decoded.checksum;
        } else if (decoded.bytes != sector->bytes || decoded.checksum != sector->stored_checksum) {
            return decode_failure(ImageReason::copies_differ, at);
        }
        const GcrCopy copy = {track.start, track.bits, starts[index]};
        const bool known =
            std::any_of(sector->copies.begin(), sector->copies.end(),
                        [&](const GcrCopy& c) { return c.data_bit == copy.data_bit; });
        if (known) continue;
        const std::size_t next = starts[(index + 1) % starts.size()];
        if (starts.size() > 1 && distance(track, copy.data_bit, next) < DATA_BLOCK_BITS) {
            apart = false;
        }
        // A GCR code ends in at most four ones: six after the checksum could make a sync
        // with new data that the old did not make, or lose one it did.
        std::size_t ones = 0;
        while (ones < SYNC_ONES && bit_at(track, copy.data_bit + WRITTEN_END_BIT + ones)) ++ones;
        if (ones >= SYNC_ONES - MOST_ONES_AT_CODE_END) apart = false;
        sector->copies.push_back(copy);
    }
    if (sector->copies.empty()) return decode_failure(ImageReason::sector_missing, at);
    sector->rewritable = apart;
    return std::nullopt;
}

