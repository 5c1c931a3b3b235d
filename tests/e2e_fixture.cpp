#include "e2e_fixture.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "image/dir_entry.hpp"

const std::size_t EVERY_KIND[14] = {D64_SIZE,           D64_ERRORS_SIZE, D64_40_SIZE,
                                    D64_40_ERRORS_SIZE, D64_42_SIZE,     D64_42_ERRORS_SIZE,
                                    D71_SIZE,           D71_ERRORS_SIZE, D81_SIZE,
                                    D81_ERRORS_SIZE,    D80_SIZE,        D80_ERRORS_SIZE,
                                    D82_SIZE,           D82_ERRORS_SIZE};

int dir_sector(std::size_t size, int n)
{
    return first_directory_sector(size).sector - 1 + n;
}

int dir_track(std::size_t size) { return header_sector(size).track; }

Bytes fixture(std::size_t size)
{
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const int track = dir_track(size);
    const TrackSector header = header_sector(size);
    for (int sector : {int{header.sector}, dir_sector(size, 1), dir_sector(size, 4)}) {
        const std::size_t at = offset_in(size, track, sector);
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(at),
                  image.begin() + static_cast<std::ptrdiff_t>(at + SECTOR_SIZE), 0);
    }
    const int first = dir_sector(size, 1);
    const int second = dir_sector(size, 4);
    set_link(image, track, header.sector, track, first);
    // An 8050's header links through its BAM sectors to the directory.
    const ImageKind& kind = kind_of(size);
    if (kind.bam_in_chain) {
        TrackSector previous = header;
        for (std::size_t i = 0; i < kind.bam_sector_count; ++i) {
            const TrackSector bam = kind.bam_sectors[i];
            set_link(image, previous.track, previous.sector, bam.track, bam.sector);
            previous = bam;
        }
        set_link(image, previous.track, previous.sector, track, first);
    }
    image[offset_in(size, track, header.sector) + FILE_TYPE_OFFSET] = 'A';  // the DOS version
    set_link(image, track, first, track, second);
    set_link(image, track, second, 0, 0xFF);
    set_entry(image, track, first, 0, PRG, {CARET, 'P', 'I', 'C'});
    set_entry(image, track, first, 1, PRG, {MARK, 'K', 'O', 'A', 'L', 'A'});
    set_entry(image, track, first, 2, PRG, {0x62, 0x63, 'B', 'C'});
    set_entry(image, track, first, 3, PRG, petscii("ABBA"));
    set_entry(image, track, first, 4, 0x00, {CARET, 0x62, 'A'});
    set_entry(image, track, second, 0, 0xC1, petscii("AXE"));
    set_entry(image, track, second, 1, PRG, {0xC2, 0xC3, MARK});
    return image;
}

Bytes with_names(Bytes image, const std::vector<Name>& names)
{
    const std::size_t size = image.size();
    for (const Name& n : names) {
        const int sector = dir_sector(size, n.sector);
        const std::size_t at = offset_in(size, dir_track(size), sector) +
                               static_cast<std::size_t>(n.slot) * ENTRY_SIZE;
        set_entry(image, dir_track(size), sector, n.slot, image[at + FILE_TYPE_OFFSET], n.name);
    }
    return image;
}

Bytes fixture_with(const std::vector<Name>& names, std::size_t size)
{
    return with_names(fixture(size), names);
}

void expect_run(const ToolResult& result, const std::string& out, const std::string& err,
                int status)
{
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, status);
}
