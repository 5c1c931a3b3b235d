#include <libdeflate.h>

#include <mutex>

#include "image/deflate.hpp"

namespace {

// libdeflate's level for the gzip members the tool writes, chosen on 100 D64 images of the
// repository's own files (namswap_deflate_levels, run by `make bench`): level 5 is the last
// step that pays. From 4 to 5 the output shrinks 2.4% for 15% more time; from 5 to 6 0.6% for
// 17%, from 6 to 7 0.5% for 29%. At 5 the members are about 1.5% smaller than zlib's default
// level made them, in well under half its time.
constexpr int DEFLATE_LEVEL = 5;

// Compressors kept for the next image once used: at this level one holds its match finder's
// tables, some 300 KiB that would otherwise be allocated, faulted in and set up again for every
// image of a collection. As many are kept as workers have used at once, up to KEPT; they are
// never freed, the pool being reachable to the end (no destructor runs for it at exit, which
// keeps a single run's exit from faulting in more code).
constexpr std::size_t KEPT = 64;
struct CompressorPool {
    std::mutex lock;
    libdeflate_compressor* kept[KEPT] = {};
    std::size_t count = 0;
};
CompressorPool compressors;

libdeflate_compressor* take_compressor()
{
    {
        const std::lock_guard<std::mutex> held(compressors.lock);
        if (compressors.count > 0) return compressors.kept[--compressors.count];
    }
    return libdeflate_alloc_compressor(DEFLATE_LEVEL);
}

void give_back(libdeflate_compressor* compressor)
{
    {
        const std::lock_guard<std::mutex> held(compressors.lock);
        if (compressors.count < KEPT) {
            compressors.kept[compressors.count++] = compressor;
            return;
        }
    }
    libdeflate_free_compressor(compressor);
}

// Frees the decompressor however the call ends: it is small, and set up for each stream.
struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
};

}  // namespace

InflateStatus inflate_data(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                           std::size_t out_size, std::size_t* in_used, std::size_t* out_made)
{
    Decompressor decompressor;
    if (decompressor.d == nullptr) return InflateStatus::no_memory;
    switch (libdeflate_deflate_decompress_ex(decompressor.d, in, in_size, out, out_size, in_used,
                                             out_made)) {
    case LIBDEFLATE_SUCCESS:
        return InflateStatus::done;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return InflateStatus::too_large;
    default:
        return InflateStatus::damaged;
    }
}

std::size_t deflate_bound(std::size_t size)
{
    // The bound of a null compressor holds for every level.
    return libdeflate_deflate_compress_bound(nullptr, size);
}

std::size_t deflate_data(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                         std::size_t out_size)
{
    libdeflate_compressor* compressor = take_compressor();
    if (compressor == nullptr) return 0;
    const std::size_t made = libdeflate_deflate_compress(compressor, in, size, out, out_size);
    give_back(compressor);
    return made;
}

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size)
{
    return libdeflate_crc32(crc, bytes, size);
}
