// Saves made durable together: many saves, one flush. Each copy is written, then all are
// flushed at once, then each takes its name (name_flushed_copy, in the saves' own order), then
// their folders are flushed. One implementation file per system; save.cpp names the copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/failure.hpp"
#include "platform/handle.hpp"
#include "platform/save.hpp"

// A file system the saves of a batch write to, with the descriptor its flush goes through.
struct BatchFileSystem {
    std::uint64_t device = 0;
    FileHandle flush_through;  // opened before the batch's first write there
    bool flush_each = false;   // no flush of the whole file system here: each file's own
};

// The saves of one chunk of a collection, flushed together before any of them takes its name.
// Destinations may be noted from several threads at once. Two batches may be under way at once
// (one flushed and named while the next one's copies are written): each opens its own flush
// descriptors before its first write, so its flush, begun once its copies are all written,
// reports every error they met; an error of the later one's writes that the earlier flush
// meets fails the earlier batch too.
struct SaveBatch {
    std::mutex lock;
    std::vector<BatchFileSystem> file_systems;
    // Looked at while the copies were made, by descriptor (each still open when it is looked
    // up, so no other file has its number meanwhile): each copy's device, each folder's device
    // and inode.
    std::map<int, std::uint64_t> copy_devices;
    std::map<int, std::pair<std::uint64_t, std::uint64_t>> folders;
};

// Called after check_destination and before the destination's copy is written: the batch keeps
// one descriptor per file system, opened before any write to it, so that one flush through it
// reports every write error of the batch (a file system's flush reports only the errors seen
// since its descriptor was opened).
Result batch_note_destination(SaveBatch* batch, const Destination& destination);

// After the copy's last write and before batch_flush: a copy that replaces a file takes over
// its owner, mode and attributes (the file still being the one checked), so the flush covers
// them too. name_flushed_copy does it itself for a copy that did not come here. On failure the
// copy is removed.
Result finish_copy(const Destination& destination, NewFile* copy);

// After finish_copy, for every copy of the batch: its file system noted for batch_flush, and
// where that is flushed as a whole and the copy is no clone, its write-back begun at once
// (started, never waited for), so that the flush waits for less. It replaces no flush: what it
// meets is the flush's to report.
void batch_note_copy(SaveBatch* batch, const NewFile& copy);

// Makes every copy durable: one flush per file system noted; each file's own flush where the
// file system has no flush of its own (FUSE, systems without one, Windows), and for a copy on a
// file system never noted. A copy no longer open (discarded) is passed over. Any failure is
// returned (Step::flush_destination, no path): no save can be told apart, so it fails the
// whole batch, whose copies are then discarded.
Result batch_flush(SaveBatch* batch, const std::vector<const NewFile*>& copies);

// commit_copy without its flushes: the flushed copy takes the destination's name with all of
// commit_copy's checks (no replacing where nothing was found, Reason::appeared; only the file
// found, Reason::destination_changed; the copy removed on failure). The folder is not flushed.
Result name_flushed_copy(Destination* destination, NewFile* copy);

// While one lives, in the thread that names a batch's copies: the ending signals held back
// over the names, rather than around each change of a temporary name, and let in after every
// NAMES_PER_HOLD (names_given), so that a signal is noted, and stops the naming, soon. Where
// the signals are deferred, a signal's handling waits for the naming step anyway.
struct NamesHeld {
    NamesHeld();
    ~NamesHeld();
    NamesHeld(const NamesHeld&) = delete;
    NamesHeld& operator=(const NamesHeld&) = delete;
    std::size_t given = 0;
};
void names_given(NamesHeld* held);

// Flushes each distinct folder of the named saves once; the result of each destination, in
// their order: a folder that failed fails every destination in it (Step::flush_folder, naming
// that destination), the images being in place all the same.
// A batch given knows the folders it noted without looking at them again.
std::vector<Result> flush_folders(const std::vector<const Destination*>& destinations,
                                  const SaveBatch* batch = nullptr);

// Raises the soft limit of open files toward the hard one; returns how many descriptors the
// process may have open, so a collection sizes its chunks below it: each save holds its
// source's, its folder's and its copy's until it is named.
std::size_t raise_open_file_limit();

// Before a collection's threads start: the process's table of descriptors grown at once to
// hold count, as its growth while threads share it makes every opening wait.
void reserve_descriptors(std::size_t count);

// How many processors the process may run on (at least 1): a collection starts no more
// workers than that, since more only wait their turn and contend for the same locks.
std::size_t usable_processors();
