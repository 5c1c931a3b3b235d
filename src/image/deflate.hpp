// The deflate codec under the gzip wrapper: raw deflate data, no header or trailer, and the
// CRC-32 a gzip trailer holds. One implementation per build, all answering alike: libdeflate
// on Linux (deflate_libdeflate.cpp), zlib on Windows (deflate_zlib.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

enum class InflateStatus {
    done,       // the data ends *in_used bytes in (rounded up to a whole byte)
    damaged,    // it does not decode, or ends before its last block does
    too_large,  // it holds more bytes than out has room for (found before any damage after)
    no_memory,
};

// Inflates the deflate data at the start of in (in_size bytes, which may go on past the
// data's end) into out, which has room for out_size bytes; *out_made is what came out.
InflateStatus inflate_data(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                           std::size_t out_size, std::size_t* in_used, std::size_t* out_made);

// The most that deflate_data makes of size bytes.
std::size_t deflate_bound(std::size_t size);

// size bytes deflated into out, which has room for deflate_bound(size): the bytes made, or 0
// when out of memory (deflate data is never empty).
std::size_t deflate_data(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                         std::size_t out_size);

// The CRC-32 of a gzip trailer, crc carried on over size more bytes (0 to start).
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size);
