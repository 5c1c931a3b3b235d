// Saves made durable together on Windows: each file's own flush, as there is no flush of a
// whole volume for an ordinary user; the folders need none.
#include "platform/batch.hpp"

#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform/windows/system.hpp"

// The attributes are taken over at the move, and only each file's own flush reaches the disk
// here.
Result batch_note_destination(SaveBatch*, const Destination&) { return std::nullopt; }

void batch_note_copy(SaveBatch*, const NewFile&) {}

// The names here take no temporary name a signal's handling must see through.
NamesHeld::NamesHeld() = default;
NamesHeld::~NamesHeld() = default;
void names_given(NamesHeld*) {}

Result batch_flush(SaveBatch*, const std::vector<const NewFile*>& copies)
{
    for (const NewFile* copy : copies) {
        if (!copy->file.is_open()) continue;  // discarded
        if (FlushFileBuffers(handle_of(copy->file)) == 0) {
            return system_failure(Step::flush_destination, "", last_error());
        }
    }
    return std::nullopt;
}

// A move with MOVEFILE_WRITE_THROUGH has its new name on the disk when it returns.
std::vector<Result> flush_folders(const std::vector<const Destination*>& destinations,
                                  const SaveBatch*)
{
    return std::vector<Result>(destinations.size());
}

// The C runtime's descriptors are not used for the files: handles have no such low limit.
std::size_t raise_open_file_limit() { return 16384; }

void reserve_descriptors(std::size_t) {}

std::size_t usable_processors()
{
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}
