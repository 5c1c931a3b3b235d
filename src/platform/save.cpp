// The order of a save's steps, the same on every system: a new file made and filled, then
// finished, flushed and named, each failure removing the copy; save_steps.hpp's steps are each
// system's own.
#include "platform/save.hpp"

#include <cstring>

#include "platform/batch.hpp"
#include "platform/save_steps.hpp"

namespace {

// After give_name: the copy removed on failure (or once it was written in place, its temporary
// name with it), its descriptor closed either way.
Result end_naming(const Destination& destination, NewFile* copy, Result failed)
{
    if (failed) {
        discard_copy(destination, copy);
    } else if (copy->in_place) {
        failed = remove_temp_name(destination, copy);
    }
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
    const Result ended = end_naming(*destination, copy, failed);
    if (ended && !named_all_the_same(*ended)) return ended;
    // A file left behind is the failure to tell, the folder's flush coming second.
    const Result flushed = flush_folder(*destination);
    return ended ? ended : flushed;
}

bool named_all_the_same(const Failure& failure)
{
    return failure.step == Step::flush_folder || failure.reason == Reason::old_image_left ||
           failure.reason == Reason::temp_file_left;
}

Failure left_failure(const Destination& destination, const std::string& temp, Reason reason,
                     int error)
{
    Failure failure = reason_failure(Step::rename_destination, destination.path, reason);
    failure.error = error;
    const std::string& folder = destination.folder_path;
    const bool ends_in_separator =
        !folder.empty() && std::strchr(path_separators(), folder.back()) != nullptr;
    failure.left = ends_in_separator || folder.empty() ? folder + temp : folder + "/" + temp;
    return failure;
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
