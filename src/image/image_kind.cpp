#include "image/image_kind.hpp"

#include <cstring>

#include "image/entry_list.hpp"

namespace {

// The 1541's four speed zones; tracks 36 to 42 of extended disks continue the innermost.
constexpr std::array<SpeedZone, MAX_ZONES> D64_ZONES = {{{17, 21}, {24, 19}, {30, 18}, {42, 17}}};
// Each side of a 1571 disk has the 1541's zones.
constexpr std::array<SpeedZone, MAX_ZONES> D71_ZONES = {
    {{17, 21}, {24, 19}, {30, 18}, {35, 17}, {52, 21}, {59, 19}, {65, 18}, {70, 17}}};
constexpr std::array<SpeedZone, MAX_ZONES> D81_ZONES = {{{80, 40}}};
// The 8050's four zones; the 8250's second side repeats them from track 78.
constexpr std::array<SpeedZone, MAX_ZONES> D80_ZONES = {{{39, 29}, {53, 27}, {64, 25}, {77, 23}}};
constexpr std::array<SpeedZone, MAX_ZONES> D82_ZONES = {
    {{39, 29}, {53, 27}, {64, 25}, {77, 23}, {116, 29}, {130, 27}, {141, 25}, {154, 23}}};

// Links past track 40 are refused by the drive of a 40-track disk, but a 41- or 42-track
// disk is written by a drive that reaches them.
constexpr int D64_LINK_TRACK_LIMIT = 40;
constexpr int D64_STANDARD_TRACKS = 35;
constexpr int D64_MAX_TRACKS = 42;

constexpr TrackSector D64_HEADER = {18, 0};
constexpr TrackSector D64_FIRST_DIRECTORY = {18, 1};
constexpr std::size_t D64_DISK_NAME = 0x90;
constexpr std::size_t D64_DISK_ID = 0xA2;
constexpr std::size_t D64_DOS_TYPE = 0xA5;
// Byte 4 * t of the BAM sector counts the free sectors of track t, ahead of its bitmap.
constexpr FreeCountRun D64_FREE = {D64_HEADER, 4, 4, 1, 35, 18, false};
constexpr std::size_t SPEEDDOS_FREE = 0xC0;
// The 1541 and 1571 take a new directory sector 3 after the last, as they write files.
constexpr int D64_DIRECTORY_STEP = 3;
constexpr int D64_DIRECTORY_WRAP = 19;
constexpr std::size_t DOLPHINDOS_FREE = 0xAC;

// Sectors on a track of the kind's zones; 0 for a track it does not have.
constexpr int zone_sectors(const ImageKind& kind, int track)
{
    if (track < 1 || track > kind.track_count) return 0;
    for (std::size_t zone = 0; zone < kind.zone_count; ++zone) {
        if (track <= kind.zones[zone].last_track) return kind.zones[zone].sectors;
    }
    return 0;
}

constexpr ImageKind finish(ImageKind kind)
{
    int sectors = 0;
    for (int track = 1; track <= kind.track_count; ++track) sectors += zone_sectors(kind, track);
    kind.sector_count = sectors;
    const std::size_t bytes_per_sector = SECTOR_SIZE + (kind.error_bytes ? 1 : 0);
    kind.file_size = static_cast<std::size_t>(sectors) * bytes_per_sector;
    return kind;
}

constexpr ImageKind d64(int tracks, bool error_bytes)
{
    ImageKind kind;
    kind.family = "D64";
    kind.extension = ".d64";
    kind.track_count = tracks;
    kind.zones = D64_ZONES;
    kind.zone_count = 4;
    kind.last_link_track = tracks > D64_LINK_TRACK_LIMIT ? tracks : D64_LINK_TRACK_LIMIT;
    kind.header = D64_HEADER;
    kind.first_directory = D64_FIRST_DIRECTORY;
    kind.disk_name_offset = D64_DISK_NAME;
    kind.disk_id_offset = D64_DISK_ID;
    kind.dos_type_offset = D64_DOS_TYPE;
    kind.free_counts[0] = D64_FREE;
    kind.free_count_runs = 1;
    if (tracks > D64_STANDARD_TRACKS) {
        const int last = tracks < D64_LINK_TRACK_LIMIT ? tracks : D64_LINK_TRACK_LIMIT;
        kind.free_counts[1] = {D64_HEADER, SPEEDDOS_FREE, 4, 36, last, 0, true};
        kind.free_counts[2] = {D64_HEADER, DOLPHINDOS_FREE, 4, 36, last, 0, true};
        kind.free_count_runs = 3;
    }
    kind.directory_step = D64_DIRECTORY_STEP;
    kind.directory_wrap = D64_DIRECTORY_WRAP;
    kind.directory_wrap_less = true;
    kind.error_bytes = error_bytes;
    return finish(kind);
}

constexpr ImageKind d71(bool error_bytes)
{
    ImageKind kind;
    kind.family = "D71";
    kind.extension = ".d71";
    kind.track_count = 70;
    kind.zones = D71_ZONES;
    kind.zone_count = 8;
    kind.last_link_track = 70;
    kind.header = D64_HEADER;
    // Side two's bitmaps are on track 53, the directory track's twin.
    kind.bam_sectors[0] = {53, 0};
    kind.bam_sector_count = 1;
    kind.first_directory = D64_FIRST_DIRECTORY;
    kind.disk_name_offset = D64_DISK_NAME;
    kind.disk_id_offset = D64_DISK_ID;
    kind.dos_type_offset = D64_DOS_TYPE;
    kind.free_counts[0] = D64_FREE;
    // The 1571 keeps side two's counts in the header sector, one byte a track.
    kind.free_counts[1] = {D64_HEADER, 0xDD, 1, 36, 70, 53, false};
    kind.free_count_runs = 2;
    kind.directory_step = D64_DIRECTORY_STEP;
    kind.directory_wrap = D64_DIRECTORY_WRAP;
    kind.directory_wrap_less = true;
    kind.error_bytes = error_bytes;
    return finish(kind);
}

constexpr ImageKind d81(bool error_bytes)
{
    ImageKind kind;
    kind.family = "D81";
    kind.extension = ".d81";
    kind.track_count = 80;
    kind.zones = D81_ZONES;
    kind.zone_count = 1;
    kind.last_link_track = 80;
    kind.header = {40, 0};
    kind.bam_sectors = {{{40, 1}, {40, 2}}};
    kind.bam_sector_count = 2;
    // The 1581 formats its directory right after the two BAM sectors.
    kind.first_directory = {40, 3};
    kind.disk_name_offset = 0x04;
    kind.disk_id_offset = 0x16;
    kind.dos_type_offset = 0x19;
    // Each BAM sector covers 40 tracks in six-byte entries: the count, then the bitmap.
    kind.free_counts[0] = {{40, 1}, 0x10, 6, 1, 40, 40, false};
    kind.free_counts[1] = {{40, 2}, 0x10, 6, 41, 80, 0, false};
    kind.free_count_runs = 2;
    kind.partition_type = true;
    kind.partitions_nest = true;
    // The 1581 takes the next sector of track 40.
    kind.directory_step = 1;
    kind.directory_wrap = 40;
    kind.error_bytes = error_bytes;
    return finish(kind);
}

// The 8050 keeps its header on 39/0, linked through the BAM sectors of track 38 (every third
// sector, each covering 50 tracks in five-byte entries after a six-byte head: the count,
// then the bitmap) to the directory from 39/1. The drive's count of free blocks leaves out
// only the directory track, 39, on the 8250's second side too.
constexpr int D80_TRACKS = 77;
constexpr int D82_TRACKS = 154;
constexpr TrackSector D80_HEADER = {39, 0};
constexpr TrackSector D80_FIRST_DIRECTORY = {39, 1};
constexpr std::uint8_t D80_BAM_TRACK = 38;
constexpr int D80_BAM_INTERLEAVE = 3;
constexpr std::size_t D80_BAM_ENTRIES = 0x06;
constexpr std::size_t D80_BAM_STRIDE = 5;
constexpr int D80_BAM_TRACKS = 50;

constexpr ImageKind d80_family(int tracks, bool error_bytes)
{
    const bool two_sides = tracks == D82_TRACKS;
    ImageKind kind;
    kind.family = two_sides ? "D82" : "D80";
    kind.extension = two_sides ? ".d82" : ".d80";
    kind.track_count = tracks;
    kind.zones = two_sides ? D82_ZONES : D80_ZONES;
    kind.zone_count = two_sides ? 8 : 4;
    kind.last_link_track = tracks;
    kind.header = D80_HEADER;
    for (int first = 1; first <= tracks; first += D80_BAM_TRACKS) {
        const std::size_t i = kind.bam_sector_count;
        const auto sector = static_cast<std::uint8_t>(D80_BAM_INTERLEAVE * static_cast<int>(i));
        const TrackSector bam = {D80_BAM_TRACK, sector};
        const int end = first + D80_BAM_TRACKS - 1;
        const int last = end < tracks ? end : tracks;
        const int directory = D80_HEADER.track;
        const int skip = first <= directory && directory <= last ? directory : 0;
        kind.bam_sectors[i] = bam;
        kind.free_counts[i] = {bam, D80_BAM_ENTRIES, D80_BAM_STRIDE, first, last, skip, false};
        kind.bam_sector_count = i + 1;
        kind.free_count_runs = i + 1;
    }
    kind.bam_in_chain = true;
    kind.first_directory = D80_FIRST_DIRECTORY;
    kind.disk_name_offset = 0x06;
    kind.disk_id_offset = 0x18;
    kind.dos_type_offset = 0x1B;
    kind.error_bytes = error_bytes;
    return finish(kind);
}

// A CMD native partition (a DNP file, or a native partition of a CMD FD or HD), as Peter
// Schepers' D2M-DNP.TXT lays it out: tracks of 256 sectors; the header at 1/1 (laid out as
// a 1581's: the name at 0x04, the ID at 0x16, "1H" at 0x19) linking to the directory,
// formatted at 1/34; the BAM from 1/2, whose first 32 bytes hold the track count at byte 8
// and whose bitmaps follow, 32 bytes a track from track 1 (track 0's place being that head),
// the highest bit of a byte its first sector. CMD's DOS counts every free bit as a free
// block: no track is kept for the directory.
constexpr int NATIVE_MAX_TRACKS = 255;
constexpr int NATIVE_SECTORS = 256;
constexpr TrackSector NATIVE_HEADER = {1, 1};
constexpr TrackSector NATIVE_BAM = {1, 2};
constexpr std::size_t NATIVE_TRACK_COUNT = 8;
constexpr std::size_t NATIVE_BITMAP_STRIDE = 32;
constexpr const char* NATIVE_DOS_TYPE = "1H";

constexpr ImageKind native(int tracks)
{
    ImageKind kind;
    kind.family = "DNP";
    kind.extension = ".dnp";
    kind.track_count = tracks;
    kind.zones = {{{tracks, NATIVE_SECTORS}}};
    kind.zone_count = 1;
    kind.last_link_track = tracks;
    kind.header = NATIVE_HEADER;
    kind.bam_sectors[0] = NATIVE_BAM;
    kind.bam_sector_count = 1;
    kind.first_directory = {1, 34};
    kind.disk_name_offset = 0x04;
    kind.disk_id_offset = 0x16;
    kind.dos_type_offset = 0x19;
    kind.partition_type = true;
    kind.subdirectory_type = true;
    kind.bitmap_free = true;
    kind.bitmap_bam = {NATIVE_BAM, NATIVE_BITMAP_STRIDE, NATIVE_BITMAP_STRIDE, 1};
    kind.native = true;
    return finish(kind);
}

// A G64 holds a 1541 disk as the bit stream of each track and half-track; its header counts
// their entries after the signature and a version byte.
constexpr const char* G64_SIGNATURE = "GCR-1541";
constexpr std::size_t G64_ENTRY_COUNT = 9;
constexpr int G64_ENTRIES_PER_TRACK = 2;

constexpr ImageKind g64(int tracks)
{
    ImageKind kind = d64(tracks, false);
    kind.family = "G64";
    kind.extension = ".g64";
    kind.signature = G64_SIGNATURE;
    kind.codec = &GCR_TRACKS;
    // Its directory track is decoded a sector at a time: a new sector is not taken there.
    kind.directory_step = 0;
    kind.entry_count_offset = G64_ENTRY_COUNT;
    kind.entries_per_track = G64_ENTRIES_PER_TRACK;
    kind.file_size = 0;
    return kind;
}

// A container with an entry list is read as a standard 1541 disk whose directory holds the
// list (entry_list.cpp).
constexpr ImageKind listed(const char* family, const char* extension, const char* signature,
                           const EntryFormat* format, std::size_t minimum_size)
{
    ImageKind kind = d64(D64_STANDARD_TRACKS, false);
    kind.family = family;
    kind.extension = extension;
    kind.signature = signature;
    kind.codec = &ENTRY_LIST;
    kind.file_size = 0;
    kind.entry_format = format;
    kind.minimum_size = minimum_size;
    return kind;
}

constexpr ImageKind pc64()
{
    ImageKind kind = listed("P00", ".p00", "C64File", &PC64_FORMAT, PC64_HEADER_LENGTH);
    kind.extension_letters = "psur";
    return kind;
}

// A CMD FD image is read as a list of the partitions its system partition's table names
// (partitions.cpp): 81 logical tracks of 40 (D1M), 80 (D2M) or 160 (D4M) sectors.
constexpr int CMD_FD_TRACKS = 81;

constexpr ImageKind cmd_fd(const char* family, const char* extension, int sectors_per_track)
{
    ImageKind kind = listed(family, extension, nullptr, &CMD_PARTITION_FORMAT, 0);
    kind.cmd_sectors_per_track = sectors_per_track;
    kind.partition_type = true;
    kind.file_size = static_cast<std::size_t>(CMD_FD_TRACKS) *
                     static_cast<std::size_t>(sectors_per_track) * SECTOR_SIZE;
    return kind;
}

constexpr std::array<ImageKind, 3> PARTITIONED_KINDS = {
    cmd_fd("D1M", ".d1m", 40), cmd_fd("D2M", ".d2m", 80), cmd_fd("D4M", ".d4m", 160)};

constexpr void put(ImageKind* out, std::size_t& count, const ImageKind& kind)
{
    if (out != nullptr) out[count] = kind;
    ++count;
}

// Every kind in table order, to out unless it is null; returns how many there are. One list
// both sizes the table and fills it, so the two cannot disagree.
constexpr std::size_t list_kinds(ImageKind* out)
{
    std::size_t count = 0;
    for (const bool error_bytes : {false, true}) {
        for (int tracks = D64_STANDARD_TRACKS; tracks <= D64_MAX_TRACKS; ++tracks) {
            put(out, count, d64(tracks, error_bytes));
        }
        put(out, count, d71(error_bytes));
        put(out, count, d80_family(D80_TRACKS, error_bytes));
        put(out, count, d81(error_bytes));
        put(out, count, d80_family(D82_TRACKS, error_bytes));
    }
    return count;
}

constexpr std::size_t KIND_COUNT = list_kinds(nullptr);

constexpr std::array<ImageKind, KIND_COUNT> make_kinds()
{
    std::array<ImageKind, KIND_COUNT> kinds{};
    list_kinds(kinds.data());
    return kinds;
}

constexpr std::array<ImageKind, KIND_COUNT> IMAGE_KINDS = make_kinds();

constexpr std::size_t CONTAINER_COUNT = D64_MAX_TRACKS - D64_STANDARD_TRACKS + 1;

constexpr std::array<ImageKind, CONTAINER_COUNT> make_containers()
{
    std::array<ImageKind, CONTAINER_COUNT> kinds{};
    for (std::size_t i = 0; i < CONTAINER_COUNT; ++i) {
        kinds[i] = g64(D64_STANDARD_TRACKS + static_cast<int>(i));
    }
    return kinds;
}

constexpr std::array<ImageKind, CONTAINER_COUNT> CONTAINER_KINDS = make_containers();

// The native rows are made when first asked for, not kept in the program's data: 255 rows
// that differ only in their track count would weigh on the web page.
const std::vector<ImageKind>& native_kinds()
{
    static const std::vector<ImageKind> kinds = [] {
        std::vector<ImageKind> made;
        made.reserve(NATIVE_MAX_TRACKS);
        for (int tracks = 1; tracks <= NATIVE_MAX_TRACKS; ++tracks) made.push_back(native(tracks));
        return made;
    }();
    return kinds;
}

static_assert(native(1).file_size == 65536, "a native track holds 256 sectors");

// The PC64 row first: its signature begins as a T64's does.
// The Lynx row has no signature: only its name tells it (named_file_kind).
const std::array<ImageKind, 3> FILE_KINDS = {
    pc64(), listed("T64", ".t64", "C64", &T64_FORMAT, T64_HEADER_LENGTH),
    listed("LNX", ".lnx", nullptr, &LYNX_FORMAT, 1)};

bool begins_with(const std::uint8_t* head, std::size_t head_length, const char* signature)
{
    const std::size_t length = std::strlen(signature);
    return head_length >= length && std::memcmp(head, signature, length) == 0;
}

static_assert(IMAGE_KINDS[0].file_size == 174848, "a standard D64 holds 683 sectors");
static_assert(d80_family(D80_TRACKS, false).file_size == 533248, "a D80 holds 2083 sectors");
static_assert(d80_family(D82_TRACKS, false).file_size == 1066496, "a D82 holds 4166 sectors");

// A file's size is all that tells its kind, so no two kinds may share one.
constexpr bool sizes_tell_kinds_apart()
{
    for (std::size_t i = 0; i < KIND_COUNT; ++i) {
        for (std::size_t j = i + 1; j < KIND_COUNT; ++j) {
            if (IMAGE_KINDS[i].file_size == IMAGE_KINDS[j].file_size) return false;
        }
    }
    return true;
}
static_assert(sizes_tell_kinds_apart(), "two kinds of the same file size");

constexpr bool partitioned_sizes_are_their_own()
{
    for (const ImageKind& partitioned : PARTITIONED_KINDS) {
        for (const ImageKind& kind : IMAGE_KINDS) {
            if (kind.file_size == partitioned.file_size) return false;
        }
    }
    return true;
}
static_assert(partitioned_sizes_are_their_own(), "a CMD FD image of another kind's size");
static_assert(PARTITIONED_KINDS[0].file_size == 829440 && PARTITIONED_KINDS[1].file_size == 1658880 &&
                  PARTITIONED_KINDS[2].file_size == 3317760,
              "D1M, D2M and D4M hold 81 tracks of 40, 80 and 160 sectors");

}  // namespace

const ImageKind* find_image_kind(std::uintmax_t file_size)
{
    for (const ImageKind& kind : IMAGE_KINDS) {
        if (kind.file_size == file_size) return &kind;
    }
    for (const ImageKind& kind : PARTITIONED_KINDS) {
        if (kind.file_size == file_size) return &kind;
    }
    return nullptr;
}

std::size_t largest_image_size()
{
    std::size_t largest = 0;
    for (const ImageKind& kind : IMAGE_KINDS) {
        if (kind.file_size > largest) largest = kind.file_size;
    }
    for (const ImageKind& kind : PARTITIONED_KINDS) {
        if (kind.file_size > largest) largest = kind.file_size;
    }
    return largest;
}

const ImageKind* detect_image_kind(std::uintmax_t file_size, const std::uint8_t* head,
                                   std::size_t head_length)
{
    if (const ImageKind* kind = find_image_kind(file_size)) return kind;
    const std::vector<ImageKind>& natives = native_kinds();
    const std::size_t header_at = sector_offset(natives[0], NATIVE_HEADER);
    int native_tracks = 0;
    if (file_size % natives[0].file_size == 0 && head_length >= NATIVE_HEAD_LENGTH &&
        native_header(head + header_at, &native_tracks) &&
        natives[static_cast<std::size_t>(native_tracks - 1)].file_size == file_size) {
        return &natives[static_cast<std::size_t>(native_tracks - 1)];
    }
    for (const ImageKind& kind : FILE_KINDS) {
        if (kind.signature != nullptr && file_size >= kind.minimum_size &&
            begins_with(head, head_length, kind.signature)) {
            return &kind;
        }
    }
    // The tracks a header counts, but never fewer or more than a kind of the family has: a
    // writer may count the entries of tracks it left empty.
    const ImageKind* fewest = nullptr;
    const ImageKind* most = nullptr;
    const ImageKind* exact = nullptr;
    for (const ImageKind& kind : CONTAINER_KINDS) {
        if (!begins_with(head, head_length, kind.signature)) continue;
        if (kind.entry_count_offset >= head_length) continue;
        const int tracks = head[kind.entry_count_offset] / kind.entries_per_track;
        if (fewest == nullptr || kind.track_count < fewest->track_count) fewest = &kind;
        if (most == nullptr || kind.track_count > most->track_count) most = &kind;
        if (kind.track_count == tracks) exact = &kind;
    }
    if (exact != nullptr || fewest == nullptr) return exact;
    const int tracks = head[fewest->entry_count_offset] / fewest->entries_per_track;
    return tracks < fewest->track_count ? fewest : most;
}

std::size_t kind_head_length(std::uintmax_t file_size)
{
    const std::uintmax_t track = native_kinds()[0].file_size;
    const bool native = file_size % track == 0 && file_size / track >= 1 &&
                        file_size / track <= NATIVE_MAX_TRACKS &&
                        find_image_kind(file_size) == nullptr;
    return native ? NATIVE_HEAD_LENGTH : KIND_HEAD_LENGTH;
}

const ImageKind* native_kind(int tracks)
{
    if (tracks < 1 || tracks > NATIVE_MAX_TRACKS) return nullptr;
    return &native_kinds()[static_cast<std::size_t>(tracks - 1)];
}

bool native_header(const std::uint8_t* first_sectors, int* tracks)
{
    const ImageKind& kind = native_kinds()[0];
    const std::uint8_t* header = first_sectors;
    const std::uint8_t* bam = first_sectors + SECTOR_SIZE;
    if (std::memcmp(header + kind.dos_type_offset, NATIVE_DOS_TYPE, 2) != 0) return false;
    *tracks = bam[NATIVE_TRACK_COUNT];
    return *tracks >= 1;
}

const ImageKind* image_kinds_begin() { return IMAGE_KINDS.data(); }
const ImageKind* image_kinds_end() { return IMAGE_KINDS.data() + IMAGE_KINDS.size(); }
const ImageKind* partitioned_kinds_begin() { return PARTITIONED_KINDS.data(); }
const ImageKind* partitioned_kinds_end() { return PARTITIONED_KINDS.data() + PARTITIONED_KINDS.size(); }
const ImageKind* container_kinds_begin() { return CONTAINER_KINDS.data(); }
const ImageKind* container_kinds_end() { return CONTAINER_KINDS.data() + CONTAINER_KINDS.size(); }

const ImageKind* named_file_kind(const std::string& name, std::uintmax_t file_size)
{
    const std::string extension = file_kind_extension(name);
    for (const ImageKind& kind : FILE_KINDS) {
        if (kind.signature == nullptr && file_size >= kind.minimum_size &&
            extension == kind.extension) {
            return &kind;
        }
    }
    return nullptr;
}

const ImageKind* file_kinds_begin() { return FILE_KINDS.data(); }
const ImageKind* file_kinds_end() { return FILE_KINDS.data() + FILE_KINDS.size(); }

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string file_kind_extension(const std::string& name)
{
    for (const ImageKind& kind : FILE_KINDS) {
        if (kind.extension_letters != nullptr) {
            if (name.size() < 4) continue;
            const std::size_t at = name.size() - 4;
            const char letter = lower(name[at + 1]);
            if (name[at] == '.' && letter != '\0' &&
                std::strchr(kind.extension_letters, letter) != nullptr &&
                is_digit(name[at + 2]) && is_digit(name[at + 3])) {
                return std::string(".") + letter + name[at + 2] + name[at + 3];
            }
            continue;
        }
        const std::size_t length = std::strlen(kind.extension);
        if (name.size() < length) continue;
        std::string ending = name.substr(name.size() - length);
        for (char& c : ending) c = lower(c);
        if (ending == kind.extension) return ending;
    }
    return "";
}

namespace {

void add_to_families(const ImageKind& kind, std::vector<KindFamily>* families)
{
    // A CMD FD image's own tracks, not those of the directory its table is read into.
    const int tracks = kind.cmd_sectors_per_track != 0 ? CMD_FD_TRACKS : kind.track_count;
    KindFamily* family = nullptr;
    for (KindFamily& known : *families) {
        if (std::strcmp(known.name, kind.family) == 0) family = &known;
    }
    if (family == nullptr) {
        families->push_back({kind.family, kind.extension, tracks, tracks,
                             kind.signature != nullptr, kind.native,
                             kind.cmd_sectors_per_track != 0});
        return;
    }
    if (tracks < family->min_tracks) family->min_tracks = tracks;
    if (tracks > family->max_tracks) family->max_tracks = tracks;
}

}  // namespace

std::vector<KindFamily> kind_families()
{
    std::vector<KindFamily> families;
    for (const ImageKind& kind : IMAGE_KINDS) add_to_families(kind, &families);
    for (const ImageKind& kind : native_kinds()) add_to_families(kind, &families);
    for (const ImageKind& kind : PARTITIONED_KINDS) add_to_families(kind, &families);
    for (const ImageKind& kind : CONTAINER_KINDS) add_to_families(kind, &families);
    return families;
}

int sectors_on_track(const ImageKind& kind, int track) { return zone_sectors(kind, track); }

std::size_t sector_offset(const ImageKind& kind, TrackSector at)
{
    std::size_t sectors = 0;
    int track = 1;
    for (std::size_t zone = 0; zone < kind.zone_count && track < at.track; ++zone) {
        const int end = kind.zones[zone].last_track < at.track ? kind.zones[zone].last_track
                                                               : at.track - 1;
        if (end >= track) {
            sectors += static_cast<std::size_t>((end - track + 1) * kind.zones[zone].sectors);
            track = end + 1;
        }
    }
    return (sectors + at.sector) * SECTOR_SIZE;
}

TrackSector sector_at(const ImageKind& kind, std::size_t index)
{
    std::size_t first = 0;
    for (int track = 1; track <= kind.track_count; ++track) {
        const auto count = static_cast<std::size_t>(zone_sectors(kind, track));
        if (index < first + count) {
            return {static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(index - first)};
        }
        first += count;
    }
    return {};
}

bool sector_exists(const ImageKind& kind, TrackSector at)
{
    return at.sector < sectors_on_track(kind, at.track);
}
