// A PNG of palette indices, written by the tool's own deflate (fixed Huffman codes, matches
// found greedily through a hash of three bytes), so that the same pixels give the same bytes
// on every system and in the web page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The zlib stream of data: one fixed-Huffman deflate block, then the Adler-32.
std::string fixed_deflate(const std::vector<std::uint8_t>& data);

// An 8-bit palette PNG: pixels holds width * height indices into palette (0xRRGGBB), row by
// row from the top.
std::string encode_png(std::size_t width, std::size_t height,
                       const std::vector<std::uint32_t>& palette,
                       const std::vector<std::uint8_t>& pixels);
