#include "image/image_file.hpp"

#include <algorithm>
#include <cstring>

#include "image/gzip.hpp"
#include "image/image_reasons.hpp"
#include "image/zip.hpp"
#include "platform/save.hpp"
#include "platform/source.hpp"
#include "platform/stream.hpp"

namespace {

// How a message names standard input, as the command line does.
const char* const STANDARD_STREAM = "-";

Result read_source_bytes(const void* file, std::uintmax_t offset, std::uint8_t* bytes,
                         std::size_t length)
{
    return read_source_at(*static_cast<const SourceFile*>(file), offset, bytes, length);
}

Result read_memory_bytes(const void* file, std::uintmax_t offset, std::uint8_t* bytes,
                         std::size_t length)
{
    const auto& memory = *static_cast<const std::vector<std::uint8_t>*>(file);
    std::memcpy(bytes, memory.data() + offset, length);
    return std::nullopt;
}

ByteSource source_bytes(const SourceFile& source)
{
    return {read_source_bytes, &source, source.size, source.path};
}

// Only a file of no kind's size is looked into, for a container's signature.
Result tell_plain_kind(const std::string& path, ImageFile* file)
{
    std::uint8_t head[NATIVE_HEAD_LENGTH] = {};
    std::size_t head_length = 0;
    const std::uintmax_t size = file->source.size;
    if (find_image_kind(size) == nullptr) {
        const std::size_t wanted = kind_head_length(size);
        head_length = size < wanted ? static_cast<std::size_t>(size) : wanted;
        if (const Result failed = read_source_at(file->source, 0, head, head_length)) {
            return failed;
        }
    }
    const Expected<const ImageKind*> kind =
        tell_image_kind(path, size, head, head_length, file->wrapper->unknown_size);
    if (!kind.ok()) return kind.failure();
    file->kind = *kind;
    return std::nullopt;
}

Result tell_unwrapped_kind(const std::string& path, ImageFile* file)
{
    const std::size_t head_length =
        std::min(file->bytes.size(), kind_head_length(file->bytes.size()));
    const Expected<const ImageKind*> kind = tell_image_kind(
        path, file->bytes.size(), file->bytes.data(), head_length, file->wrapper->unknown_size);
    if (!kind.ok()) return kind.failure();
    file->kind = *kind;
    return std::nullopt;
}

// A plain image: the source's bytes with the patches laid over them, a part at a time.
Result stream_patched_source(const SourceFile& source, const std::vector<FilePatch>& patches,
                             const StreamTarget& target)
{
    constexpr std::size_t CHUNK = 64 * 1024;
    std::vector<std::uint8_t> buffer(CHUNK);
    for (std::uintmax_t done = 0; done < source.size;) {
        const std::size_t length =
            source.size - done < CHUNK ? static_cast<std::size_t>(source.size - done) : CHUNK;
        if (const Result failed = read_source_at(source, done, buffer.data(), length)) {
            return failed;
        }
        // A sector's patch lies within one part; a container's may run on into the next.
        for (const FilePatch& patch : patches) {
            const std::uintmax_t end = patch.offset + patch.bytes.size();
            const std::uintmax_t from = std::max<std::uintmax_t>(patch.offset, done);
            const std::uintmax_t to = std::min<std::uintmax_t>(end, done + length);
            if (from >= to) continue;
            std::memcpy(buffer.data() + (from - done), patch.bytes.data() + (from - patch.offset),
                        static_cast<std::size_t>(to - from));
        }
        if (const Result failed = write_stream(target, buffer.data(), length)) return failed;
        done += length;
    }
    return std::nullopt;
}

// The image taken out of the file, patched and wrapped again; its bytes are let go.
Result wrapped_again(ImageFile* file, const std::vector<FilePatch>& patches,
                     const std::string& dest, std::vector<std::uint8_t>* wrapped)
{
    apply_patches(patches, &file->bytes);
    Result failed;
    if (file->wrapper->in_memory) {
        failed = file->wrapper->wrap(file->bytes, file->wrapping, dest, wrapped);
    } else {
        *wrapped = file->bytes;  // a plain image from standard input is its own file
    }
    // Only the image's identity is held from here until it is named.
    std::vector<std::uint8_t>().swap(file->bytes);
    return failed;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_in(const std::string& name, const std::string& suffix)
{
    if (name.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (lower(name[name.size() - suffix.size() + i]) != suffix[i]) return false;
    }
    return true;
}

// Whether a member's name is an image kind's, or a gzipped one's (*gzipped).
bool image_member_name(const std::string& name, bool* gzipped)
{
    const Wrapper& gzip = wrapper_for_name(".gz");
    *gzipped = ends_in(name, gzip.suffix);
    const std::string image = *gzipped ? unwrapped_name(name, gzip) : name;
    for (const KindFamily& family : kind_families()) {
        if (image.size() > std::strlen(family.extension) && ends_in(image, family.extension)) {
            return true;
        }
    }
    return false;
}

// The member unpacked, and a .gz member's image taken out of it; empty bytes when its bytes
// tell no kind, which leaves it as it is.
Result take_member(const std::string& path, const ZipArchive& archive, std::size_t index,
                   bool gzipped, const std::vector<std::uint8_t>& zip, ImageFile* image)
{
    const std::size_t largest = largest_image_size();
    const std::string shown = path + ":" + archive.members[index].name;
    std::vector<std::uint8_t> unpacked;
    // A .gz member may hold its image stored: its gzip data is then a little longer.
    if (Result failed = unpack_zip_member(zip.data(), archive.members[index],
                                          gzipped ? 2 * largest : largest, path, &unpacked)) {
        if (failed->reason == ImageReason::zip_too_large) failed->number = largest;
        return failed;
    }
    image->standard_input = true;
    image->wrapper = &plain_wrapper();
    if (gzipped) {
        image->wrapper = &wrapper_for_name(".gz");
        GzipHeader header;
        if (const Result failed = gunzip_memory(unpacked.data(), unpacked.size(), shown,
                                                &image->bytes, &header)) {
            return failed;
        }
        image->wrapping = header;
    } else {
        image->bytes = std::move(unpacked);
    }
    const std::size_t head_length =
        std::min(image->bytes.size(), kind_head_length(image->bytes.size()));
    image->kind = detect_image_kind(image->bytes.size(), image->bytes.data(), head_length);
    if (image->kind == nullptr) image->bytes.clear();
    return std::nullopt;
}

// A zip archive read whole, its directory kept and its images taken out of it.
Result take_archive(const std::string& path, ImageFile* file)
{
    if (const Result failed =
            file->wrapper->unwrap(source_bytes(file->source), &file->bytes, &file->wrapping)) {
        return failed;
    }
    if (const Result failed = check_source_unchanged(file->source)) return failed;
    const ZipArchive& archive = std::any_cast<const ZipWrapping&>(file->wrapping).archive;
    for (std::size_t i = 0; i < archive.members.size(); ++i) {
        const ZipMember& member = archive.members[i];
        bool gzipped = false;
        if (!image_member_name(member.name, &gzipped) || !zip_member_unpackable(member)) continue;
        ImageMember image;
        if (const Result failed =
                take_member(path, archive, i, gzipped, file->bytes, &image.image)) {
            return failed;
        }
        if (image.image.kind == nullptr) continue;
        image.name = member.name;
        image.index = i;
        file->members.push_back(std::move(image));
    }
    if (file->members.empty()) {
        return reason_failure(Step::read_source, path, ImageReason::zip_no_image);
    }
    file->kind = file->members.front().image.kind;
    return std::nullopt;
}

// The archive made again from the members' patched images.
Result archive_again(ImageFile* file, const std::string& dest, std::vector<std::uint8_t>* made)
{
    ZipWrapping& wrapping = std::any_cast<ZipWrapping&>(file->wrapping);
    wrapping.changes.clear();
    for (ImageMember& member : file->members) {
        if (member.patches.empty()) continue;
        ZipChange change;
        change.member = member.index;
        if (const Result failed =
                wrapped_again(&member.image, member.patches, dest, &change.bytes)) {
            return failed;
        }
        wrapping.changes.push_back(std::move(change));
    }
    const Result failed = file->wrapper->wrap(file->bytes, file->wrapping, dest, made);
    std::vector<std::uint8_t>().swap(file->bytes);
    return failed;
}

// The file made anew in memory around its patched image or images.
Result made_again(ImageFile* file, const std::vector<FilePatch>& patches, const std::string& dest,
                  std::vector<std::uint8_t>* made)
{
    if (!file->members.empty()) return archive_again(file, dest, made);
    return wrapped_again(file, patches, dest, made);
}

// A CMD FD image's partitions read from its table, each walked one cut out of the file.
Result take_partitions(ImageFile* file)
{
    if (file->kind == nullptr || file->kind->cmd_sectors_per_track == 0) return std::nullopt;
    const bool in_memory = file->standard_input || file->wrapper->in_memory;
    const ByteSource source = in_memory
                                  ? ByteSource{read_memory_bytes, &file->bytes, file->bytes.size(), ""}
                                  : source_bytes(file->source);
    std::vector<CutPartition> cut;
    if (const Result failed = cut_partitions(*file->kind, source, &cut)) return failed;
    for (CutPartition& entry : cut) {
        ImagePartition partition;
        partition.entry = entry.entry;
        if (entry.entry.kind != nullptr) {
            partition.image.standard_input = true;
            partition.image.wrapper = &plain_wrapper();
            partition.image.kind = entry.entry.kind;
            partition.image.bytes = std::move(entry.image);
        }
        file->partitions.push_back(std::move(partition));
    }
    return std::nullopt;
}

// The image of a source just opened: taken out of it where its wrapper says so, its kind told.
Result take_image(const std::string& path, ImageFile* file)
{
    if (file->wrapper == &zip_wrapper()) return take_archive(path, file);
    if (!file->wrapper->in_memory) {
        if (const Result failed = tell_plain_kind(path, file)) return failed;
        return take_partitions(file);
    }
    if (const Result failed =
            file->wrapper->unwrap(source_bytes(file->source), &file->bytes, &file->wrapping)) {
        return failed;
    }
    if (const Result failed = check_source_unchanged(file->source)) return failed;
    if (const Result failed = tell_unwrapped_kind(path, file)) return failed;
    return take_partitions(file);
}

}  // namespace

Result open_image_file(const std::string& path, ImageFile* file)
{
    file->wrapper = &wrapper_for_name(path);
    if (const Result failed = open_source(path, &file->source)) return failed;
    return take_image(path, file);
}

Result open_image_file_in(const OpenFolder& folder, const std::string& name,
                          const std::string& path, ImageFile* file)
{
    file->wrapper = &wrapper_for_name(path);
    if (const Result failed = open_source_in(folder, name, path, &file->source)) return failed;
    return take_image(path, file);
}

Result open_standard_input_image(ImageFile* file)
{
    const std::size_t largest = largest_image_size();
    std::vector<std::uint8_t> raw;
    // One byte past the cap, so that what passes it is told.
    if (const Result failed = read_standard_input(&raw, 2 * largest + 1)) return failed;
    file->standard_input = true;
    file->wrapper = &wrapper_for_head(raw.data(), raw.size());
    if (file->wrapper->in_memory) {
        const ByteSource source{read_memory_bytes, &raw, raw.size(), STANDARD_STREAM};
        if (const Result failed = file->wrapper->unwrap(source, &file->bytes, &file->wrapping)) {
            return failed;
        }
    } else {
        if (raw.size() > largest) raw.resize(largest + 1);
        file->bytes = std::move(raw);
    }
    if (const Result failed = tell_unwrapped_kind(STANDARD_STREAM, file)) return failed;
    return take_partitions(file);
}

std::vector<FilePatch> partition_patches(const ImagePartition& partition,
                                         const std::vector<FilePatch>& patches)
{
    return patches_in_file(partition.entry, patches);
}

Result check_image_unchanged(const ImageFile& file)
{
    if (file.standard_input) return std::nullopt;
    return check_source_unchanged(file.source);
}

DiskImage readable_image(const ImageFile& file)
{
    if (!file.standard_input && !file.wrapper->in_memory) {
        return empty_image(*file.kind, source_bytes(file.source));
    }
    // Failures of an image in memory name no file, as the page's do. A CMD native partition
    // may end in a partial track: no sector past its bytes is read.
    return partition_image(*file.kind, {read_memory_bytes, &file.bytes, file.bytes.size(), ""}, 0,
                           file.bytes.size());
}

Result make_new_image(ImageFile* file, const std::vector<FilePatch>& patches,
                      const Destination& destination, const SinkHook& ready, NewFile* made)
{
    if (file->wrapper->in_memory || file->standard_input) {
        if (ready) ready();
        std::vector<std::uint8_t> wrapped;
        if (const Result failed = made_again(file, patches, destination.path, &wrapped)) {
            return failed;
        }
        if (const Result failed =
                create_file_from_bytes(destination, wrapped.data(), wrapped.size(), made)) {
            return failed;
        }
        const Result failed = check_image_unchanged(*file);
        if (failed) discard_copy(destination, made);
        return failed;
    }
    if (const Result failed = create_copy(destination, file->source, made)) {
        if (ready) ready();
        return failed;
    }
    // The source's bytes are all read once copied: the patches touch only the copy.
    if (const Result failed = check_source_unchanged(file->source)) {
        discard_copy(destination, made);
        return failed;
    }
    if (ready) ready();
    for (const FilePatch& patch : patches) {
        const Result failed = write_copy_at(*made, destination, patch.offset, patch.bytes.data(),
                                            patch.bytes.size());
        if (failed) {
            discard_copy(destination, made);
            return failed;
        }
    }
    // Its writes filled out from the source: the source must still be as it was cloned.
    if (made->fill_from >= 0) {
        if (const Result failed = check_source_unchanged(file->source)) {
            discard_copy(destination, made);
            return failed;
        }
    }
    return std::nullopt;
}

Result save_image_file(ImageFile* file, const std::vector<FilePatch>& patches,
                       Destination* destination, const SinkHook& ready)
{
    NewFile made;
    if (const Result failed = make_new_image(file, patches, *destination, ready, &made)) {
        return failed;
    }
    release_before_replace(&file->source);
    return commit_copy(destination, &made);
}

Result stream_image_file(ImageFile* file, const std::vector<FilePatch>& patches, int descriptor,
                         const std::string& dest)
{
    std::vector<std::uint8_t> wrapped;
    const bool in_memory = file->wrapper->in_memory || file->standard_input;
    if (in_memory) {
        if (const Result failed = made_again(file, patches, dest, &wrapped)) return failed;
    }
    StreamTarget target;
    if (const Result failed = open_stream_target(descriptor, dest, &target)) return failed;
    const Result written = in_memory ? write_stream(target, wrapped.data(), wrapped.size())
                                     : stream_patched_source(file->source, patches, target);
    if (written) return written;
    if (const Result failed = close_stream_target(&target)) return failed;
    return check_image_unchanged(*file);
}
