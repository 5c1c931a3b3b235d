// An image file and the sectors of it a command needs: the kind its size (or a container's
// signature) tells, the header and BAM sectors, the directory chain. Sectors are read as they
// are needed from a byte source (a file, or bytes in memory), through the kind's codec, and
// the rewritten ones come back as patches over the file. Nothing here writes a file, and
// failures come back as a Result of what was found; the words for the user are the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "image/entry_list.hpp"
#include "image/gcr.hpp"
#include "image/image_kind.hpp"

struct LoadedSector {
    std::size_t index = 0;  // of the sector in the file, from 0
    std::array<std::uint8_t, SECTOR_SIZE> bytes{};
    bool changed = false;  // a rule wrote into it
};

// A change of the file's bytes: length bytes at offset, viewed where the image keeps them.
struct SectorPatch {
    std::uintmax_t offset = 0;
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

// The same change holding its bytes, to be written after the image that made it is gone.
struct FilePatch {
    std::uintmax_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// Where an image's bytes are read from as they are needed: a function over a file of the
// caller's (so a build without files, the web page, links no file service), or, without one,
// the image's bytes in memory.
struct ByteSource {
    using ReadAt = Result (*)(const void* file, std::uintmax_t offset, std::uint8_t* bytes,
                              std::size_t length);
    ReadAt read_at = nullptr;
    const void* file = nullptr;
    std::uintmax_t size = 0;
    std::string path;  // for the failures
};

// A sector's place in DiskImage::sectors, or -1 for one not read.
using SectorPlace = std::int32_t;

struct DiskImage {
    const ImageKind* kind = nullptr;
    ByteSource source;                 // no read_at: the bytes are memory
    std::vector<std::uint8_t> memory;  // the whole file, for the page, tests and tools
    std::vector<LoadedSector> sectors;  // in the order read
    std::vector<SectorPlace> loaded;    // for each sector, its place in sectors or -1
    // Where the kind's first sector lies in the file (a partition's start; 0 for a whole
    // image), and how many of the kind's sectors are there: a partition may end before its
    // last track does. Sector numbers, offsets of entries and sectors_offsets stay the kind's,
    // from the partition's start; the reads and the patches are the file's.
    std::uintmax_t base = 0;
    std::size_t sector_limit = 0;
    GcrFile gcr;                        // a container's file, decoded and rewritten
    EntryFile listed;                   // an entry list's file, its directory and names
};

// The kind of the image file under path that is size bytes long and begins with head
// (head_length of its first bytes; none are needed for a size a kind has): every image's kind
// is told here (detect_image_kind). A file of no kind is unknown_size (the reason of the
// wrapper it came out of) with the size in number.
Expected<const ImageKind*> tell_image_kind(const std::string& path, std::uintmax_t size,
                                           const std::uint8_t* head, std::size_t head_length,
                                           Reason unknown_size);

// An image whose bytes are in memory (whose size or first bytes tell the kind, which must be
// one).
DiskImage memory_image(std::vector<std::uint8_t> bytes);
// The same of a kind told otherwise (a Lynx archive's, by its name).
DiskImage memory_image(std::vector<std::uint8_t> bytes, const ImageKind& kind);
// An image of the kind with no sector read yet, read from source.
DiskImage empty_image(const ImageKind& kind, ByteSource source = {});
// The same of a partition of a larger file read from source (or, with no read_at, of the
// file's bytes in memory): its sectors from byte offset on, size bytes of them there (a
// native partition's last track may be partial). Its patches are over the whole file. The
// walk refuses one too short for its header and BAM sectors (ImageReason::track_not_in_image,
// Step::walk_directory); the caller checks that offset + size lies within the file.
DiskImage partition_image(const ImageKind& kind, ByteSource source, std::uintmax_t offset,
                          std::uintmax_t size);

// length bytes at offset of the image's file, from its source or its memory: for the codecs.
Result read_image_at(const DiskImage& image, std::uintmax_t offset, std::uint8_t* bytes,
                     std::size_t length);

// Reads count sectors from the first of them through the kind's codec, unless all are read
// already. A container's are decoded, each on its own; a decoding that fails is
// Step::decode_tracks with the source's name (see decode_gcr_sector).
Result load_sectors(DiskImage* image, std::size_t first, std::size_t count);
// The bytes of a sector read before; null when it was not.
const std::uint8_t* loaded_sector(const DiskImage& image, std::size_t index);
// The bytes at offset in the image, in a sector read before, for a rule to rewrite: the
// sector is marked changed.
std::uint8_t* bytes_to_change(DiskImage* image, std::size_t offset);
// Makes the file's changes from the changed sectors, through the kind's codec: nothing to do
// for plain sectors; a container's each encoded into its data blocks, then the whole file
// checked against the one read (gcr_rewrite_is_exact). Refused: a changed sector that cannot
// be rewritten alone (ImageReason::not_rewritable), and a file that fails the check
// (ImageReason::rewrite_mismatch). Called again after more changes, it starts again from the file
// read. A container's changes less than 4 KiB apart come back as one, the bytes between them
// as they were.
Result encode_changes(DiskImage* image);
// The changes as encode_changes made them, as patches over the file.
std::vector<SectorPatch> changed_sectors(const DiskImage& image);
// The same, holding their bytes, in the file's order, changes that meet joined into one.
std::vector<FilePatch> file_patches(const DiskImage& image);
// bytes with the patches laid over them.
void apply_patches(const std::vector<FilePatch>& patches, std::vector<std::uint8_t>* bytes);
// The whole file as it now stands: for an image in memory, with the changes.
std::vector<std::uint8_t> image_bytes(const DiskImage& image);
