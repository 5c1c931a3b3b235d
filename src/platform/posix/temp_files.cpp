// The temporary names of the copies not yet named, kept where an ending signal's handler can
// remove them (signals.cpp), and made short and new for every copy.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/posix/system.hpp"
#include "platform/save.hpp"

// The temporary files the handler removes, each by its folder's descriptor and its name there,
// so a folder renamed or made read-only meanwhile does not strand it. A collection makes its
// copies in several threads, and a signal may be handled in any thread but the one changing a
// slot (which holds the signals back meanwhile), so each slot says by an atomic whether its
// name stands for a file of the tool's, or is changing hands and must be waited for.
namespace {

constexpr std::size_t TEMP_SLOTS = 8192;
constexpr std::size_t TEMP_NAME_BYTES = 32;
enum TempState : int { SLOT_FREE = 0, SLOT_CHANGING, SLOT_NAMED };

}  // namespace

struct TempSlot {
    std::atomic<int> state{SLOT_FREE};
    int folder = 0;
    char name[TEMP_NAME_BYTES] = {};
};

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots");
TempSlot temp_slots[TEMP_SLOTS];  // all zero: no page is touched before it is used
// Set by a handler that ends the process: no slot may take a new name from then on.
std::atomic<int> temp_ending{0};

constexpr int MAX_NAME_TRIES = 100;
constexpr const char NAME_CHARACTERS[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t NAME_RANDOM_LENGTH = 6;

// Where a name's slot is looked for first: the names are random, so their characters spread
// them over the table.
std::size_t temp_slot_start(const std::string& name)
{
    std::size_t hash = 0;
    for (char c : name) hash = hash * 131 + static_cast<unsigned char>(c);
    return hash % TEMP_SLOTS;
}

// A name that is short whatever the destination's, so a name up to the system's limit still
// leaves room for it. It need not be unpredictable: it is only ever created exclusively, and
// another one is tried when it is taken.
std::string temp_name()
{
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The process makes no names after a fork: its number is asked once.
    static const pid_t pid = getpid();
    std::uint64_t x = static_cast<std::uint64_t>(pid) << 40;
    x ^= static_cast<std::uint64_t>(now.tv_sec) << 20 ^ static_cast<std::uint64_t>(now.tv_nsec);
    x += ++counter * 0x9E3779B97F4A7C15ULL;
    // splitmix64's finaliser, so that names made close together differ in every character.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    std::string name = TEMPORARY_NAME_PREFIX;
    for (std::size_t i = 0; i < NAME_RANDOM_LENGTH; ++i) {
        name += NAME_CHARACTERS[x % (sizeof NAME_CHARACTERS - 1)];
        x /= sizeof NAME_CHARACTERS - 1;
    }
    return name;
}

}  // namespace

// Before a file is made under name in folder: a free slot taken for it.
TempChange begin_new_temp(int folder, const std::string& name)
{
    TempChange change;
    change.before = hold_signals();
    if (name.size() >= TEMP_NAME_BYTES) return change;
    const std::size_t start = temp_slot_start(name);
    for (std::size_t i = 0; i < TEMP_SLOTS; ++i) {
        TempSlot& slot = temp_slots[(start + i) % TEMP_SLOTS];
        int expected = SLOT_FREE;
        if (!slot.state.compare_exchange_strong(expected, SLOT_CHANGING)) continue;
        if (temp_ending.load() != 0) {
            // A handler in another thread is ending the process and removing what it knows;
            // nothing more is made.
            slot.state.store(SLOT_FREE);
            for (;;) pause();
        }
        slot.folder = folder;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        change.slot = &slot;
        return change;
    }
    return change;
}

// Before the file under name in folder is renamed, linked or removed: its slot found.
TempChange begin_temp_change(int folder, const std::string& name)
{
    TempChange change;
    change.before = hold_signals();
    if (name.empty() || name.size() >= TEMP_NAME_BYTES) return change;
    const std::size_t start = temp_slot_start(name);
    for (std::size_t i = 0; i < TEMP_SLOTS; ++i) {
        TempSlot& slot = temp_slots[(start + i) % TEMP_SLOTS];
        if (slot.state.load() != SLOT_NAMED || slot.folder != folder ||
            std::strcmp(slot.name, name.c_str()) != 0) {
            continue;
        }
        int expected = SLOT_NAMED;
        if (slot.state.compare_exchange_strong(expected, SLOT_CHANGING)) change.slot = &slot;
        return change;
    }
    return change;
}

// Whether the tool's file still has the name once the change is made; errno is kept.
void end_temp_change(const TempChange& change, bool still_named)
{
    if (change.slot != nullptr) change.slot->state.store(still_named ? SLOT_NAMED : SLOT_FREE);
    release_signals(change.before);
}

// Only async-signal-safe calls: a signal may come in the middle of anything.
void remove_temp_files_in_handler()
{
    temp_ending.store(1);
    for (TempSlot& slot : temp_slots) {
        int state = slot.state.load();
        while (state == SLOT_CHANGING) state = slot.state.load();
        if (state == SLOT_NAMED) unlinkat(slot.folder, slot.name, 0);
    }
}

FileHandle create_temp_file(int folder, mode_t mode, std::string* name, int* error)
{
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        *name = temp_name();
        const TempChange change = begin_new_temp(folder, *name);
        FileHandle fd{openat(folder, name->c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
        *error = fd.is_open() ? 0 : errno;
        end_temp_change(change, fd.is_open());
        if (*error != EEXIST) return fd;
    }
    return FileHandle{};
}

// First without /proc (Linux 6.10 lets any user do that), then through its link there.
int link_unnamed(int fd, int folder, const std::string& name)
{
#ifdef AT_EMPTY_PATH
    if (linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
#endif
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, link.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

int link_unnamed_temp(int fd, int folder, std::string* name)
{
    int error = EEXIST;
    for (int attempt = 0; attempt < MAX_NAME_TRIES && error == EEXIST; ++attempt) {
        *name = temp_name();
        const TempChange change = begin_new_temp(folder, *name);
        error = link_unnamed(fd, folder, *name);
        end_temp_change(change, error == 0);
    }
    return error;
}
