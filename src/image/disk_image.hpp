// An image file and the sectors of it a command needs: the kind its size (or a container's
// signature) tells, the header and BAM sectors, the directory chain. Sectors are read as they
// are needed, from the source, from the new file a run makes, or from bytes in memory, and the
// rewritten ones are written back. A container (G64) is read whole, only the sectors asked for
// are decoded, and only their changed data blocks are encoded again. Failures come back as a
// Result of what was found; the words for the user are the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/gcr.hpp"
#include "image/image_kind.hpp"
#include "base/failure.hpp"
#include "platform/save.hpp"
#include "platform/source.hpp"

struct LoadedSector {
    std::size_t index = 0;  // of the sector in the file, from 0
    std::array<std::uint8_t, SECTOR_SIZE> bytes{};
    bool changed = false;  // a rule wrote into it
};

// A change of a sector's bytes to make in the file: length bytes at offset.
struct SectorPatch {
    std::uintmax_t offset = 0;
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

struct DiskImage;

// How the sectors of an image kept in a file are read and written back, set by source_image
// and copy_image (image_file.cpp): an image whose bytes are in memory needs no file service,
// so a build without files (the web page) links none.
using ReadFileAt = Result (*)(const DiskImage& image, std::uintmax_t offset, std::uint8_t* bytes,
                              std::size_t length);
using WriteFileAt = Result (*)(const DiskImage& image, std::uintmax_t offset,
                               const std::uint8_t* bytes, std::size_t length);

struct DiskImage {
    const ImageKind* kind = nullptr;
    // Where the sectors are: one of these.
    const SourceFile* source = nullptr;
    const NewFile* copy = nullptr;
    const Destination* destination = nullptr;  // the copy's
    std::vector<std::uint8_t> memory;          // the whole file, for tests, tools and the page
    ReadFileAt read_file = nullptr;             // null for memory
    WriteFileAt write_file = nullptr;           // null for memory and for the source itself
    std::vector<LoadedSector> sectors;          // in the order read
    std::vector<std::int16_t> loaded;           // for each sector, its place in sectors or -1
    GcrFile gcr;                                // a container's file, decoded and rewritten
};

// The kind of the image file under path that is size bytes long and begins with head
// (head_length of its first bytes; none are needed for a size a kind has), held as it is or
// inside a gzip file: every image's kind is told here (detect_image_kind).
// Reason::unknown_size (gzip_unknown_size), with the size in number, for a file of no kind.
Result tell_image_kind(const std::string& path, std::uintmax_t size, const std::uint8_t* head,
                       std::size_t head_length, bool gzipped, const ImageKind** kind);

// Opens and locks the source (see open_source) and tells its kind (tell_image_kind).
Result open_image(const std::string& path, SourceFile* source, const ImageKind** kind);

// An image whose sectors are read from the source, from a run's copy of it (both in
// image_file.cpp), or from bytes in memory (whose size or first bytes tell the kind, which
// must be one).
DiskImage source_image(const SourceFile& source, const ImageKind& kind);
DiskImage copy_image(const NewFile& copy, const Destination& destination, const ImageKind& kind);
DiskImage memory_image(std::vector<std::uint8_t> bytes);

// An image of the kind with no sector read yet, nor a place to read them from.
DiskImage empty_image(const ImageKind& kind);

// Reads count sectors from the first of them, in one read, unless all are read already. A
// container's sectors are decoded, each on its own; a decoding that fails is Step::decode_tracks
// with the source's name (see decode_gcr_sector).
Result load_sectors(DiskImage* image, std::size_t first, std::size_t count);

// The bytes of a sector read before; null when it was not.
const std::uint8_t* loaded_sector(const DiskImage& image, std::size_t index);

// The bytes at offset in the image, in a sector read before, for a rule to rewrite: the
// sector is marked changed.
std::uint8_t* bytes_to_change(DiskImage* image, std::size_t offset);

// Makes the changes of a container's file from its changed sectors: each encoded into its
// data blocks, then the whole file checked against the one read (gcr_rewrite_is_exact).
// Refused: a changed sector that cannot be rewritten alone (Reason::not_rewritable), and a
// file that fails the check (Reason::rewrite_mismatch). Nothing to do for the other kinds.
// Called again after more changes, it starts again from the file read.
Result encode_changes(DiskImage* image);

// The sectors a rule wrote into, as patches over the file; for a container, the changed bytes
// of its tracks as encode_changes made them.
std::vector<SectorPatch> changed_sectors(const DiskImage& image);

// Writes the changed sectors where the image is kept (a copy, or the bytes in memory); a
// container's are encoded first.
Result write_changes(DiskImage* image);

// Writes the whole source with the changed sectors of its image laid over it (a container's
// as encode_changes made them), a part at a time, to one of the tool's own descriptors, or
// (descriptor -1) to the device or pipe under dest; memory does not grow with the image. A
// container's changes must have been encoded (encode_changes), else Reason::rewrite_mismatch and
// nothing is written.
Result stream_image(const SourceFile& source, const DiskImage& image, int descriptor,
                    const std::string& dest);

// The whole file as it now stands: for an image in memory, with the changes.
std::vector<std::uint8_t> image_bytes(const DiskImage& image);
