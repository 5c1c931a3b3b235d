#define ZLIB_CONST
#include <zlib.h>

#include "image/deflate.hpp"

namespace {

// A negative window size: raw deflate data, with no zlib or gzip wrapper, in a 32 KiB window.
constexpr int RAW_WINDOW_BITS = -MAX_WBITS;
constexpr int DEFAULT_MEMORY_LEVEL = 8;

// inflateEnd however the inflate ends.
struct Inflating {
    z_stream stream{};
    bool started = false;
    ~Inflating()
    {
        if (started) inflateEnd(&stream);
    }
};

}  // namespace

InflateStatus inflate_data(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                           std::size_t out_size, std::size_t* in_used, std::size_t* out_made)
{
    Inflating inflating;
    z_stream& z = inflating.stream;
    const int started = inflateInit2(&z, RAW_WINDOW_BITS);
    if (started != Z_OK) {
        return started == Z_MEM_ERROR ? InflateStatus::no_memory : InflateStatus::damaged;
    }
    inflating.started = true;
    z.next_in = in;
    z.avail_in = static_cast<uInt>(in_size);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(out_size);
    int status = inflate(&z, Z_NO_FLUSH);
    *out_made = out_size - z.avail_out;
    if (status == Z_OK || status == Z_BUF_ERROR) {
        if (z.avail_out > 0) return InflateStatus::damaged;  // all the input taken, no end
        // out is full: one byte more, or the data's end, or damage, says which it was.
        std::uint8_t beyond = 0;
        z.next_out = &beyond;
        z.avail_out = 1;
        status = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out == 0) return InflateStatus::too_large;
        if (status != Z_STREAM_END) {
            return status == Z_MEM_ERROR ? InflateStatus::no_memory : InflateStatus::damaged;
        }
    }
    if (status == Z_MEM_ERROR) return InflateStatus::no_memory;
    if (status != Z_STREAM_END) return InflateStatus::damaged;
    *in_used = in_size - z.avail_in;
    return InflateStatus::done;
}

std::size_t deflate_bound(std::size_t size)
{
    // deflateBound's answer for the settings below, without a stream to ask.
    return size + (size >> 12) + (size >> 14) + (size >> 25) + 7;
}

std::size_t deflate_data(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                         std::size_t out_size)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, RAW_WINDOW_BITS,
                     DEFAULT_MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
        return 0;
    }
    z.next_in = in;
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(out_size);
    const int status = deflate(&z, Z_FINISH);
    const std::size_t made = out_size - z.avail_out;
    deflateEnd(&z);
    return status == Z_STREAM_END ? made : 0;
}

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size)
{
    return static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(size)));
}
