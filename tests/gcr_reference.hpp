// The G64 decoder read a bit at a time, with a modulo for every bit: slow and plain, kept for
// the tests and the fuzz target to hold the table-driven one in src/image/gcr.cpp to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/gcr.hpp"

// What gcr_block_starts should find.
std::vector<std::size_t> reference_block_starts(const std::uint8_t* data, std::size_t bits);

// What decode_gcr_sector should decode or refuse.
Result reference_decode_gcr_sector(const std::vector<std::uint8_t>& file, const ImageKind& kind,
                                   TrackSector at, GcrSector* sector);
