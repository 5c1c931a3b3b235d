// D64 geometry: 256-byte sectors on tracks 1 to 40, whose sector count falls in four
// speed zones. Offsets are byte positions in an image file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t SECTOR_SIZE = 256;
constexpr int TRACK_COUNT = 40;

// Tracks 1 to 35 of a standard 1541 disk, 683 sectors: what a saved image holds.
constexpr std::uint32_t D64_IMAGE_SIZE = 174848;

// Sectors on a track, by speed zone; tracks 36 to 40 continue the innermost zone.
constexpr int sectors_per_track(int track)
{
    if (track <= 17) return 21;
    if (track <= 24) return 19;
    if (track <= 30) return 18;
    return 17;
}

constexpr std::array<std::uint32_t, TRACK_COUNT> make_track_offsets()
{
    std::array<std::uint32_t, TRACK_COUNT> offsets{};
    std::uint32_t offset = 0;
    for (int track = 1; track <= TRACK_COUNT; ++track) {
        offsets[static_cast<std::size_t>(track - 1)] = offset;
        offset += static_cast<std::uint32_t>(sectors_per_track(track) * SECTOR_SIZE);
    }
    return offsets;
}

// Byte offset of sector 0 of each track, track 1 first.
constexpr std::array<std::uint32_t, TRACK_COUNT> TRACK_OFFSETS = make_track_offsets();

static_assert(TRACK_OFFSETS[35] == D64_IMAGE_SIZE, "track 36 starts where a 35-track image ends");

// Offset of a sector; track must be 1 to 40. A sector number beyond the track's count is not
// refused: it addresses the sectors that follow, as the drive's own arithmetic would.
std::uint32_t sector_offset(std::uint8_t track, std::uint8_t sector);
