#include <libdeflate.h>

#include "image/deflate.hpp"

namespace {

// libdeflate's level for the gzip members the tool writes, chosen on 100 D64 images of the
// repository's own files (namswap_deflate_levels, run by `make bench`): level 5 is the last
// step that pays. From 4 to 5 the output shrinks 2.4% for 15% more time; from 5 to 6 0.6% for
// 17%, from 6 to 7 0.5% for 29%. At 5 the members are about 1.5% smaller than zlib's default
// level made them, in well under half its time.
constexpr int DEFLATE_LEVEL = 5;

// One compressor and one decompressor a thread, made when first needed and freed when the
// thread ends. A compressor at this level holds its match finder's tables, some 300 KiB that
// would otherwise be allocated, faulted in and set up again for every image of a collection.
struct Compressor {
    libdeflate_compressor* c = libdeflate_alloc_compressor(DEFLATE_LEVEL);
    ~Compressor() { libdeflate_free_compressor(c); }
};
struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
};

libdeflate_compressor* thread_compressor()
{
    thread_local Compressor compressor;
    if (compressor.c == nullptr) compressor.c = libdeflate_alloc_compressor(DEFLATE_LEVEL);
    return compressor.c;
}

libdeflate_decompressor* thread_decompressor()
{
    thread_local Decompressor decompressor;
    if (decompressor.d == nullptr) decompressor.d = libdeflate_alloc_decompressor();
    return decompressor.d;
}

}  // namespace

InflateStatus inflate_data(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                           std::size_t out_size, std::size_t* in_used, std::size_t* out_made)
{
    libdeflate_decompressor* decompressor = thread_decompressor();
    if (decompressor == nullptr) return InflateStatus::no_memory;
    switch (libdeflate_deflate_decompress_ex(decompressor, in, in_size, out, out_size, in_used,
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
    libdeflate_compressor* compressor = thread_compressor();
    if (compressor == nullptr) return 0;
    return libdeflate_deflate_compress(compressor, in, size, out, out_size);
}

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size)
{
    return libdeflate_crc32(crc, bytes, size);
}
