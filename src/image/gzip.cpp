#include "image/gzip.hpp"

#include <algorithm>
#include <cstring>

#define ZLIB_CONST
#include <zlib.h>

#include "image/image_kind.hpp"
#include "image/image_reasons.hpp"

namespace {

// The second argument of inflateInit2 and deflateInit2 that selects a gzip wrapper (and no
// other) around a 32 KiB window.
constexpr int GZIP_WINDOW_BITS = 16 + MAX_WBITS;
constexpr int DEFAULT_MEMORY_LEVEL = 8;
constexpr std::size_t NAME_BYTES = 4096;
constexpr std::size_t INPUT_CHUNK = 64 * 1024;
constexpr std::size_t OUTPUT_CHUNK = 64 * 1024;
constexpr std::uint8_t GZIP_MAGIC[] = {0x1F, 0x8B};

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
    if (input.source != nullptr) {
        return input.source->read_at(input.source->file, offset, bytes, length);
    }
    std::memcpy(bytes, input.data + offset, length);
    return std::nullopt;
}

// inflateEnd however the inflate ends.
struct Inflating {
    z_stream stream{};
    bool started = false;
    ~Inflating()
    {
        if (started) inflateEnd(&stream);
    }
};

Failure gzip_failure(const std::string& path, Reason reason)
{
    return reason_failure(Step::read_source, path, reason);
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
    Inflating inflating;
    z_stream& z = inflating.stream;
    const int started = inflateInit2(&z, GZIP_WINDOW_BITS);
    if (started != Z_OK) {
        return gzip_failure(input.path,
                            started == Z_MEM_ERROR ? Reason::no_memory : ImageReason::gzip_damaged);
    }
    inflating.started = true;
    std::vector<Bytef> name(NAME_BYTES, 0);
    gz_header head{};
    head.name = name.data();
    head.name_max = static_cast<uInt>(name.size());
    inflateGetHeader(&z, &head);

    // Inflated a part at a time, and refused as soon as more than the limit has come out, so
    // that memory never holds much more than the largest image.
    bytes->clear();
    std::vector<std::uint8_t> in(INPUT_CHUNK);
    std::vector<std::uint8_t> out(OUTPUT_CHUNK);
    std::uintmax_t read = 0;
    for (;;) {
        if (z.avail_in == 0 && read < input.size) {
            const std::size_t length = input.size - read < INPUT_CHUNK
                                           ? static_cast<std::size_t>(input.size - read)
                                           : INPUT_CHUNK;
            if (const Result failed = read_input(input, read, in.data(), length)) return failed;
            read += length;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(length);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR) return gzip_failure(input.path, Reason::no_memory);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            return gzip_failure(input.path, ImageReason::gzip_damaged);
        }
        const std::size_t produced = out.size() - z.avail_out;
        if (bytes->size() + produced > limit) {
            Failure failure = gzip_failure(input.path, ImageReason::gzip_too_large);
            failure.number = limit;
            return failure;
        }
        bytes->insert(bytes->end(), out.data(), out.data() + produced);
        if (status == Z_STREAM_END) break;
        // Room for output was left, so all the input there was has been taken: more is
        // wanted than the file holds. (With input left, no progress would be zlib's fault.)
        if (z.avail_out > 0 && (z.avail_in == 0 ? read == input.size : status == Z_BUF_ERROR)) {
            return gzip_failure(input.path, ImageReason::gzip_damaged);
        }
    }
    if (const Result failed = check_nothing_after(input, read - z.avail_in)) return failed;

    header->has_name = head.name != Z_NULL;
    // A name of NAME_BYTES or more is kept as zlib cut it, without its end.
    const auto name_end = std::find(name.begin(), name.end(), Bytef{0});
    header->name = header->has_name ? std::string(name.begin(), name_end) : std::string();
    header->time = static_cast<std::uint32_t>(head.time);
    header->os = head.os;
    header->text = head.text != 0;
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
    const Failure no_memory = reason_failure(Step::write_destination, path, Reason::no_memory);
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, GZIP_WINDOW_BITS,
                     DEFAULT_MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
        return no_memory;
    }
    std::string name = header.name;  // deflate reads it as a C string until the member ends
    gz_header head{};
    head.text = header.text ? 1 : 0;
    head.time = header.time;
    head.os = header.os;
    head.name = header.has_name ? reinterpret_cast<Bytef*>(name.data()) : Z_NULL;
    deflateSetHeader(&z, &head);
    // Room for the worst case, header included, so that one call deflates it all.
    gzipped->assign(deflateBound(&z, static_cast<uLong>(bytes.size())), 0);
    z.next_in = bytes.data();
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = gzipped->data();
    z.avail_out = static_cast<uInt>(gzipped->size());
    const int status = deflate(&z, Z_FINISH);
    const std::size_t produced = gzipped->size() - z.avail_out;
    deflateEnd(&z);
    if (status != Z_STREAM_END) return no_memory;
    gzipped->resize(produced);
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
