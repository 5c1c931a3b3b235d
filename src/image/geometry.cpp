#include "image/geometry.hpp"

std::uint32_t sector_offset(std::uint8_t track, std::uint8_t sector)
{
    return TRACK_OFFSETS[static_cast<std::size_t>(track - 1)] +
           static_cast<std::uint32_t>(sector) * static_cast<std::uint32_t>(SECTOR_SIZE);
}
