// The gzip reader as it was on zlib alone, which inflated a file 64 KiB at a time: the
// reference the tool's reader is held to, reason for reason, on damaged files.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#define ZLIB_CONST
#include <zlib.h>

#include "base/failure.hpp"
#include "image/gzip.hpp"
#include "image/image_kind.hpp"
#include "image/image_reasons.hpp"

inline Result zlib_reference_gunzip(const std::vector<std::uint8_t>& file, const std::string& path,
                                    std::vector<std::uint8_t>* bytes, GzipHeader* header)
{
    constexpr std::size_t NAME_BYTES = 4096;
    constexpr std::size_t CHUNK = 64 * 1024;
    const std::size_t limit = largest_image_size();
    const auto failure = [&](Reason reason) {
        return reason_failure(Step::read_source, path, reason);
    };
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return failure(Reason::no_memory);
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    std::vector<Bytef> name(NAME_BYTES, 0);
    gz_header head{};
    head.name = name.data();
    head.name_max = static_cast<uInt>(name.size());
    inflateGetHeader(&z, &head);
    bytes->clear();
    std::vector<std::uint8_t> out(CHUNK);
    std::size_t read = 0;
    for (;;) {
        if (z.avail_in == 0 && read < file.size()) {
            const std::size_t length = std::min(file.size() - read, CHUNK);
            z.next_in = file.data() + read;
            z.avail_in = static_cast<uInt>(length);
            read += length;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR) return failure(Reason::no_memory);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            return failure(ImageReason::gzip_damaged);
        }
        const std::size_t produced = out.size() - z.avail_out;
        if (bytes->size() + produced > limit) {
            Failure too_large = failure(ImageReason::gzip_too_large);
            too_large.number = limit;
            return too_large;
        }
        bytes->insert(bytes->end(), out.data(), out.data() + produced);
        if (status == Z_STREAM_END) break;
        if (z.avail_out > 0 && (z.avail_in == 0 ? read == file.size() : status == Z_BUF_ERROR)) {
            return failure(ImageReason::gzip_damaged);
        }
    }
    const std::size_t consumed = read - z.avail_in;
    if (consumed != file.size()) {
        const bool member = file.size() - consumed >= 2 && file[consumed] == 0x1F &&
                            file[consumed + 1] == 0x8B;
        return failure(member ? ImageReason::gzip_second_member
                              : ImageReason::gzip_trailing_data);
    }
    header->has_name = head.name != Z_NULL;
    const auto name_end = std::find(name.begin(), name.end(), Bytef{0});
    header->name = header->has_name ? std::string(name.begin(), name_end) : std::string();
    header->time = static_cast<std::uint32_t>(head.time);
    header->os = head.os;
    header->text = head.text != 0;
    return std::nullopt;
}
