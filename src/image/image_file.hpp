// An image file as a command takes it: opened and locked, its wrapper told by its name and its
// kind by its size or signature, the image read where it lies or taken out into memory; and
// the sinks a plan's patches are written to, each saving the file in its wrapper's form
// (whatever the destination's name says).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "image/disk_image.hpp"
#include "image/image_kind.hpp"
#include "image/partitions.hpp"
#include "image/wrapper.hpp"
#include "platform/save.hpp"
#include "platform/source.hpp"

struct ImageMember;
struct ImagePartition;

struct ImageFile {
    SourceFile source;  // open and locked until the ImageFile goes
    const Wrapper* wrapper = nullptr;
    const ImageKind* kind = nullptr;
    std::vector<std::uint8_t> bytes;  // in memory (the wrapper's in_memory): the image inside
    std::any wrapping;                // what the wrapper keeps to make the file again
    // Read from standard input: the image (or its gzip data, unwrapped) is all in bytes, and
    // source holds no file. An image member of a zip archive is held the same way.
    bool standard_input = false;
    // A zip archive (the zip wrapper): the whole archive in bytes, its directory in wrapping,
    // and each member that is an image here, in the directory's order; kind is the first's.
    std::vector<ImageMember> members;
    // A CMD FD image (a kind with cmd_sectors_per_track): its directory is the partition
    // table; each used entry of the table but the system partition's, in the table's order.
    std::vector<ImagePartition> partitions;
};

// An image inside a zip archive: a .gz member's image unwrapped as a .gz file's is.
struct ImageMember {
    std::string name;       // as the archive names it
    std::size_t index = 0;  // among the archive's members
    ImageFile image;        // in memory, as an image read from standard input
    // What its plan writes, set before the archive is saved; none leaves the member's packed
    // bytes as they are.
    std::vector<FilePatch> patches;
};

// A partition of a CMD FD image: its entry, and, when it is walked (entry.kind), the image
// inside it cut out of the file into memory, as an image read from standard input. Its plan's
// patches are over that image: partition_patches puts them where the partition lies.
struct ImagePartition {
    Partition entry;
    ImageFile image;
};

// The patches of a partition's image as patches over the whole file.
std::vector<FilePatch> partition_patches(const ImagePartition& partition,
                                         const std::vector<FilePatch>& patches);

// Opens and locks the file under path (open_source), takes the image out of it where its
// wrapper keeps it in memory (the file must not have changed meanwhile), and tells its kind.
// A zip archive is read whole, and each member whose name is an image kind's (or one's with
// .gz after it) and whose bytes tell a kind becomes one of its members; the others are kept as
// they are. Failures: open_source's, the wrapper's, tell_image_kind's, read_zip's and
// unpack_zip_member's, and ImageReason::zip_no_image for an archive without an image. The ImageFile must stay where
// it is while images read from it live.
Result open_image_file(const std::string& path, ImageFile* file);

// The image on standard input, read whole: gzip data, told by its magic, is unwrapped as a
// .gz file is; anything else is the image itself. Neither may pass the largest kind's size (the
// gzip data twice that), as a gzip member's image may not. Failures: the read's, the wrapper's
// and tell_image_kind's, naming the path "-".
Result open_standard_input_image(ImageFile* file);

// Reason::changed when the file the image came from differs from what it was when opened;
// never for standard input.
Result check_image_unchanged(const ImageFile& file);

// open_image_file for an image a collection's search found in folder under name, opened with
// open_source_in: a link or anything no longer a regular file is Reason::not_regular.
Result open_image_file_in(const OpenFolder& folder, const std::string& name,
                          const std::string& path, ImageFile* file);

// The image, read as it is needed: from the source, or from the bytes taken out of it.
DiskImage readable_image(const ImageFile& file);

// Told when the caller may say what the rewrite does, before anything takes a name: for a
// plain image once its copy is made and the source found unchanged, or no copy could be made;
// for an image in memory before it is wrapped again.
using SinkHook = std::function<void()>;

// A new file beside the destination that check_destination found, complete but for its name
// (for a zip archive patches is empty: each member's own are written, the archive made again
// with write_zip):
// a plain image as a copy of the source, checked unchanged once copied, with the patches
// written over it; one in memory as its patched bytes wrapped again (they are let go once
// wrapped), the source checked once the file is made. The caller names it (commit_copy, or a
// batch's name_flushed_copy) or discards it; on failure nothing new is left. ready may be
// empty.
Result make_new_image(ImageFile* file, const std::vector<FilePatch>& patches,
                      const Destination& destination, const SinkHook& ready, NewFile* made);

// make_new_image, then the new file takes the destination's name, flushed (commit_copy).
Result save_image_file(ImageFile* file, const std::vector<FilePatch>& patches,
                       Destination* destination, const SinkHook& ready);

// The whole file with the patches, in its wrapper's form, to a stream target: one of the
// tool's own descriptors, or (descriptor -1) the device or pipe under dest. A plain image goes
// a part at a time, so memory does not grow with it.
Result stream_image_file(ImageFile* file, const std::vector<FilePatch>& patches, int descriptor,
                         const std::string& dest);
