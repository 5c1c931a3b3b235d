#include "front/png.hpp"

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t WINDOW = 32768;
constexpr std::size_t MIN_MATCH = 3;
constexpr std::size_t MAX_MATCH = 258;
constexpr std::size_t HASH_BITS = 15;
constexpr std::size_t NO_POSITION = static_cast<std::size_t>(-1);
constexpr std::uint32_t ADLER_MODULUS = 65521;

// The first length of each length code 257-285, and its extra bits (RFC 1951, 3.2.5).
constexpr std::uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                           15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t DISTANCE_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                             17,   25,   33,   49,   65,   97,    129,   193,
                                             257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                             4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Bits into bytes from the least significant end, as deflate packs them.
struct BitWriter {
    std::string out;
    std::uint32_t bits = 0;
    unsigned count = 0;
};

void put_bits(BitWriter* writer, std::uint32_t value, unsigned count)
{
    writer->bits |= value << writer->count;
    writer->count += count;
    while (writer->count >= 8) {
        writer->out.push_back(static_cast<char>(writer->bits & 0xFF));
        writer->bits >>= 8;
        writer->count -= 8;
    }
}

// A Huffman code goes in from its most significant bit.
void put_code(BitWriter* writer, std::uint32_t code, unsigned length)
{
    std::uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i) reversed |= (code >> i & 1) << (length - 1 - i);
    put_bits(writer, reversed, length);
}

// The fixed literal/length code (RFC 1951, 3.2.6).
void put_symbol(BitWriter* writer, unsigned symbol)
{
    if (symbol < 144) {
        put_code(writer, 0x30 + symbol, 8);
    } else if (symbol < 256) {
        put_code(writer, 0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
        put_code(writer, symbol - 256, 7);
    } else {
        put_code(writer, 0xC0 + symbol - 280, 8);
    }
}

void put_match(BitWriter* writer, std::size_t length, std::size_t distance)
{
    unsigned code = 28;
    while (LENGTH_BASE[code] > length) --code;
    put_symbol(writer, 257 + code);
    put_bits(writer, static_cast<std::uint32_t>(length - LENGTH_BASE[code]), LENGTH_EXTRA[code]);
    unsigned distance_code = 29;
    while (DISTANCE_BASE[distance_code] > distance) --distance_code;
    put_code(writer, distance_code, 5);
    put_bits(writer, static_cast<std::uint32_t>(distance - DISTANCE_BASE[distance_code]),
             DISTANCE_EXTRA[distance_code]);
}

std::size_t hash_at(const std::vector<std::uint8_t>& data, std::size_t at)
{
    const std::uint32_t three = static_cast<std::uint32_t>(data[at]) << 16 |
                                static_cast<std::uint32_t>(data[at + 1]) << 8 | data[at + 2];
    return (three * 2654435761u) >> (32 - HASH_BITS);
}

void put_u32(std::string* out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>(value >> shift & 0xFF));
    }
}

std::array<std::uint32_t, 256> crc_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// A chunk: its length, type, data and the CRC-32 of type and data.
void put_chunk(std::string* out, const char* type, const std::string& data)
{
    static const std::array<std::uint32_t, 256> table = crc_table();
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : body) {
        crc = table[(crc ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (crc >> 8);
    }
    out->append(body);
    put_u32(out, crc ^ 0xFFFFFFFFu);
}

}  // namespace

std::string fixed_deflate(const std::vector<std::uint8_t>& data)
{
    BitWriter writer;
    writer.out = std::string("\x78\x01", 2);  // deflate, 32 KiB window, no dictionary
    put_bits(&writer, 1, 1);  // the last block
    put_bits(&writer, 1, 2);  // fixed Huffman codes
    std::vector<std::size_t> head(std::size_t{1} << HASH_BITS, NO_POSITION);
    // The candidates of each hash are chained back through the window, up to a fixed number;
    // a position's link is kept only while it is in the window, so one window of links serves.
    std::vector<std::size_t> previous(WINDOW, NO_POSITION);
    constexpr int MOST_TRIES = 32;
    std::size_t at = 0;
    const auto insert = [&](std::size_t position) {
        if (position + MIN_MATCH > data.size()) return;
        const std::size_t hash = hash_at(data, position);
        previous[position % WINDOW] = head[hash];
        head[hash] = position;
    };
    while (at < data.size()) {
        std::size_t best_length = 0;
        std::size_t best_distance = 0;
        if (at + MIN_MATCH <= data.size()) {
            std::size_t candidate = head[hash_at(data, at)];
            const std::size_t most = std::min(MAX_MATCH, data.size() - at);
            for (int tries = 0; tries < MOST_TRIES && candidate != NO_POSITION &&
                                at - candidate <= WINDOW;
                 ++tries, candidate = previous[candidate % WINDOW]) {
                std::size_t length = 0;
                while (length < most && data[candidate + length] == data[at + length]) ++length;
                if (length > best_length) {
                    best_length = length;
                    best_distance = at - candidate;
                    if (length == most) break;
                }
            }
        }
        if (best_length >= MIN_MATCH) {
            put_match(&writer, best_length, best_distance);
            for (std::size_t i = 0; i < best_length; ++i) insert(at + i);
            at += best_length;
        } else {
            put_symbol(&writer, data[at]);
            insert(at);
            ++at;
        }
    }
    put_symbol(&writer, 256);
    if (writer.count > 0) put_bits(&writer, 0, 8 - writer.count);
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : data) {
        a = (a + byte) % ADLER_MODULUS;
        b = (b + a) % ADLER_MODULUS;
    }
    put_u32(&writer.out, b << 16 | a);
    return writer.out;
}

std::string encode_png(std::size_t width, std::size_t height,
                       const std::vector<std::uint32_t>& palette,
                       const std::vector<std::uint8_t>& pixels)
{
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(&header, static_cast<std::uint32_t>(width));
    put_u32(&header, static_cast<std::uint32_t>(height));
    header.append(std::string("\x08\x03\x00\x00\x00", 5));  // 8-bit indices, no interlace
    put_chunk(&out, "IHDR", header);
    std::string colours;
    for (const std::uint32_t rgb : palette) {
        colours.push_back(static_cast<char>(rgb >> 16 & 0xFF));
        colours.push_back(static_cast<char>(rgb >> 8 & 0xFF));
        colours.push_back(static_cast<char>(rgb & 0xFF));
    }
    put_chunk(&out, "PLTE", colours);
    // Each row after filter type 0: its bytes as they are.
    std::vector<std::uint8_t> rows;
    rows.reserve(height * (width + 1));
    for (std::size_t y = 0; y < height; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * width),
                    pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * width));
    }
    put_chunk(&out, "IDAT", fixed_deflate(rows));
    put_chunk(&out, "IEND", "");
    return out;
}
