// gzip data made and read with zlib itself, apart from the tool's own gzip code, so that the
// tests hold that code to what zlib writes and reads.
#pragma once

#include <cstdint>
#include <string>

#define ZLIB_CONST
#include <zlib.h>

#include "test_image.hpp"

// One gzip member holding bytes, its header naming name (none when empty) and time.
inline Bytes zlib_gzip(const Bytes& bytes, const std::string& name = "", std::uint32_t time = 0,
                       int level = Z_BEST_COMPRESSION)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string stored = name;
    gz_header head{};
    head.time = time;
    head.os = 3;
    head.name = name.empty() ? Z_NULL : reinterpret_cast<Bytef*>(stored.data());
    deflateSetHeader(&z, &head);
    Bytes out(deflateBound(&z, static_cast<uLong>(bytes.size())));
    z.next_in = bytes.data();
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// What one gzip member holds; empty with ok false when zlib finds it broken or incomplete.
struct Gunzipped {
    bool ok = false;
    Bytes bytes;
    std::string name;
    std::uint32_t time = 0;
    std::size_t member_length = 0;  // the bytes of gz the member took
};

inline Gunzipped zlib_gunzip(const Bytes& gz)
{
    Gunzipped result;
    z_stream z{};
    inflateInit2(&z, 16 + MAX_WBITS);
    Bytef name[256] = {};
    gz_header head{};
    head.name = name;
    head.name_max = sizeof name - 1;
    inflateGetHeader(&z, &head);
    z.next_in = gz.data();
    z.avail_in = static_cast<uInt>(gz.size());
    Bytef chunk[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        result.bytes.insert(result.bytes.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    }
    result.ok = status == Z_STREAM_END;
    result.name = head.name == Z_NULL ? "" : reinterpret_cast<const char*>(name);
    result.time = static_cast<std::uint32_t>(head.time);
    result.member_length = gz.size() - z.avail_in;
    inflateEnd(&z);
    return result;
}
