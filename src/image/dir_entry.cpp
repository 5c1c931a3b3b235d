#include "image/dir_entry.hpp"

namespace {

constexpr std::uint8_t FILE_TYPE_MASK = 0x07;
constexpr std::uint8_t CLOSED_FLAG = 0x80;
constexpr std::uint8_t LOCKED_FLAG = 0x40;
constexpr std::uint8_t PARTITION_CODE = 5;
constexpr std::uint8_t DIRECTORY_CODE = 6;

FileType file_type(const ImageKind& kind, std::uint8_t code)
{
    switch (code) {
    case 0:
        return FileType::del;
    case 1:
        return FileType::seq;
    case 2:
        return FileType::prg;
    case 3:
        return FileType::usr;
    case 4:
        return FileType::rel;
    case PARTITION_CODE:
        return kind.partition_type ? FileType::partition : FileType::unknown;
    case DIRECTORY_CODE:
        return kind.subdirectory_type ? FileType::directory : FileType::unknown;
    default:
        return FileType::unknown;
    }
}

}  // namespace

DirEntry decode_entry(const ImageKind& kind, const std::uint8_t* slot, std::size_t offset)
{
    const std::uint8_t type = slot[FILE_TYPE_OFFSET];
    DirEntry entry;
    entry.offset = offset;
    entry.type = file_type(kind, type & FILE_TYPE_MASK);
    entry.closed = (type & CLOSED_FLAG) != 0;
    entry.locked = (type & LOCKED_FLAG) != 0;
    entry.blocks =
        slot[BLOCK_COUNT_OFFSET] | static_cast<unsigned>(slot[BLOCK_COUNT_OFFSET + 1]) << 8;
    entry.start_track = slot[START_TRACK_OFFSET];
    entry.start_sector = slot[START_SECTOR_OFFSET];
    return entry;
}
