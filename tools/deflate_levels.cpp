// Deflates image files at every libdeflate level, and at zlib's default, and prints for each
// the total size and the time an image takes: what the level of the gzip members the tool
// writes was chosen by (tools/bench.sh runs it on images of real files).
//   namswap_deflate_levels IMAGE...
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;  // each level's time is the least of these
constexpr int ZLIB_ROW = -1;
constexpr int LEVELS[] = {ZLIB_ROW, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The deflate data of image at level (zlib's default for ZLIB_ROW): its size.
std::size_t deflated_size(const Bytes& image, int level, Bytes* out)
{
    if (level == ZLIB_ROW) {
        uLongf length = compressBound(static_cast<uLong>(image.size()));
        out->resize(length);
        compress2(out->data(), &length, image.data(), static_cast<uLong>(image.size()),
                  Z_DEFAULT_COMPRESSION);
        return length;
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    out->resize(libdeflate_deflate_compress_bound(compressor, image.size()));
    const std::size_t size =
        libdeflate_deflate_compress(compressor, image.data(), image.size(), out->data(), out->size());
    libdeflate_free_compressor(compressor);
    return size;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<Bytes> images;
    std::size_t total = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        images.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        total += images.back().size();
    }
    if (images.empty()) {
        std::fprintf(stderr, "usage: namswap_deflate_levels IMAGE...\n");
        return 2;
    }
    std::printf("%zu images, %zu bytes; the least time of %d rounds\n", images.size(), total,
                ROUNDS);
    std::printf("%-10s %12s %8s %12s\n", "level", "bytes", "ratio", "ms an image");
    Bytes out;
    for (const int level : LEVELS) {
        std::size_t size = 0;
        double best = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            size = 0;
            const Clock::time_point start = Clock::now();
            for (const Bytes& image : images) size += deflated_size(image, level, &out);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            best = round == 0 ? seconds : std::min(best, seconds);
        }
        char name[16];
        std::snprintf(name, sizeof name, level == ZLIB_ROW ? "zlib 6" : "%d", level);
        std::printf("%-10s %12zu %8.4f %12.3f\n", name, size,
                    static_cast<double>(size) / static_cast<double>(total),
                    best * 1000 / static_cast<double>(images.size()));
    }
    return 0;
}
