// Writes the images the web page's tests open into a folder: one of every kind of the kind
// table, named after it ("d64-40-errors.d64"), with names that every rule finds work in; a
// D64 whose directory links to a track no 1541 has; a file of no kind's size; and a D2M whose
// table names a partition of each kind (each holding such a disk) and one too short for its
// 1541 image.
//
//   namswap_web_images FOLDER
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "image/dir_entry.hpp"
#include "image/image_kind.hpp"
#include "test_image.hpp"

namespace {

constexpr std::uint8_t KOALA_MARK = 0x81;
constexpr std::uint8_t CARET = 0x5E;
constexpr std::uint8_t SEQ = 0x81;
constexpr std::uint8_t LOCKED_PRG = 0xC2;

// The Koala mark and its stand-in, the codes -nice exchanges, the letters a -from 65 -to 66
// case replaces, and a name that fills all 16 bytes.
Bytes with_entries(std::size_t size)
{
    Bytes image = formatted_image(size);
    const TrackSector first = first_directory_sector(size);
    set_entry(image, first.track, first.sector, 0, PRG, {KOALA_MARK, 'P', 'I', 'C', ' ', 'A'});
    set_entry(image, first.track, first.sector, 1, SEQ, {CARET, 0x62, 0x63, 0xC2, 0xC3, 'A', 'B'});
    set_entry(image, first.track, first.sector, 2, PRG, petscii("ABBA 1541"));
    Bytes full(NAME_LENGTH - 1, 'A');
    full.push_back(KOALA_MARK);
    set_entry(image, first.track, first.sector, 7, LOCKED_PRG, full);
    return image;
}

std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

bool write(const std::string& path, const Bytes& image)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    out.close();
    if (out.fail()) std::fprintf(stderr, "namswap_web_images: cannot write %s\n", path.c_str());
    return !out.fail();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool written = true;
    for (const ImageKind* kind = image_kinds_begin(); kind != image_kinds_end(); ++kind) {
        std::string name = lower(kind->family);
        if (kind->family == std::string("D64")) name += "-" + std::to_string(kind->track_count);
        if (kind->error_bytes) name += "-errors";
        written = write(folder + "/" + name + kind->extension, with_entries(kind->file_size)) &&
                  written;
    }
    Bytes damaged = with_entries(D64_SIZE);
    const TrackSector first = first_directory_sector(D64_SIZE);
    set_link(damaged, first.track, first.sector, 41, 0);
    written = write(folder + "/damaged.d64", damaged) && written;
    written = write(folder + "/short.d64", blank_image(1000)) && written;
    Bytes native = formatted_native(2, "NATIVE", "NP");
    set_entry(native, 1, 34, 0, PRG, {KOALA_MARK, 'N', 'A', 'T'});
    set_entry(native, 1, 34, 1, SEQ, petscii("ABBA 1541"));
    const std::vector<CmdPartition> partitions = {
        {1, 2, "GAMES", 0, 342, with_entries(D64_SIZE)},
        {2, 3, "^TOOLS", 342, 684, with_entries(D71_SIZE)},
        {3, 4, "\x81PICS", 1026, 1600, with_entries(D81_SIZE)},
        {4, 1, "NATIVE", 2626, 256, native},
        {6, 2, "SHORT", 2882, 300, {}},
    };
    written = write(folder + "/parts.d2m", cmd_fd_image(D2M_SIZE, partitions)) && written;
    return written ? 0 : 1;
}
