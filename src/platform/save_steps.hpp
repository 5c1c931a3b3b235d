// The steps of a save that each system takes its own way, which save.cpp puts in order. Only
// the platform's own files include this.
#pragma once

#include "base/failure.hpp"
#include "platform/save.hpp"
#include "platform/source.hpp"

// Copies the whole source into the new file just made; the failure names the side it was on
// (Reason::changed when the source ended before its size). The copy is the caller's to remove.
Result copy_source(const Destination& destination, const SourceFile& source, NewFile* copy);

// What a replacing copy takes over from the file it replaces (owner, mode, attributes), once,
// after its last write and before its flush, the file still being the one checked; marks the
// copy finished. Where the system carries them at the rename, only the mark. The copy is the
// caller's to remove on failure.
Result take_over_replaced(const Destination& destination, NewFile* copy);

// The copy's own flush to the disk (Step::flush_destination).
Result flush_new_file(const Destination& destination, const NewFile& copy);

// The flushed copy given the destination's name: only where nothing has come meanwhile
// (Reason::appeared), or only in place of the file found (Reason::destination_changed). The
// copy is the caller's to remove on failure, or once it was written in place.
Result give_name(const Destination& destination, NewFile* copy);

// The copy's temporary name removed, where it still has one, and the copy closed: the end of a
// copy written in place. A name that cannot be removed is Reason::temp_file_left.
Result remove_temp_name(const Destination& destination, NewFile* copy);

// A file of the save that stays under its temporary name beside the destination (reason:
// Reason::old_image_left or Reason::temp_file_left), the system's error kept.
Failure left_failure(const Destination& destination, const std::string& temp, Reason reason,
                     int error);

// The destination's folder flushed once the copy has its name (Step::flush_folder); nothing
// where a file system cannot, or where the rename reaches the disk by itself.
Result flush_folder(const Destination& destination);
