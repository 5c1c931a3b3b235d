// Writes the fuzz targets' seed inputs into a folder, fuzz/corpus in the sources: the rule
// bytes (fuzz_input.hpp), then a D64, D71, D81, D80 or D82 image with a small directory,
// damaged in some of them, a gzip file of one, or (the "g64-" seeds, for the G64 decoder's
// target) such a D64 as GCR tracks. The images are built as the tests build theirs, so their
// geometry is the kind table's. Files of other names in the folder are left alone.
//
//   namswap_make_corpus FOLDER
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "image/dir_entry.hpp"
#include "image/gzip.hpp"
#include "test_image.hpp"

#include "fuzz_input.hpp"

namespace {

constexpr std::uint8_t KOALA_MARK = 0x81;
constexpr std::uint8_t CARET = 0x5E;  // the Koala alternative most seeds choose
constexpr std::uint8_t SEQ = 0x81;
constexpr std::uint8_t LOCKED_PRG = 0xC2;
constexpr std::uint8_t SCRATCHED = 0x00;

// Names that every rule finds work in: the Koala mark, the nice codes, letters, a scratched
// slot and a name that fills all 16 bytes.
void add_entries(Bytes& image, int track, int sector)
{
    set_entry(image, track, sector, 0, PRG, {KOALA_MARK, 'P', 'I', 'C', ' ', 'A'});
    set_entry(image, track, sector, 1, SEQ, {CARET, 0x62, 0x63, 0xC2, 0xC3, 'A', 'Z'});
    set_entry(image, track, sector, 2, SCRATCHED, petscii("GONE"));
    Bytes full(NAME_LENGTH - 1, 'A');
    full.push_back(KOALA_MARK);
    set_entry(image, track, sector, 7, LOCKED_PRG, full);
}

// A formatted image whose first directory sector links on to next (0/255 ends the chain),
// its entries laid out.
Bytes chain_start(std::size_t size, int next_track, int next_sector)
{
    Bytes image = formatted_image(size);
    const TrackSector first = first_directory_sector(size);
    set_link(image, first.track, first.sector, next_track, next_sector);
    add_entries(image, first.track, first.sector);
    return image;
}

Bytes standard() { return chain_start(D64_SIZE, 0, 0xFF); }

// The 1541 spaces a directory three sectors apart.
Bytes two_sector_chain()
{
    Bytes image = chain_start(D64_SIZE, 18, 4);
    set_link(image, 18, 4, 0, 0xFF);
    add_entries(image, 18, 4);
    return image;
}

Bytes loop()
{
    Bytes image = chain_start(D64_SIZE, 18, 4);
    set_link(image, 18, 4, 18, 1);
    add_entries(image, 18, 4);
    return image;
}

Bytes link_to_track_41() { return chain_start(D64_SIZE, 41, 0); }
Bytes link_outside_image() { return chain_start(D64_SIZE, 36, 0); }

// With error bytes; the entries on 19/11 are left by a file, out of the chain.
Bytes link_to_sector_30()
{
    Bytes image = chain_start(D64_ERRORS_SIZE, 18, 30);
    add_entries(image, 19, 11);
    return image;
}

// Directory sectors on the extra tracks, up to the last.
Bytes forty_tracks()
{
    Bytes image = chain_start(D64_40_SIZE, 36, 3);
    set_link(image, 36, 3, 40, 16);
    set_link(image, 40, 16, 0, 0xFF);
    add_entries(image, 36, 3);
    add_entries(image, 40, 16);
    return image;
}

// On through side two to its last sector, then into side two's BAM sector.
Bytes d71_side_two()
{
    Bytes image = chain_start(D71_SIZE, 53, 1);
    set_link(image, 53, 1, 70, 16);
    set_link(image, 70, 16, 53, 0);
    add_entries(image, 53, 1);
    add_entries(image, 70, 16);
    return image;
}

// Out to the last sector and back into a BAM sector.
Bytes d81()
{
    Bytes image = chain_start(D81_SIZE, 40, 39);
    set_link(image, 40, 39, 80, 39);
    set_link(image, 80, 39, 40, 1);
    add_entries(image, 40, 39);
    add_entries(image, 80, 39);
    return image;
}

// From the header through the BAM sectors of track 38, out to the last sector, back into the
// second BAM sector.
Bytes d80()
{
    Bytes image = chain_start(D80_SIZE, 77, 22);
    set_link(image, 77, 22, 38, 3);
    add_entries(image, 77, 22);
    return image;
}

// On to side two, its directory track's twin and its last sector, then back to the header.
Bytes d82()
{
    Bytes image = chain_start(D82_SIZE, 116, 1);
    set_link(image, 116, 1, 154, 22);
    set_link(image, 154, 22, 39, 0);
    add_entries(image, 116, 1);
    add_entries(image, 154, 22);
    return image;
}

// CMD FD images: a partition of each kind that fits, holding the seeds of their kinds, and a
// native partition's header (Peter Schepers' D2M-DNP.TXT layout, as the tests' builder makes
// it); the D4M's last two partitions overlap, and one lies past the image's end.
std::vector<CmdPartition> cmd_partitions(bool with_1581)
{
    std::vector<CmdPartition> partitions = {{1, 2, "ONE", 0, 342, standard()},
                                            {2, 3, "TWO", 342, 684, d71_side_two()},
                                            {3, 1, "NATIVE", 1026, 256, cmd_native_header("N", 2)}};
    if (with_1581) partitions.push_back({4, 4, "FOUR", 1282, 1600, d81()});
    return partitions;
}

Bytes d1m() { return cmd_fd_image(D1M_SIZE, cmd_partitions(false)); }
Bytes d2m() { return cmd_fd_image(D2M_SIZE, cmd_partitions(true)); }
Bytes d4m()
{
    std::vector<CmdPartition> partitions = cmd_partitions(true);
    partitions.push_back({5, 2, "OVER", 3000, 342, standard()});
    partitions.push_back({6, 2, "LAP", 3100, 342, standard()});
    partitions.push_back({7, 2, "PAST", 7000, 342, {}});
    return cmd_fd_image(D4M_SIZE, partitions);
}

// No kind's size: refused before the walk, as open_image refuses it.
Bytes short_file() { return blank_image(1000); }

// A gzip file of the standard seed, for the gzip reader: its name and time in the header.
Bytes gzipped()
{
    GzipHeader header;
    header.has_name = true;
    header.name = "standard.d64";
    header.time = 1700000000;
    header.os = 3;
    Bytes gz;
    if (gzip_bytes(standard(), header, "standard.d64.gz", &gz)) gz.clear();
    return gz;
}
// A PC64 file, its name padded with zeros as PC64 pads it, and a few bytes of data.
Bytes pc64()
{
    Bytes file = {'C', '6', '4', 'F', 'i', 'l', 'e', 0, KOALA_MARK, 'P', 'I', 'C', ' ', 'A'};
    file.resize(26, 0);
    file.insert(file.end(), 300, 0x55);
    return file;
}

// A T64 tape with the quirks real ones have: a used count of 0, an end address of 0xC3C6,
// names padded with blanks and with shifted spaces.
Bytes t64()
{
    Bytes file(64 + 2 * 32, 0);
    const char signature[] = "C64S tape file";
    std::copy(signature, signature + sizeof signature - 1, file.begin());
    file[0x20] = 0x00;
    file[0x21] = 0x01;
    file[0x22] = 2;
    std::fill(file.begin() + 0x28, file.begin() + 0x40, 0x20);
    file[0x28] = 'T';
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = 64 + 32 * i;
        file[at] = 1;
        file[at + 1] = 0x82;
        file[at + 2] = 0x01;
        file[at + 3] = 0x08;
        file[at + 4] = 0xC6;
        file[at + 5] = 0xC3;
        file[at + 8] = static_cast<std::uint8_t>(128 + 100 * i);
        std::fill(file.begin() + static_cast<std::ptrdiff_t>(at + 16),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 32), i == 0 ? 0x20 : 0xA0);
        file[at + 16] = KOALA_MARK;
        file[at + 17] = 'A';
    }
    file.resize(file.size() + 200, 0x55);
    return file;
}

// A Lynx archive by hand: a one-line BASIC program, then two entries, a name that ends at
// its carriage return and a last entry without its last block's size.
Bytes lynx()
{
    const std::string text =
        std::string("\x01\x08\x0A\x08\x0A\x00\x99\"L\"\x00\x00\x00\x0D", 14) +
        " 1  *LYNX*\r 2 \rAB\r 1\rP\r 15 \r\x81""A\xA0\xA0\r 001 \rS\r" +
        std::string(254, '\x55');
    return Bytes(text.begin(), text.end());
}

// A DNP whose subdirectories nest, one of them holding a DIR entry back to its parent.
Bytes dnp_with_loop() { return sectioned_dnp(true); }

// For the G64 decoder's target: the same disks as GCR tracks.
Bytes g64_standard() { return g64_of(standard()); }
Bytes g64_two_sector_chain() { return g64_of(two_sector_chain()); }
Bytes g64_forty_tracks() { return g64_of(forty_tracks()); }

struct Seed {
    const char* name;
    std::uint8_t rules[RULE_BYTES];
    Bytes (*image)();
};

const Seed SEEDS[] = {
    {"standard", {FLAG_TO_KOALA | FLAG_FROM_KOALA | FLAG_NICE, CARET, 0, 0}, standard},
    {"two-sector-chain", {FLAG_REPLACE, CARET, 'A', 'Z'}, two_sector_chain},
    {"loop", {FLAG_NICE | FLAG_REPLACE | FLAG_ONLY_FIRST, CARET, 'P', 'Q'}, loop},
    {"link-to-track-41", {FLAG_FROM_KOALA, CARET, 0, 0}, link_to_track_41},
    {"link-outside-image", {FLAG_TO_KOALA, '@', 0, 0}, link_outside_image},
    {"link-to-sector-30", {FLAG_TO_KOALA | FLAG_FROM_KOALA | FLAG_NICE, CARET, 0, 0},
     link_to_sector_30},
    {"forty-tracks",
     {FLAG_TO_KOALA | FLAG_FROM_KOALA | FLAG_NICE | FLAG_REPLACE | FLAG_ONLY_FIRST, CARET,
      KOALA_MARK, 'A'},
     forty_tracks},
    {"d71-side-two",
     {FLAG_TO_KOALA | FLAG_FROM_KOALA | FLAG_NICE | FLAG_REPLACE, CARET, 'A', 'B'},
     d71_side_two},
    {"d81", {FLAG_TO_KOALA | FLAG_FROM_KOALA | FLAG_NICE | FLAG_ONLY_FIRST, CARET, 0, 0}, d81},
    {"d80", {FLAG_NICE | FLAG_REPLACE, CARET, 'A', 'B'}, d80},
    {"d82", {FLAG_TO_KOALA | FLAG_FROM_KOALA | FLAG_ONLY_FIRST, CARET, 0, 0}, d82},
    {"d1m", {FLAG_NICE | FLAG_REPLACE, CARET, 'O', 'P'}, d1m},
    {"d2m", {FLAG_TO_KOALA | FLAG_FROM_KOALA | FLAG_NICE, CARET, 0, 0}, d2m},
    {"d4m", {FLAG_REPLACE | FLAG_ONLY_FIRST, CARET, 'A', 'B'}, d4m},
    {"short", {FLAG_TO_KOALA | FLAG_FROM_KOALA | FLAG_NICE, CARET, 0, 0}, short_file},
    {"gzip", {FLAG_TO_KOALA | FLAG_FROM_KOALA | FLAG_NICE, CARET, 0, 0}, gzipped},
    {"pc64", {FLAG_FROM_KOALA | FLAG_NICE | FLAG_REPLACE, CARET, 'A', 0xA0}, pc64},
    {"t64", {FLAG_FROM_KOALA | FLAG_NICE | FLAG_REPLACE, CARET, 'A', 0x20}, t64},
    {"lynx", {FLAG_FROM_KOALA | FLAG_NICE | FLAG_REPLACE, CARET, 'B', 0x0D}, lynx},
    {"g64-standard", {FLAG_TO_KOALA | FLAG_FROM_KOALA | FLAG_NICE, CARET, 0, 0}, g64_standard},
    {"g64-two-sector-chain", {FLAG_REPLACE, CARET, 'A', 'Z'}, g64_two_sector_chain},
    {"g64-forty-tracks", {FLAG_NICE | FLAG_REPLACE | FLAG_ONLY_FIRST, CARET, 'P', 'Q'},
     g64_forty_tracks},
    {"dnp-subdirectories-loop", {FLAG_NICE | FLAG_REPLACE, CARET, 'A', 'Z'}, dnp_with_loop},
    {"d81-partition", {FLAG_NICE | FLAG_REPLACE, CARET, 'A', 'Z'}, partitioned_d81},
};

bool write_seed(const std::string& folder, const Seed& seed)
{
    const Bytes image = seed.image();
    std::ofstream out(folder + "/" + seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.rules), RULE_BYTES);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    out.close();
    return !out.fail();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (const Seed& seed : SEEDS) {
        if (!write_seed(argv[1], seed)) {
            std::fprintf(stderr, "%s: cannot write %s/%s\n", argv[0], argv[1], seed.name);
            return 1;
        }
    }
    return 0;
}
