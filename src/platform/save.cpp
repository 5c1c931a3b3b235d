// The order of a save's steps, the same on every system: a new file made and filled, then
// finished, flushed and named, each failure removing the copy; save_steps.hpp's steps are each
// system's own.
#include "platform/save.hpp"

#include "platform/batch.hpp"
#include "platform/save_steps.hpp"

namespace {

// After give_name: the copy removed on failure (or once it was written in place, its temporary
// name with it), its descriptor closed either way.
Result end_naming(const Destination& destination, NewFile* copy, Result failed)
{
    if (failed || copy->in_place) discard_copy(destination, copy);
    copy->file = FileHandle{};
    return failed;
}

}  // namespace

Result create_file_from_bytes(const Destination& destination, const std::uint8_t* bytes,
                              std::size_t length, NewFile* file)
{
    if (const Result failed = create_new_file(destination, file)) return failed;
    const Result failed = write_copy_at(*file, destination, 0, bytes, length);
    if (failed) discard_copy(destination, file);
    return failed;
}

Result create_copy(const Destination& destination, const SourceFile& source, NewFile* copy)
{
    if (const Result failed = create_new_file(destination, copy)) return failed;
    if (const Result failed = copy_source(destination, source, copy)) {
        discard_copy(destination, copy);
        return failed;
    }
    copy->size = source.size;
    return std::nullopt;
}

Result commit_copy(Destination* destination, NewFile* copy)
{
    Result failed = take_over_replaced(*destination, copy);
    if (!failed) failed = flush_new_file(*destination, *copy);
    if (!failed) failed = give_name(*destination, copy);
    if (const Result ended = end_naming(*destination, copy, failed)) return ended;
    return flush_folder(*destination);
}

Result finish_copy(const Destination& destination, NewFile* copy)
{
    const Result failed = take_over_replaced(destination, copy);
    if (failed) discard_copy(destination, copy);
    return failed;
}

Result name_flushed_copy(Destination* destination, NewFile* copy)
{
    Result failed = take_over_replaced(*destination, copy);
    if (!failed) failed = give_name(*destination, copy);
    return end_naming(*destination, copy, failed);
}
