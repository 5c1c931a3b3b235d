// Saves made durable together on POSIX systems: one syncfs per file system where it reports
// every write error (Linux 5.8 and later, no FUSE), else each file's own fsync.
#include "platform/batch.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <map>
#include <thread>
#include <utility>

#include "platform/posix/system.hpp"
#include "platform/save_steps.hpp"

namespace {

#ifdef __linux__
constexpr long FUSE_MAGIC = 0x65735546;
#endif
// Far more than a chunk of a collection needs; a hard limit of a million or none at all is not
// asked for whole, as some systems refuse that for a soft limit.
constexpr rlim_t MOST_OPEN_FILES = 65536;
// Names given with the signals held, between two chances for a signal to be noted.
constexpr std::size_t NAMES_PER_HOLD = 32;
// The mask before a NamesHeld of this thread.
thread_local sigset_t names_before;

// Whether one flush of the whole file system under the folder makes a file there durable. A
// FUSE server may pass the flush of the whole on, or not, as it likes; each file's own flush
// reaches it as that file's.
bool whole_flush_works(int folder)
{
#ifdef __linux__
    // Before Linux 5.8 syncfs did not report the errors of writing files back at all.
    static const bool reports_errors = [] {
        struct utsname system {};
        int major = 0;
        int minor = 0;
        return uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 8));
    }();
    struct statfs info {};
    return reports_errors && fstatfs(folder, &info) == 0 &&
           static_cast<long>(info.f_type) != FUSE_MAGIC;
#else
    (void)folder;
    return false;  // no syncfs
#endif
}

// A descriptor of the folder's file system whose flush reports every write error from now on:
// the folder's own, shared (its errors are counted from when check_destination opened it, before
// any write of the batch), or none where the folder cannot be read.
FileHandle flush_descriptor(const Destination& destination)
{
    if (!destination.folder_flushable) return FileHandle{};
    return FileHandle{fcntl(fd_of(destination.folder), F_DUPFD_CLOEXEC, 0)};
}

// A flush failure says nothing of which save it was: it names none.
Failure batch_failure(int error) { return system_failure(Step::flush_destination, "", error); }

}  // namespace

Result batch_note_destination(SaveBatch* batch, const Destination& destination)
{
    // Without its folder the save fails at create_copy, having written nothing.
    if (!destination.folder.is_open()) return std::nullopt;
    struct stat info {};
    if (fstat(fd_of(destination.folder), &info) != 0) {
        return system_failure(Step::check_destination, destination.path, errno);
    }
    const std::uint64_t device = static_cast<std::uint64_t>(info.st_dev);
    const std::lock_guard<std::mutex> held(batch->lock);
    batch->folders[fd_of(destination.folder)] = {device,
                                                 static_cast<std::uint64_t>(info.st_ino)};
    for (const BatchFileSystem& known : batch->file_systems) {
        if (known.device == device) return std::nullopt;
    }
    BatchFileSystem found;
    found.device = device;
    if (whole_flush_works(fd_of(destination.folder))) {
        found.flush_through = flush_descriptor(destination);
    }
    found.flush_each = !found.flush_through.is_open();
    batch->file_systems.push_back(std::move(found));
    return std::nullopt;
}

// A file whose device no noted folder has (never noted, or the files of an overlay file
// system, which report their lower one's) is flushed on its own.
bool flushed_whole(const SaveBatch& batch, std::uint64_t device)
{
    return std::any_of(batch.file_systems.begin(), batch.file_systems.end(),
                       [device](const BatchFileSystem& known) {
                           return known.device == device && !known.flush_each;
                       });
}

void batch_note_copy(SaveBatch* batch, const NewFile& copy)
{
    if (!copy.file.is_open()) return;
    const int fd = fd_of(copy.file);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        // batch_flush looks again, at this file rather than one that had its number before.
        const std::lock_guard<std::mutex> held(batch->lock);
        batch->copy_devices.erase(fd);
        return;
    }
    const std::uint64_t device = static_cast<std::uint64_t>(info.st_dev);
    bool whole = false;
    {
        const std::lock_guard<std::mutex> held(batch->lock);
        batch->copy_devices[fd] = device;
        whole = flushed_whole(*batch, device);
    }
#ifdef __linux__
    // A clone has only its patched blocks to write, and writing them back one file at a time
    // costs XFS more than the one flush does.
    if (whole && copy.fill_from < 0) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)whole;
#endif
}

Result batch_flush(SaveBatch* batch, const std::vector<const NewFile*>& copies)
{
    const std::lock_guard<std::mutex> held(batch->lock);
#ifdef __linux__
    for (BatchFileSystem& file_system : batch->file_systems) {
        if (file_system.flush_each) continue;
        if (syncfs(fd_of(file_system.flush_through)) == 0) continue;
        const int error = errno;
        // A kernel older than the call (or a sandbox that hides it): each file's own flush.
        if (error != ENOSYS) return batch_failure(error);
        file_system.flush_each = true;
    }
#endif
    for (const NewFile* copy : copies) {
        if (!copy->file.is_open()) continue;  // discarded
        const int fd = fd_of(copy->file);
        std::uint64_t device = 0;
        const auto noted = batch->copy_devices.find(fd);
        if (noted != batch->copy_devices.end()) {
            device = noted->second;
        } else {
            struct stat info {};
            if (fstat(fd, &info) != 0) return batch_failure(errno);
            device = static_cast<std::uint64_t>(info.st_dev);
        }
        if (flushed_whole(*batch, device)) continue;
        if (fsync(fd) != 0) return batch_failure(errno);
    }
    return std::nullopt;
}

std::vector<Result> flush_folders(const std::vector<const Destination*>& destinations,
                                  const SaveBatch* batch)
{
    // Each folder flushed: the first of its destinations, whose result the others share.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> flushed;
    std::vector<Result> results(destinations.size());
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        const Destination& destination = *destinations[i];
        if (!destination.folder.is_open()) continue;
        std::pair<std::uint64_t, std::uint64_t> identity{};
        bool known_folder = false;
        if (batch != nullptr) {
            const auto noted = batch->folders.find(fd_of(destination.folder));
            known_folder = noted != batch->folders.end();
            if (known_folder) identity = noted->second;
        }
        struct stat info {};
        if (!known_folder && fstat(fd_of(destination.folder), &info) == 0) {
            identity = {static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
            known_folder = true;
        }
        if (known_folder) {
            const auto known = flushed.emplace(identity, i);
            if (!known.second) {
                const Result& shared = results[known.first->second];
                if (shared) {
                    results[i] = *shared;
                    results[i]->path = destination.path;
                }
                continue;
            }
        }
        results[i] = flush_folder(destination);
    }
    return results;
}

std::size_t raise_open_file_limit()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
    rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? MOST_OPEN_FILES
                                                    : std::min(limit.rlim_max, MOST_OPEN_FILES);
#ifdef OPEN_MAX
    wanted = std::min(wanted, static_cast<rlim_t>(OPEN_MAX));  // macOS refuses more
#endif
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        struct rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = wanted;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return MOST_OPEN_FILES;
    return static_cast<std::size_t>(limit.rlim_cur);
}

void reserve_descriptors(std::size_t count)
{
    if (count == 0) return;
    // A descriptor as high as the most wanted, closed again: the table keeps its size. One of
    // the standard three serves to copy; with all three closed the table grows as it must.
    const int highest = static_cast<int>(std::min<std::size_t>(count, INT_MAX)) - 1;
    for (int fd = 0; fd <= 2; ++fd) {
        const int grown = fcntl(fd, F_DUPFD_CLOEXEC, highest);
        if (grown >= 0) {
            close(grown);
            return;
        }
        if (errno != EBADF) return;  // beyond the limit: the table grows as it must
    }
}

std::size_t usable_processors()
{
#ifdef __linux__
    // Those of the process's affinity (taskset, a container's share), not all the machine's.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&set));
    }
#endif
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

NamesHeld::NamesHeld() { names_before = hold_signals(); }

NamesHeld::~NamesHeld() { release_signals(names_before); }

void names_given(NamesHeld* held)
{
    if (++held->given % NAMES_PER_HOLD != 0) return;
    release_signals(names_before);
    names_before = hold_signals();
}
