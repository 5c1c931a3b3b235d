#include "front/image_file.hpp"

#include "front/destination.hpp"
#include "front/names.hpp"
#include "image/directory.hpp"
#include "platform/save.hpp"
#include "platform/source.hpp"
#include "platform/stream.hpp"

namespace {

// Walks the image where it is kept, writes the imported names and runs the rules on it; the
// outcome is filled in and the hook told.
Result walk_and_rewrite(DiskImage* image, const NameChanges& changes, const WalkHook& walked,
                        WalkOutcome* outcome)
{
    Directory directory;
    if (const Result failed = read_directory(image, &directory)) return failed;
    outcome->kind = image->kind;
    outcome->before = directory_names(*image, directory);
    if (changes.imported != nullptr) {
        outcome->imported_bytes = import_names(image, directory, *changes.imported);
    }
    outcome->writes = rewrite_directory(image, directory, changes.rules);
    outcome->after = directory_names(*image, directory);
    outcome->names_changed = 0;
    for (std::size_t i = 0; i < outcome->before.size(); ++i) {
        if (outcome->before[i] != outcome->after[i]) ++outcome->names_changed;
    }
    outcome->stopped = directory.stopped;
    if (walked) walked(*outcome);
    return std::nullopt;
}

Result make_plain(ImageFile* file, const NameChanges& changes, const Destination& destination,
                  const WalkHook& walked, WalkOutcome* outcome, NewFile* made)
{
    if (const Result failed = create_copy(destination, file->source, made)) {
        // The names are rewritten before anything is written, so the caller hears of the walk
        // whether or not a file could be made.
        DiskImage image = source_image(file->source, *file->kind);
        // The copy's failure is the one told, whatever the walk found.
        discard(walk_and_rewrite(&image, changes, walked, outcome));
        return failed;
    }
    // Walked where it stands, so that what is written is what was walked.
    Result failed = check_source_unchanged(file->source);
    DiskImage image = copy_image(*made, destination, *file->kind);
    if (!failed) failed = walk_and_rewrite(&image, changes, walked, outcome);
    if (!failed) failed = write_changes(&image);
    if (failed) discard_copy(destination, made);
    return failed;
}

// The rewritten image deflated under the source's header.
Result rewritten_gzip(const ImageFile& file, const NameChanges& changes, const std::string& dest,
                      const WalkHook& walked, WalkOutcome* outcome,
                      std::vector<std::uint8_t>* gzipped)
{
    DiskImage image = readable_image(file);
    if (const Result failed = walk_and_rewrite(&image, changes, walked, outcome)) return failed;
    if (const Result failed = write_changes(&image)) return failed;
    return gzip_bytes(image_bytes(image), file.gzip, dest, gzipped);
}

Result make_gzip(ImageFile* file, const NameChanges& changes, const Destination& destination,
                 const WalkHook& walked, WalkOutcome* outcome, NewFile* made)
{
    std::vector<std::uint8_t> gzipped;
    if (const Result failed =
            rewritten_gzip(*file, changes, destination.path, walked, outcome, &gzipped)) {
        return failed;
    }
    // Only the image's identity is held from here until it is named.
    std::vector<std::uint8_t>().swap(file->bytes);
    if (const Result failed =
            create_file_from_bytes(destination, gzipped.data(), gzipped.size(), made)) {
        return failed;
    }
    const Result failed = check_source_unchanged(file->source);
    if (failed) discard_copy(destination, made);
    return failed;
}

}  // namespace

Result open_image_file(const std::string& path, ImageFile* file)
{
    file->gzipped = is_gzip_name(path);
    if (!file->gzipped) return open_image(path, &file->source, &file->kind);
    if (const Result failed = open_source(path, &file->source)) return failed;
    if (const Result failed = gunzip_source(file->source, &file->bytes, &file->gzip)) {
        return failed;
    }
    if (const Result failed = check_source_unchanged(file->source)) return failed;
    const std::size_t head_length =
        file->bytes.size() < KIND_HEAD_LENGTH ? file->bytes.size() : KIND_HEAD_LENGTH;
    return tell_image_kind(path, file->bytes.size(), file->bytes.data(), head_length, true,
                           &file->kind);
}

DiskImage readable_image(const ImageFile& file)
{
    if (file.gzipped) return memory_image(file.bytes);
    return source_image(file.source, *file.kind);
}

Result make_new_image(ImageFile* file, const NameChanges& changes, const Destination& destination,
                      const WalkHook& walked, WalkOutcome* outcome, NewFile* made)
{
    *outcome = WalkOutcome{};
    return file->gzipped ? make_gzip(file, changes, destination, walked, outcome, made)
                         : make_plain(file, changes, destination, walked, outcome, made);
}

Result save_image_file(ImageFile* file, const NameChanges& changes, Destination* destination,
                       const WalkHook& walked)
{
    WalkOutcome outcome;
    NewFile made;
    if (const Result failed =
            make_new_image(file, changes, *destination, walked, &outcome, &made)) {
        return failed;
    }
    release_before_replace(&file->source);
    return commit_copy(destination, &made);
}

Result stream_image_file(ImageFile* file, const NameChanges& changes, int descriptor,
                         const std::string& dest, const WalkHook& walked)
{
    WalkOutcome outcome;
    if (!file->gzipped) {
        // The source's bytes with the rewritten sectors laid over them, a part at a time.
        DiskImage image = source_image(file->source, *file->kind);
        if (const Result failed = walk_and_rewrite(&image, changes, walked, &outcome)) {
            return failed;
        }
        if (const Result failed = encode_changes(&image)) return failed;
        if (const Result failed = stream_image(file->source, image, descriptor, dest)) {
            return failed;
        }
        return check_source_unchanged(file->source);
    }
    std::vector<std::uint8_t> gzipped;
    if (const Result failed = rewritten_gzip(*file, changes, dest, walked, &outcome, &gzipped)) {
        return failed;
    }
    StreamTarget target;
    if (const Result failed = open_stream_target(descriptor, dest, &target)) return failed;
    if (const Result failed = write_stream(target, gzipped.data(), gzipped.size())) {
        return failed;
    }
    if (const Result failed = close_stream_target(&target)) return failed;
    return check_source_unchanged(file->source);
}
