// gzip files that hold one image file: inflated into memory with the header's name and time
// kept, and the bytes deflated back under that header. The header and trailer are read and
// written here, the deflate data by the codec of deflate.hpp. Inflating stops past the largest
// image size, so a small file that unpacks to gigabytes costs no more than an image.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "image/disk_image.hpp"

// What a gzip header says of the file it holds. Extra fields and comments are not kept.
struct GzipHeader {
    bool has_name = false;
    std::string name;        // the original file name as stored, raw bytes (cut at 4 KiB)
    std::uint32_t time = 0;  // modification time, seconds since 1970; 0 when none is stored
    int os = 255;            // the system that wrote it (3 Unix, 0 FAT, ...); 255 unknown
    bool text = false;       // the writer's guess that the data is text
};

// Inflates a gzip file of exactly one member into bytes. Of the file no more is read than its
// header and the longest deflate data of the largest image with its trailer.
// Failures (Step::read_source, on the file's path): ImageReason::gzip_damaged for data that is no
// gzip, is cut short or fails its check; gzip_second_member and gzip_trailing_data for
// anything after the first member; gzip_too_large (number: the largest image size) once more
// than that comes out; no_memory; and the source's read failures. The image's kind is not
// told here.
Result gunzip_source(const ByteSource& source, std::vector<std::uint8_t>* bytes,
                     GzipHeader* header);

// The same for gzip data in memory, as if read from a file under path.
Result gunzip_memory(const std::uint8_t* data, std::size_t size, const std::string& path,
                     std::vector<std::uint8_t>* bytes, GzipHeader* header);

// bytes as one gzip member under header. Reason::no_memory (Step::write_destination, on path)
// is the only failure.
Result gzip_bytes(const std::vector<std::uint8_t>& bytes, const GzipHeader& header,
                  const std::string& path, std::vector<std::uint8_t>* gzipped);

// The gzip row of the wrapper table: the image inflated from the file with gunzip_source, its
// header kept in state; and the image deflated again under that header with gzip_bytes.
Result unwrap_gzip(const ByteSource& file, std::vector<std::uint8_t>* bytes, std::any* state);
Result wrap_gzip(const std::vector<std::uint8_t>& bytes, const std::any& state,
                 const std::string& path, std::vector<std::uint8_t>* file);
