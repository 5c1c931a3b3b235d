#include "image/bam.hpp"

#include <algorithm>

#include "image/dir_entry.hpp"
#include "image/geometry.hpp"

namespace {

template <std::size_t N>
void copy_field(const std::uint8_t* bam, std::size_t offset, std::array<std::uint8_t, N>* field)
{
    std::copy(bam + offset, bam + offset + N, field->begin());
}

}  // namespace

BamHeader read_bam_header(const DiskImage& image)
{
    const std::uint8_t* bam = image.bytes.get() + sector_offset(DIRECTORY_TRACK, BAM_SECTOR);
    BamHeader header;
    copy_field(bam, DISK_NAME_OFFSET, &header.disk_name);
    copy_field(bam, DISK_ID_OFFSET, &header.disk_id);
    copy_field(bam, DOS_TYPE_OFFSET, &header.dos_type);
    // The drive leaves its own track out of the count it reports.
    for (int track = 1; track <= BAM_LAST_TRACK; ++track) {
        if (track == DIRECTORY_TRACK) continue;
        header.blocks_free +=
            bam[BAM_ENTRIES_OFFSET + BAM_ENTRY_SIZE * static_cast<std::size_t>(track - 1)];
    }
    return header;
}
