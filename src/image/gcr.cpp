#include "image/gcr.hpp"

#include <algorithm>
#include <cstring>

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
static_assert(SYNC_ONES == 10, "block_starts looks for ten ones by shifts of 1, 2, 4 and 8");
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

bool overlap(GcrRegion a, GcrRegion b) { return a.begin < b.end && b.begin < a.end; }

// Everything the tables hold apart from the tracks: the header and tables themselves, and
// each track and speed map they name, which must lie within the file.
Result read_tables(const std::vector<std::uint8_t>& file, const ImageKind& kind, Tables* tables,
                   std::vector<GcrRegion>* regions)
{
    Failure short_file = reason_failure(Step::decode_tracks, "", ImageReason::tables_cut_short);
    short_file.number = file.size();
    if (file.size() < TRACK_TABLE) return short_file;
    tables->entries = file[kind.entry_count_offset];
    const std::size_t tables_end = TRACK_TABLE + 2 * TABLE_ENTRY * tables->entries;
    if (file.size() < tables_end) return short_file;
    tables->tracks = file.data() + TRACK_TABLE;
    tables->speeds = tables->tracks + TABLE_ENTRY * tables->entries;
    regions->assign(1, {0, tables_end, NO_GCR_TRACK});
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
        regions->push_back({speed, speed + map, NO_GCR_TRACK});
    }
    return std::nullopt;
}

struct Track {
    const std::uint8_t* data = nullptr;
    std::size_t start = 0;  // in the file
    std::size_t bits = 0;   // eight for each byte: a track is whole bytes
};

bool bit_at(const Track& track, std::size_t at)
{
    at %= track.bits;
    return ((track.data[at / 8] >> (7 - at % 8)) & 1) != 0;
}

// The byte of each 10-bit code, two groups at once; -1 where either group is no GCR code.
constexpr std::array<std::int16_t, 1u << BYTE_BITS> gcr_bytes()
{
    std::array<std::int16_t, 1u << BYTE_BITS> bytes{};
    for (std::size_t code = 0; code < bytes.size(); ++code) {
        const int high = GCR_NIBBLE[code >> GROUP_BITS];
        const int low = GCR_NIBBLE[code & ((1u << GROUP_BITS) - 1)];
        bytes[code] = static_cast<std::int16_t>(high < 0 || low < 0 ? -1 : (high << 4) | low);
    }
    return bytes;
}
constexpr std::array<std::int16_t, 1u << BYTE_BITS> GCR_BYTE = gcr_bytes();

// The ten bits from bit at on (at within the track), the track read round and round.
unsigned code_within(const Track& track, std::size_t at)
{
    const std::size_t length = track.bits / 8;
    const std::size_t first = at / 8;
    std::size_t second = first + 1;
    if (second == length) second = 0;
    std::size_t third = second + 1;
    if (third == length) third = 0;
    const unsigned window = (static_cast<unsigned>(track.data[first]) << 16) |
                            (static_cast<unsigned>(track.data[second]) << 8) |
                            track.data[third];
    return (window >> (2 * 8 - BYTE_BITS + 8 - at % 8)) & ((1u << BYTE_BITS) - 1);
}

unsigned code_at(const Track& track, std::size_t at) { return code_within(track, at % track.bits); }

// The byte whose GCR starts at bit at; -1 when either group is no GCR code.
int byte_at(const Track& track, std::size_t at) { return GCR_BYTE[code_at(track, at)]; }

// The first bit of every block on the track, in ascending order: each zero bit after ten
// or more ones, the track read round and round. A byte at a time: the zeros of a byte whose
// ten bits before are all ones, the window reaching two bytes back. Those ten bits always
// take in the last three of the byte before, so a byte after one that does not end in three
// ones holds no start.
std::vector<std::size_t> block_starts(const Track& track)
{
    std::vector<std::size_t> starts;
    const std::size_t length = track.bits / 8;
    if (length == 0) return starts;
    constexpr unsigned LAST_THREE = 0x07;
    unsigned before_last = track.data[(2 * length - 2) % length];
    unsigned last = track.data[length - 1];
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned byte = track.data[i];
        if ((last & LAST_THREE) == LAST_THREE) {
            const std::uint32_t window = (before_last << 16) | (last << 8) | byte;
            // Bit s of ten is set where bits s to s + 9 of the window (later to earlier) are
            // all ones.
            const std::uint32_t two = window & (window >> 1);
            const std::uint32_t four = two & (two >> 2);
            const std::uint32_t eight = four & (four >> 4);
            const std::uint32_t ten = eight & (two >> 8);
            std::uint32_t found = ~window & (ten >> 1) & 0xFFu;
            while (found != 0) {
                unsigned high = 7;
                while ((found >> high) == 0) --high;
                starts.push_back(8 * i + (7 - high));
                found &= ~(1u << high);
            }
        }
        before_last = last;
        last = byte;
    }
    return starts;
}

// The track's block starts, searched only the first time scan is asked for them.
const std::vector<std::size_t>& track_starts(const Track& track, GcrScan* scan)
{
    for (const GcrTrackStarts& known : scan->tracks) {
        if (known.track_start == track.start) return known.starts;
    }
    scan->tracks.push_back({track.start, block_starts(track)});
    return scan->tracks.back().starts;
}

bool is_header_of(const Track& track, std::size_t start, TrackSector at)
{
    // Most blocks are data blocks: their mark ends the look.
    if (byte_at(track, start) != HEADER_MARK) return false;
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
    std::size_t at = (start + WRITTEN_FIRST_BIT) % track.bits;
    for (std::size_t i = 0; i <= SECTOR_SIZE; ++i) {
        const int byte = GCR_BYTE[code_within(track, at)];
        if (byte < 0) return false;
        if (i < SECTOR_SIZE) {
            decoded->bytes[i] = static_cast<std::uint8_t>(byte);
        } else {
            decoded->checksum = static_cast<std::uint8_t>(byte);
        }
        at += BYTE_BITS;
        while (at >= track.bits) at -= track.bits;
    }
    return true;
}

// The ten bits of value's GCR from bit at of the copy's track on (at within the track), the
// track written round and round: a byte of the file at a time.
void put_byte(std::vector<std::uint8_t>* file, const GcrCopy& copy, std::size_t at,
              std::uint8_t value)
{
    const unsigned code = (static_cast<unsigned>(NIBBLE_GCR[value >> 4]) << GROUP_BITS) |
                          NIBBLE_GCR[value & 0x0F];
    std::size_t bit = at;
    std::size_t left = BYTE_BITS;
    while (left > 0) {
        const std::size_t used = bit % 8;
        const std::size_t take = std::min<std::size_t>(8 - used, left);
        const std::size_t shift = 8 - used - take;
        const unsigned ones = (1u << take) - 1;
        const unsigned part = (code >> (left - take)) & ones;
        std::uint8_t& byte = (*file)[copy.track_start + bit / 8];
        byte = static_cast<std::uint8_t>((byte & ~(ones << shift)) | (part << shift));
        left -= take;
        bit += take;
        // A track is whole bytes: the end comes on a byte's boundary.
        if (bit == copy.track_bits) bit = 0;
    }
}

// The first offset from at on where a and b (of one size) differ; their size when none. Whole
// blocks compared at once first: a rewrite differs in a few hundred bytes of a large file.
std::size_t next_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                            std::size_t at)
{
    constexpr std::size_t BLOCK = 256;
    while (a.size() - at >= BLOCK && std::memcmp(a.data() + at, b.data() + at, BLOCK) == 0) {
        at += BLOCK;
    }
    while (at < a.size() && a[at] == b[at]) ++at;
    return at;
}

std::uint8_t xor_of(const std::uint8_t* bytes)
{
    std::uint8_t value = 0;
    for (std::size_t i = 0; i < SECTOR_SIZE; ++i) value ^= bytes[i];
    return value;
}

}  // namespace

std::vector<std::size_t> gcr_block_starts(const std::uint8_t* data, std::size_t bits)
{
    Track track;
    track.data = data;
    track.bits = bits;
    return block_starts(track);
}

Result decode_gcr_sector(const std::vector<std::uint8_t>& file, const ImageKind& kind,
                         TrackSector at, GcrSector* sector)
{
    GcrScan scan;
    return decode_gcr_sector(file, kind, at, &scan, sector);
}

Result decode_gcr_sector(const std::vector<std::uint8_t>& file, const ImageKind& kind,
                         TrackSector at, GcrScan* scan, GcrSector* sector)
{
    if (!scan->tables_read) {
        Tables read;
        scan->tables_failure = read_tables(file, kind, &read, &scan->regions);
        scan->entries = read.entries;
        scan->tables_read = true;
    }
    if (scan->tables_failure) return scan->tables_failure;
    Tables tables;
    tables.entries = scan->entries;
    tables.tracks = file.data() + TRACK_TABLE;
    tables.speeds = tables.tracks + TABLE_ENTRY * tables.entries;
    const std::vector<GcrRegion>& regions = scan->regions;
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
    const GcrRegion own = {offset, track.start + track.bits / 8, entry};
    bool apart = track.bits >= DATA_BLOCK_BITS;
    for (const GcrRegion& region : regions) {
        if (region.entry != entry && overlap(region, own)) apart = false;
    }

    *sector = GcrSector{};
    sector->at = at;
    const std::vector<std::size_t>& starts = track_starts(track, scan);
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

void encode_gcr_sector(std::vector<std::uint8_t>* file, const GcrSector& sector,
                       const std::uint8_t* bytes)
{
    const auto checksum = static_cast<std::uint8_t>(sector.stored_checksum ^
                                                    xor_of(sector.bytes.data()) ^ xor_of(bytes));
    for (const GcrCopy& copy : sector.copies) {
        std::size_t at = (copy.data_bit + WRITTEN_FIRST_BIT) % copy.track_bits;
        for (std::size_t i = 0; i <= SECTOR_SIZE; ++i) {
            put_byte(file, copy, at, i < SECTOR_SIZE ? bytes[i] : checksum);
            at += BYTE_BITS;
            while (at >= copy.track_bits) at -= copy.track_bits;
        }
    }
}

bool gcr_rewrite_is_exact(const std::vector<std::uint8_t>& before,
                          const std::vector<std::uint8_t>& after, const ImageKind& kind,
                          const std::vector<GcrSector>& sectors,
                          const std::vector<const std::uint8_t*>& new_bytes)
{
    GcrScan before_scan;
    return gcr_rewrite_is_exact(before, after, kind, sectors, new_bytes, &before_scan);
}

bool gcr_rewrite_is_exact(const std::vector<std::uint8_t>& before,
                          const std::vector<std::uint8_t>& after, const ImageKind& kind,
                          const std::vector<GcrSector>& sectors,
                          const std::vector<const std::uint8_t*>& new_bytes,
                          GcrScan* before_scan)
{
    if (before.size() != after.size() || sectors.size() != new_bytes.size()) return false;
    std::vector<GcrCopy> written;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        if (new_bytes[i] == nullptr) continue;
        written.insert(written.end(), sectors[i].copies.begin(), sectors[i].copies.end());
    }
    // The bits of the byte at offset that lie in the data and checksum of copy.
    const auto written_bits = [](const GcrCopy& copy, std::size_t offset) {
        unsigned bits = 0;
        if (offset < copy.track_start || offset >= copy.track_start + copy.track_bits / 8) {
            return bits;
        }
        const std::size_t from = (copy.data_bit + WRITTEN_FIRST_BIT) % copy.track_bits;
        std::size_t into = ((offset - copy.track_start) * 8 + copy.track_bits - from) %
                           copy.track_bits;
        for (std::size_t bit = 0; bit < 8; ++bit) {
            if (into < WRITTEN_END_BIT - WRITTEN_FIRST_BIT) bits |= 0x80u >> bit;
            if (++into == copy.track_bits) into = 0;
        }
        return bits;
    };
    // The syncs of every track written are where they were.
    GcrScan after_scan;
    for (const GcrCopy& copy : written) {
        Track old_track = {before.data() + copy.track_start, copy.track_start, copy.track_bits};
        Track new_track = {after.data() + copy.track_start, copy.track_start, copy.track_bits};
        if (track_starts(old_track, before_scan) != track_starts(new_track, &after_scan)) {
            return false;
        }
    }
    std::size_t last_copy = 0;
    for (std::size_t offset = next_difference(before, after, 0); offset < before.size();
         offset = next_difference(before, after, offset + 1)) {
        unsigned differ = static_cast<unsigned>(before[offset] ^ after[offset]);
        // The copy that held the last byte most likely holds this one.
        if (!written.empty()) differ &= ~written_bits(written[last_copy], offset);
        for (std::size_t c = 0; c < written.size() && differ != 0; ++c) {
            const unsigned bits = written_bits(written[c], offset);
            if ((differ & bits) != 0) last_copy = c;
            differ &= ~bits;
        }
        if (differ != 0) return false;
    }
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        const GcrSector& old = sectors[i];
        GcrSector again;
        if (decode_gcr_sector(after, kind, old.at, &after_scan, &again)) return false;
        if (again.copies.size() != old.copies.size()) return false;
        for (std::size_t c = 0; c < old.copies.size(); ++c) {
            if (again.copies[c].data_bit != old.copies[c].data_bit ||
                again.copies[c].track_start != old.copies[c].track_start) {
                return false;
            }
        }
        const std::uint8_t* expected = new_bytes[i] != nullptr ? new_bytes[i] : old.bytes.data();
        if (!std::equal(again.bytes.begin(), again.bytes.end(), expected)) return false;
        const auto checksum = static_cast<std::uint8_t>(
            old.stored_checksum ^ xor_of(old.bytes.data()) ^ xor_of(expected));
        if (again.stored_checksum != checksum) return false;
    }
    return true;
}

std::vector<GcrFile::Range> gcr_changed_ranges(const std::vector<std::uint8_t>& before,
                                               const std::vector<std::uint8_t>& after,
                                               std::size_t joined_gap)
{
    std::vector<GcrFile::Range> ranges;
    for (std::size_t at = next_difference(before, after, 0); at < before.size();) {
        std::size_t end = at + 1;
        while (end < before.size() && before[end] != after[end]) ++end;
        if (!ranges.empty() && at - (ranges.back().offset + ranges.back().length) < joined_gap) {
            ranges.back().length = end - ranges.back().offset;
        } else {
            ranges.push_back({at, end - at});
        }
        at = next_difference(before, after, end);
    }
    return ranges;
}
