#include "image/gzip.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "image/deflate.hpp"
#include "image/image_kind.hpp"
#include "image/image_reasons.hpp"

namespace {

// The member's fixed header: magic, method, flags, time (4), extra flags, system.
constexpr std::uint8_t GZIP_MAGIC[] = {0x1F, 0x8B};
constexpr std::uint8_t METHOD_DEFLATE = 8;
constexpr std::size_t FIXED_HEADER_BYTES = 10;
constexpr std::size_t TRAILER_BYTES = 8;  // CRC-32 and the size, both little-endian
// The flags of a header, and those no writer may set.
constexpr std::uint8_t FLAG_TEXT = 0x01;
constexpr std::uint8_t FLAG_HEADER_CRC = 0x02;
constexpr std::uint8_t FLAG_EXTRA = 0x04;
constexpr std::uint8_t FLAG_NAME = 0x08;
constexpr std::uint8_t FLAG_COMMENT = 0x10;
constexpr std::uint8_t FLAGS_RESERVED = 0xE0;
// The extra flags of every header the tool writes: none, whatever level the data is deflated
// at, so that the header of a file written again is the header it had.
constexpr std::uint8_t EXTRA_FLAGS_WRITTEN = 0;
constexpr std::size_t NAME_BYTES = 4096;
// The header is read a part at a time, a name or comment being of any length; the first part
// is read together with the data that follows it.
constexpr std::size_t HEADER_CHUNK = 64 * 1024;

// The compressed bytes, from a file or from memory, a part at a time.
struct GzipInput {
    const ByteSource* source = nullptr;  // null: data
    const std::uint8_t* data = nullptr;
    std::uintmax_t size = 0;
    std::string path;
};

Result read_input(const GzipInput& input, std::uintmax_t offset, std::uint8_t* bytes,
                  std::size_t length)
{
    if (length == 0) return std::nullopt;  // nothing asked of the file, nor of null data
    if (input.source != nullptr) {
        return input.source->read_at(input.source->file, offset, bytes, length);
    }
    std::memcpy(bytes, input.data + offset, length);
    return std::nullopt;
}

Failure gzip_failure(const std::string& path, Reason reason)
{
    return reason_failure(Step::read_source, path, reason);
}

// The longest deflate data of the largest image from any writer: zlib's bound for any of its
// settings, above libdeflate's and the stored form's. More than that is not read, since a
// member that needs it holds more than an image or is no member a writer makes.
std::size_t largest_deflate_data()
{
    const std::size_t size = largest_image_size();
    return size + (size + 7) / 8 + (size + 63) / 64 + 5;
}

std::size_t least(std::uintmax_t a, std::size_t b)
{
    return a < b ? static_cast<std::size_t>(a) : b;
}

// The input read part by part from an offset on; the part held is bytes, from offset base.
struct InputReader {
    const GzipInput* input = nullptr;
    std::vector<std::uint8_t> bytes;
    std::uintmax_t base = 0;
    std::size_t at = 0;  // the next byte's place in bytes
    std::uint32_t crc = 0;  // of every byte taken
};

Result read_part(InputReader* reader, std::uintmax_t offset, std::size_t length)
{
    reader->bytes.resize(least(reader->input->size - offset, length));
    reader->base = offset;
    reader->at = 0;
    return read_input(*reader->input, offset, reader->bytes.data(), reader->bytes.size());
}

// The next length bytes (none past the file's end: *taken says how many came), each into
// *out unless it is null, a byte at a time as a header is; *taken stops after a zero byte
// when until_zero.
Result take(InputReader* reader, std::size_t length, bool until_zero, std::uint8_t* out,
            std::size_t* taken)
{
    *taken = 0;
    while (*taken < length) {
        if (reader->at == reader->bytes.size()) {
            const std::uintmax_t next = reader->base + reader->bytes.size();
            if (next == reader->input->size) return std::nullopt;
            if (const Result failed = read_part(reader, next, HEADER_CHUNK)) return failed;
        }
        const std::uint8_t byte = reader->bytes[reader->at++];
        reader->crc = crc32_update(reader->crc, &byte, 1);
        if (out != nullptr) out[*taken] = byte;
        ++*taken;
        if (until_zero && byte == 0) return std::nullopt;
    }
    return std::nullopt;
}

std::uint32_t little_endian(const std::uint8_t* bytes, std::size_t length)
{
    std::uint32_t value = 0;
    for (std::size_t i = length; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

void put_little_endian(std::uint32_t value, std::size_t length, std::vector<std::uint8_t>* out)
{
    for (std::size_t i = 0; i < length; ++i) out->push_back(static_cast<std::uint8_t>(value >> 8 * i));
}

// A string field of the header (a name or comment), read up to its zero byte; the first
// NAME_BYTES of it kept in *kept unless that is null. *whole: the zero byte was found.
Result take_string(InputReader* reader, std::string* kept, bool* whole)
{
    std::uint8_t part[256];
    *whole = false;
    for (;;) {
        std::size_t taken = 0;
        if (const Result failed = take(reader, sizeof part, true, part, &taken)) return failed;
        const bool ended = taken > 0 && part[taken - 1] == 0;
        const std::size_t text = ended ? taken - 1 : taken;
        if (kept != nullptr && kept->size() < NAME_BYTES) {
            kept->append(reinterpret_cast<const char*>(part),
                         std::min(text, NAME_BYTES - kept->size()));
        }
        if (ended) {
            *whole = true;
            return std::nullopt;
        }
        if (taken < sizeof part) return std::nullopt;  // the file ended
    }
}

// The header from the start of the input; *valid false for one that is broken or cut short.
Result read_header(InputReader* reader, GzipHeader* header, bool* valid)
{
    *valid = false;
    std::uint8_t fixed[FIXED_HEADER_BYTES];
    std::size_t taken = 0;
    if (const Result failed = take(reader, sizeof fixed, false, fixed, &taken)) return failed;
    if (taken < sizeof fixed || std::memcmp(fixed, GZIP_MAGIC, sizeof GZIP_MAGIC) != 0 ||
        fixed[2] != METHOD_DEFLATE || (fixed[3] & FLAGS_RESERVED) != 0) {
        return std::nullopt;
    }
    const std::uint8_t flags = fixed[3];
    header->text = (flags & FLAG_TEXT) != 0;
    header->time = little_endian(fixed + 4, 4);
    header->os = fixed[9];
    if ((flags & FLAG_EXTRA) != 0) {
        std::uint8_t length[2];
        if (const Result failed = take(reader, sizeof length, false, length, &taken)) return failed;
        if (taken < sizeof length) return std::nullopt;
        const std::size_t extra = little_endian(length, sizeof length);
        if (const Result failed = take(reader, extra, false, nullptr, &taken)) return failed;
        if (taken < extra) return std::nullopt;
    }
    header->has_name = (flags & FLAG_NAME) != 0;
    header->name.clear();
    bool whole = true;
    if (header->has_name) {
        if (const Result failed = take_string(reader, &header->name, &whole)) return failed;
        if (!whole) return std::nullopt;
    }
    if ((flags & FLAG_COMMENT) != 0) {
        if (const Result failed = take_string(reader, nullptr, &whole)) return failed;
        if (!whole) return std::nullopt;
    }
    if ((flags & FLAG_HEADER_CRC) != 0) {
        const std::uint32_t crc = reader->crc;
        std::uint8_t check[2];
        if (const Result failed = take(reader, sizeof check, false, check, &taken)) return failed;
        if (taken < sizeof check || little_endian(check, sizeof check) != (crc & 0xFFFF)) {
            return std::nullopt;
        }
    }
    *valid = true;
    return std::nullopt;
}

// What follows a complete first member: another member, or anything else.
Result check_nothing_after(const GzipInput& input, std::uintmax_t consumed)
{
    if (consumed == input.size) return std::nullopt;
    std::uint8_t next[sizeof GZIP_MAGIC] = {};
    const bool room = input.size - consumed >= sizeof next;
    if (room) {
        if (const Result failed = read_input(input, consumed, next, sizeof next)) return failed;
    }
    const bool member = room && std::memcmp(next, GZIP_MAGIC, sizeof next) == 0;
    return gzip_failure(input.path,
                        member ? ImageReason::gzip_second_member : ImageReason::gzip_trailing_data);
}

Result gunzip(const GzipInput& input, std::vector<std::uint8_t>* bytes, GzipHeader* header)
{
    const std::size_t limit = largest_image_size();
    const std::size_t data_limit = largest_deflate_data() + TRAILER_BYTES;
    // The first part holds a header of usual length, the data after it and the trailer.
    InputReader reader;
    reader.input = &input;
    if (const Result failed = read_part(&reader, 0, HEADER_CHUNK + data_limit)) return failed;
    GzipHeader read;
    bool valid = false;
    if (const Result failed = read_header(&reader, &read, &valid)) return failed;
    if (!valid) return gzip_failure(input.path, ImageReason::gzip_damaged);

    // The data is inflated whole, at most data_limit of it read.
    const std::uintmax_t data_start = reader.base + reader.at;
    const std::size_t data_length = least(input.size - data_start, data_limit);
    if (reader.bytes.size() - reader.at < data_length) {
        if (const Result failed = read_part(&reader, data_start, data_length)) return failed;
    }
    const std::uint8_t* data = reader.bytes.data() + reader.at;
    // The size a trailer at the file's end gives is room enough in the usual case; the
    // largest image's size is tried when it is not.
    std::size_t room = limit;
    if (data_start + data_length == input.size && data_length >= TRAILER_BYTES) {
        const std::uint32_t stated = little_endian(data + data_length - 4, 4);
        if (stated > 0 && stated < limit) room = stated;
    }
    std::size_t used = 0;
    std::size_t made = 0;
    InflateStatus status = InflateStatus::too_large;
    for (;;) {
        bytes->assign(room, 0);
        status = inflate_data(data, data_length, bytes->data(), room, &used, &made);
        if (status != InflateStatus::too_large || room == limit) break;
        room = limit;
    }
    if (status == InflateStatus::no_memory) return gzip_failure(input.path, Reason::no_memory);
    if (status == InflateStatus::too_large) {
        bytes->clear();
        Failure failure = gzip_failure(input.path, ImageReason::gzip_too_large);
        failure.number = limit;
        return failure;
    }
    if (status != InflateStatus::done || data_length - used < TRAILER_BYTES) {
        return gzip_failure(input.path, ImageReason::gzip_damaged);
    }
    bytes->resize(made);
    const std::uint8_t* trailer = data + used;
    if (little_endian(trailer, 4) != crc32_update(0, bytes->data(), bytes->size()) ||
        little_endian(trailer + 4, 4) != static_cast<std::uint32_t>(bytes->size())) {
        return gzip_failure(input.path, ImageReason::gzip_damaged);
    }
    if (const Result failed = check_nothing_after(input, data_start + used + TRAILER_BYTES)) {
        return failed;
    }
    *header = read;
    return std::nullopt;
}

}  // namespace

Result gunzip_source(const ByteSource& source, std::vector<std::uint8_t>* bytes,
                     GzipHeader* header)
{
    GzipInput input;
    input.source = &source;
    input.size = source.size;
    input.path = source.path;
    return gunzip(input, bytes, header);
}

Result gunzip_memory(const std::uint8_t* data, std::size_t size, const std::string& path,
                     std::vector<std::uint8_t>* bytes, GzipHeader* header)
{
    GzipInput input;
    input.data = data;
    input.size = size;
    input.path = path;
    return gunzip(input, bytes, header);
}

Result gzip_bytes(const std::vector<std::uint8_t>& bytes, const GzipHeader& header,
                  const std::string& path, std::vector<std::uint8_t>* gzipped)
{
    gzipped->assign(GZIP_MAGIC, GZIP_MAGIC + sizeof GZIP_MAGIC);
    gzipped->push_back(METHOD_DEFLATE);
    gzipped->push_back(static_cast<std::uint8_t>((header.text ? FLAG_TEXT : 0) |
                                                 (header.has_name ? FLAG_NAME : 0)));
    put_little_endian(header.time, 4, gzipped);
    gzipped->push_back(EXTRA_FLAGS_WRITTEN);
    gzipped->push_back(static_cast<std::uint8_t>(header.os));
    if (header.has_name) {
        // Written as a C string: up to its first zero byte, which ends it.
        const char* name = header.name.c_str();
        gzipped->insert(gzipped->end(), name, name + std::strlen(name) + 1);
    }
    // Deflated into a buffer left uncleared: the bound is about the image's size and a member
    // mostly much smaller, so the pages it never reaches are never touched.
    const std::size_t bound = deflate_bound(bytes.size());
    const std::unique_ptr<std::uint8_t[]> deflated(new std::uint8_t[bound]);
    const std::size_t made = deflate_data(bytes.data(), bytes.size(), deflated.get(), bound);
    if (made == 0) return reason_failure(Step::write_destination, path, Reason::no_memory);
    gzipped->reserve(gzipped->size() + made + TRAILER_BYTES);
    gzipped->insert(gzipped->end(), deflated.get(), deflated.get() + made);
    put_little_endian(crc32_update(0, bytes.data(), bytes.size()), 4, gzipped);
    put_little_endian(static_cast<std::uint32_t>(bytes.size()), 4, gzipped);
    return std::nullopt;
}

Result unwrap_gzip(const ByteSource& file, std::vector<std::uint8_t>* bytes, std::any* state)
{
    GzipHeader header;
    if (const Result failed = gunzip_source(file, bytes, &header)) return failed;
    *state = std::move(header);
    return std::nullopt;
}

Result wrap_gzip(const std::vector<std::uint8_t>& bytes, const std::any& state,
                 const std::string& path, std::vector<std::uint8_t>* file)
{
    const auto* header = std::any_cast<GzipHeader>(&state);
    return gzip_bytes(bytes, header != nullptr ? *header : GzipHeader{}, path, file);
}
