// Console, file and signal services on Linux, macOS and the BSDs.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/signals.hpp"

extern char** environ;

// ---- Descriptors ---------------------------------------------------------------------------

namespace {

// An open descriptor that is closed when it goes out of scope; close() closes it sooner and
// tells whether the system reported a failure (a deferred write error, on some file systems).
struct Descriptor {
    int fd = -1;

    Descriptor() = default;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            discard();
            fd = other.fd;
            other.fd = -1;
        }
        return *this;
    }
    ~Descriptor() { discard(); }

    bool is_open() const { return fd >= 0; }
    // Gives the descriptor up, to a FileHandle say.
    int release()
    {
        const int kept = fd;
        fd = -1;
        return kept;
    }
    // False, with errno set, when the close failed.
    bool close()
    {
        const int closing = fd;
        fd = -1;
        return closing < 0 || ::close(closing) == 0;
    }

private:
    void discard()
    {
        if (fd < 0) return;
        const int saved = errno;
        ::close(fd);
        fd = -1;
        errno = saved;
    }
};

}  // namespace

// ---- What the signal handler undoes -------------------------------------------------------

namespace {

// Those whose default action ends the process; each is undone and then raised again.
constexpr int HANDLED_SIGNALS[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Those whose default action stops the process: the terminal is put back while it is stopped,
// and made raw again once it continues.
constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The handlers read these, so they change only while the handled signals are held back: the
// terminal's settings before a key was read and while it is read, whether the tool is reading
// a key, and whether the terminal has been made raw for it.
termios terminal_before_key{};
termios terminal_for_key{};
volatile sig_atomic_t key_wanted = 0;
volatile sig_atomic_t terminal_raw = 0;

// The temporary files the handler removes, each by its folder's descriptor and its name there,
// so a folder renamed or made read-only meanwhile does not strand it. A collection makes its
// copies in several threads, and a signal may be handled in any thread but the one changing a
// slot (which holds the signals back meanwhile), so each slot says by an atomic whether its
// name stands for a file of the tool's, or is changing hands and must be waited for.
constexpr std::size_t TEMP_SLOTS = 8192;
constexpr std::size_t TEMP_NAME_BYTES = 32;
enum TempState : int { SLOT_FREE = 0, SLOT_CHANGING, SLOT_NAMED };
struct TempSlot {
    std::atomic<int> state{SLOT_FREE};
    int folder = 0;
    char name[TEMP_NAME_BYTES] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots");
TempSlot temp_slots[TEMP_SLOTS];  // all zero: no page is touched before it is used
// Set by a handler that ends the process: no slot may take a new name from then on.
std::atomic<int> temp_ending{0};
// Set once a collection starts: an ending signal is then only noted, in noted_signal, for the
// main thread to end by once its work is safe (it removes its own temporary files then).
volatile sig_atomic_t deferring = 0;
std::atomic<int> noted_signal{0};

// Filled in before any handler is installed, so that a handler can install its own again
// without computing anything.
struct sigaction ending_action {};
struct sigaction stop_action {};
struct sigaction continue_action {};

// Real-time signals end the process too; their range is known only when the process runs.
template <typename Visit>
void for_each_ending_signal(Visit visit)
{
    for (int sig : HANDLED_SIGNALS) visit(sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) visit(sig);
#endif
}

sigset_t handled_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for_each_ending_signal([&set](int sig) { sigaddset(&set, sig); });
    for (int sig : STOP_SIGNALS) sigaddset(&set, sig);
    sigaddset(&set, SIGCONT);
    return set;
}

sigset_t hold_signals()
{
    const sigset_t held = handled_signals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &held, &before);
    return before;
}

// Leaves errno as it was, so a failure seen while the signals were held can still be told.
void release_signals(const sigset_t& before)
{
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
}

// The handlers below make only async-signal-safe calls: a signal may come in the middle of
// anything.

void remove_temp_in_handler()
{
    temp_ending.store(1);
    for (TempSlot& slot : temp_slots) {
        int state = slot.state.load();
        while (state == SLOT_CHANGING) state = slot.state.load();
        if (state == SLOT_NAMED) unlinkat(slot.folder, slot.name, 0);
    }
}

// A process in the background may not change the terminal; outside job control (a terminal
// that is not the controlling one) any process may.
bool in_foreground()
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

void restore_terminal_in_handler()
{
    if (terminal_raw == 0) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal_before_key);
    terminal_raw = 0;
}

// In the background it waits: the key is read only in the foreground, where a stop for
// reading the terminal brings the tool back here.
void make_raw_in_handler()
{
    if (key_wanted == 0 || !in_foreground()) return;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &terminal_for_key) == 0) terminal_raw = 1;
}

// Raises sig again with its default action and unblocked, as if no handler were there; returns
// the set holding sig alone.
sigset_t raise_by_default(int sig)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    raise(sig);
    return own;
}

void end_by_signal(int sig)
{
    if (deferring != 0) {
        noted_signal.store(sig);
        return;
    }
    restore_terminal_in_handler();
    remove_temp_in_handler();
    // It ends the process as it would have without the handler, so the parent sees which
    // signal it was.
    raise_by_default(sig);
}

// Stopped by the same signal, so that the shell reports the stop as it would without the
// handler. The kernel does not stop a group that no shell could continue (an orphaned one):
// then the raise returns at once.
void stop_by_signal(int sig)
{
    const int saved = errno;
    restore_terminal_in_handler();
    const sigset_t own = raise_by_default(sig);
    // Continued: the same signal may stop it again only once the terminal can be put back.
    sigprocmask(SIG_BLOCK, &own, nullptr);
    sigaction(sig, &stop_action, nullptr);
    make_raw_in_handler();
    errno = saved;
}

// While the tool was stopped the terminal was the shell's, which sets it as it likes (a stop
// the tool could not see, SIGSTOP, included): the question's raw mode is set again.
void continue_after_stop(int)
{
    const int saved = errno;
    terminal_raw = 0;
    make_raw_in_handler();
    errno = saved;
}

// nohup, or a shell starting a background job, has chosen to ignore it.
void install_unless_ignored(int sig, const struct sigaction& action)
{
    struct sigaction before {};
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
    sigaction(sig, &action, nullptr);
}

}  // namespace

void install_signal_handlers()
{
    // A write beyond the file size limit then fails with EFBIG, which the save reports.
    signal(SIGXFSZ, SIG_IGN);
    // Each handler holds back all the others, so that none sees the terminal half set. A read
    // or write under way is taken up again after a stop.
    const sigset_t all = handled_signals();
    ending_action.sa_handler = end_by_signal;
    ending_action.sa_mask = all;
    stop_action.sa_handler = stop_by_signal;
    stop_action.sa_mask = all;
    stop_action.sa_flags = SA_RESTART;
    continue_action.sa_handler = continue_after_stop;
    continue_action.sa_mask = all;
    continue_action.sa_flags = SA_RESTART;
    for_each_ending_signal([](int sig) { install_unless_ignored(sig, ending_action); });
    for (int sig : STOP_SIGNALS) install_unless_ignored(sig, stop_action);
    install_unless_ignored(SIGCONT, continue_action);
}

void defer_ending_signals() { deferring = 1; }

int deferred_signal() { return noted_signal.load(); }

void end_by_deferred_signal(int sig)
{
    const sigset_t held = hold_signals();
    deferring = 0;
    restore_terminal_in_handler();
    // The caller has removed its copies; one a thread still holds goes here.
    remove_temp_in_handler();
    raise_by_default(sig);
    release_signals(held);
}

void ignore_lost_output_reader() { signal(SIGPIPE, SIG_IGN); }

void end_if_reader_gone(int descriptor, const Failure& failure)
{
    if (failure.reason != Reason::system || failure.error != EPIPE) return;
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
        return;
    }
    signal(SIGPIPE, SIG_DFL);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    raise(SIGPIPE);
}

// ---- Console -------------------------------------------------------------------------------

namespace {

int read_byte()
{
    unsigned char byte = 0;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && errno == EINTR) continue;
        return -1;
    }
}

// Until the key has been read, a signal puts the terminal back to before and a stop and
// continue make it raw again; with the handled signals held, even a tool moved to the
// background meanwhile may set it, so what the handlers know is what the terminal holds.
bool enter_key_mode(const termios& before, const termios& raw)
{
    const sigset_t held = hold_signals();
    terminal_before_key = before;
    terminal_for_key = raw;
    const bool set = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    terminal_raw = set ? 1 : 0;
    key_wanted = set ? 1 : 0;
    release_signals(held);
    return set;
}

void leave_key_mode()
{
    const sigset_t held = hold_signals();
    if (terminal_raw != 0) tcsetattr(STDIN_FILENO, TCSANOW, &terminal_before_key);
    terminal_raw = 0;
    key_wanted = 0;
    release_signals(held);
}

}  // namespace

int read_key()
{
    termios saved{};
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved) != 0) return read_byte();
    // Setting what the terminal already holds stops a tool in the background, as the kernel
    // stops any that would change the terminal there, until the shell brings it to the
    // foreground; in a group no shell can bring back (an orphaned one) it fails instead of
    // waiting, and so does the read. The settings are read again: the shell's may differ.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &saved) != 0 || tcgetattr(STDIN_FILENO, &saved) != 0) {
        return read_byte();
    }

    // Raw enough for one key: no line editing, no echo, and Ctrl-C and Ctrl-Z arrive as
    // bytes instead of signals.
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (!enter_key_mode(saved, raw)) return read_byte();
    const int key = read_byte();
    // The rest of what came with the key ("es" of "yes", "[A" of an arrow key) would
    // otherwise be read by the shell once the tool has ended.
    tcflush(STDIN_FILENO, TCIFLUSH);
    leave_key_mode();
    return key;
}

namespace {

#ifdef POSIX_SPAWN_SETSID
// A session of its own, so that the hang-up sent to the tool's session when the tool leads it
// and ends (a terminal window started with the tool as its command) does not reach the opener.
bool spawn_detached(const char* program, char* const argv[],
                    const posix_spawn_file_actions_t* actions)
{
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return false;
    // The opener gets the default handling of what the tool ignores for itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int result = posix_spawnp(&pid, program, actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return result == 0;
}
#else
// Without POSIX_SPAWN_SETSID the child calls setsid itself; a pipe closed by a successful exec
// tells whether the opener could be started.
bool spawn_detached(const char* program, char* const argv[], const posix_spawn_file_actions_t*)
{
    int ends[2];
    if (pipe(ends) != 0) return false;
    Descriptor reader{ends[0]};
    Descriptor writer{ends[1]};
    fcntl(writer.fd, F_SETFD, FD_CLOEXEC);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        reader.close();
        setsid();
        signal(SIGXFSZ, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        if (in >= 0) dup2(in, STDIN_FILENO);
        if (out >= 0) dup2(out, STDOUT_FILENO);
        execvp(program, argv);
        const int failure = errno;
        if (write(writer.fd, &failure, sizeof failure) < 0) _exit(127);
        _exit(127);
    }
    writer.close();
    int failure = 0;
    ssize_t got = 0;
    do {
        got = read(reader.fd, &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    return got == 0;
}
#endif

}  // namespace

bool open_web_page(const std::string& url)
{
#ifdef __APPLE__
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    // Started directly, with the address as its only argument: no shell reads it. The opener
    // and the browser it may start outlive the tool, so they get no share of its standard
    // input and output: a pipe reading the tool's output ends when the tool does, and the
    // output carries only the tool's own text. Standard error stays, for the opener's reasons
    // when it finds no browser.
    std::string address = url;
    char* argv[] = {const_cast<char*>(opener), address.data(), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const bool started = spawn_detached(opener, argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

Result flush_text_output()
{
    // The first failed flush says why; a later one finds the stream's error flag with nothing
    // left to write, and no errno of its own.
    static int first_error = 0;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed && first_error == 0) first_error = errno;
    if (flushed && std::ferror(stdout) == 0) return std::nullopt;
    return system_failure(Step::write_output, "", first_error != 0 ? first_error : EIO);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

void prepare_console() {}

// ---- Files ---------------------------------------------------------------------------------

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        Descriptor closing{static_cast<int>(value)};
        value = other.value;
        other.value = -1;
    }
    return *this;
}

FileHandle::~FileHandle() { Descriptor closing{static_cast<int>(value)}; }

std::string system_error_text(int error) { return std::strerror(error); }

namespace {

// A name with nothing under it: no such file, or a folder on its way that is a file (the save
// then says so, as it says a missing folder).
bool nothing_there(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

Result path_presence(const std::string& path, PathPresence* presence)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        *presence = PathPresence::absent;
        if (nothing_there(errno)) return std::nullopt;
        return system_failure(Step::check_destination, path, errno);
    }
    *presence = PathPresence::present;
    if (S_ISDIR(info.st_mode)) {
        *presence = PathPresence::folder;
    } else if (S_ISLNK(info.st_mode)) {
        if (stat(path.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) *presence = PathPresence::folder;
        } else if (errno == ENOENT) {
            *presence = PathPresence::dangling_link;
        }
    }
    return std::nullopt;
}

const char* path_separators() { return "/"; }

int own_descriptor(const std::string& path)
{
    const std::string fd_folder = "/dev/fd/";
    int descriptor = -1;
    if (path == "/dev/stdin") {
        descriptor = STDIN_FILENO;
    } else if (path == "/dev/stdout") {
        descriptor = STDOUT_FILENO;
    } else if (path == "/dev/stderr") {
        descriptor = STDERR_FILENO;
    } else if (path.compare(0, fd_folder.size(), fd_folder) == 0) {
        // As the kernel names them: decimal, no leading zero.
        const std::string number = path.substr(fd_folder.size());
        if (number.empty() || number.size() > 9 || (number.size() > 1 && number[0] == '0')) {
            return -1;
        }
        for (char c : number) {
            if (c < '0' || c > '9') return -1;
        }
        descriptor = std::atoi(number.c_str());
    }
    if (descriptor < 0 || fcntl(descriptor, F_GETFD) == -1) return -1;
    return descriptor;
}

bool descriptor_is_pipe(int descriptor)
{
    struct stat info {};
    return fstat(descriptor, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

Result check_source_file(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return reason_failure(Step::check_source, path, Reason::missing);
        return system_failure(Step::check_source, path, errno);
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    // Only a permission test: the source is opened for good once its kind is to be known.
    if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES) {
        return system_failure(Step::check_source, path, errno);
    }
    return std::nullopt;
}

namespace {

FileIdentity identity_of(const struct stat& info)
{
    FileIdentity identity;
    identity.type = S_ISREG(info.st_mode)   ? EntryType::file
                    : S_ISDIR(info.st_mode) ? EntryType::folder
                    : S_ISLNK(info.st_mode) ? EntryType::link
                                            : EntryType::other;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    return identity;
}

}  // namespace

Result identify_file(const std::string& path, FileIdentity* identity)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return reason_failure(Step::check_source, path, Reason::missing);
        return system_failure(Step::check_source, path, errno);
    }
    *identity = identity_of(info);
    return std::nullopt;
}

Result read_folder(const std::string& path, std::vector<FolderEntry>* entries)
{
    entries->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return system_failure(Step::read_source, path, errno);
    DIR* folder = fdopendir(fd);
    if (folder == nullptr) {
        const int error = errno;
        ::close(fd);
        return system_failure(Step::read_source, path, error);
    }
    Result failed;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(folder);
        if (entry == nullptr) {
            if (errno != 0) failed = system_failure(Step::read_source, path, errno);
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone since it was listed
            failed = system_failure(Step::read_source, path + "/" + name, errno);
            break;
        }
        entries->push_back({name, identity_of(info)});
    }
    closedir(folder);
    return failed;
}

Result make_folders(const std::string& path)
{
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) == 0) return std::nullopt;
    const std::size_t slash = path.find_last_of('/', path.find_last_not_of('/'));
    if (slash != std::string::npos && slash > 0) {
        if (const Result failed = make_folders(path.substr(0, slash))) return failed;
    }
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        return system_failure(Step::create_destination, path, errno);
    }
    return std::nullopt;
}

namespace {

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

#ifdef __APPLE__
const timespec& modified_time(const struct stat& info) { return info.st_mtimespec; }
const timespec& changed_time(const struct stat& info) { return info.st_ctimespec; }
#else
const timespec& modified_time(const struct stat& info) { return info.st_mtim; }
const timespec& changed_time(const struct stat& info) { return info.st_ctim; }
#endif

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool proc_fd_available() { return access("/proc/self/fd", X_OK) == 0; }

// The file under path opened for reading, decided on before it is opened so: a path
// descriptor, which opens nothing, tells what it is; only a regular file is then reopened
// through it, so a pipe swapped in never blocks the tool and a device is never opened. Without
// /proc (no path descriptors to reopen) it is opened without waiting and refused by its status.
Result open_regular_for_reading(const std::string& path, Descriptor* file, struct stat* info)
{
    const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
#ifdef O_PATH
    if (proc_fd_available()) {
        const Descriptor found{open(path.c_str(), O_PATH | O_CLOEXEC)};
        if (!found.is_open()) return system_failure(Step::read_source, path, errno);
        if (fstat(found.fd, info) != 0) return system_failure(Step::read_source, path, errno);
        if (!S_ISREG(info->st_mode)) {
            return reason_failure(Step::read_source, path, Reason::not_regular);
        }
        const std::string link = "/proc/self/fd/" + std::to_string(found.fd);
        *file = Descriptor{open(link.c_str(), flags)};
    } else {
        *file = Descriptor{open(path.c_str(), flags)};
    }
#else
    *file = Descriptor{open(path.c_str(), flags)};
#endif
    if (!file->is_open()) return system_failure(Step::read_source, path, errno);
    if (fstat(file->fd, info) != 0) return system_failure(Step::read_source, path, errno);
    if (!S_ISREG(info->st_mode)) {
        return reason_failure(Step::read_source, path, Reason::not_regular);
    }
    return std::nullopt;
}

// Waits for the tool's other runs on the same file. File systems without locks (some network
// ones) let the run go on unlocked: the lock is advisory anyway.
void lock_file(int fd)
{
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void take_stamp(const struct stat& info, SourceFile* source)
{
    source->size = static_cast<std::uintmax_t>(info.st_size);
    source->modified_ns = nanoseconds(modified_time(info));
    source->changed_ns = nanoseconds(changed_time(info));
}

}  // namespace

Result open_source(const std::string& path, SourceFile* source)
{
    // Another run may hold the lock and then replace the file: the name then leads to a new
    // file, which this run reads instead, once it holds that one's lock.
    constexpr int MAX_OPENS = 100;
    for (int attempt = 0; attempt < MAX_OPENS; ++attempt) {
        Descriptor file;
        struct stat info {};
        if (const Result failed = open_regular_for_reading(path, &file, &info)) return failed;
        lock_file(file.fd);
        struct stat named {};
        if (stat(path.c_str(), &named) == 0 && !same_file(named, info)) continue;
        // The status once locked: a writer that held the lock has finished by now.
        if (fstat(file.fd, &info) != 0) return system_failure(Step::read_source, path, errno);
        source->path = path;
        take_stamp(info, source);
        source->file = FileHandle{file.release()};
        return std::nullopt;
    }
    return reason_failure(Step::read_source, path, Reason::changed);
}

namespace {

// Reads length bytes at offset; false with errno set on a failure, with *short_read when the
// file ended before.
bool read_at(int fd, std::uintmax_t offset, std::uint8_t* bytes, std::size_t length,
             bool* short_read)
{
    *short_read = false;
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = pread(fd, bytes + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            *short_read = true;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_at(int fd, std::uintmax_t offset, const std::uint8_t* bytes, std::size_t length)
{
    std::size_t put = 0;
    while (put < length) {
        const ssize_t n = pwrite(fd, bytes + put, length - put, static_cast<off_t>(offset + put));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        put += static_cast<std::size_t>(n);
    }
    return true;
}

int fd_of(const FileHandle& handle) { return static_cast<int>(handle.value); }

}  // namespace

Result read_source_at(const SourceFile& source, std::uintmax_t offset, std::uint8_t* bytes,
                      std::size_t length)
{
    bool short_read = false;
    if (read_at(fd_of(source.file), offset, bytes, length, &short_read)) return std::nullopt;
    if (short_read) return reason_failure(Step::read_source, source.path, Reason::changed);
    return system_failure(Step::read_source, source.path, errno);
}

// The lock is held until the new file has the destination's name: the rename does not need the
// source closed here.
void release_before_replace(SourceFile*) {}

Result check_source_unchanged(const SourceFile& source)
{
    struct stat info {};
    if (fstat(fd_of(source.file), &info) != 0) {
        return system_failure(Step::read_source, source.path, errno);
    }
    SourceFile now;
    take_stamp(info, &now);
    if (now.size != source.size || now.modified_ns != source.modified_ns ||
        now.changed_ns != source.changed_ns) {
        return reason_failure(Step::read_source, source.path, Reason::changed);
    }
    return std::nullopt;
}

// ---- The destination -----------------------------------------------------------------------

namespace {

constexpr int MAX_NAME_TRIES = 100;
constexpr const char* TEMP_PREFIX = ".namswap-";
constexpr const char NAME_CHARACTERS[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t NAME_RANDOM_LENGTH = 6;

// The folder part of a path and the name in it: "a/b.d64" is "a" and "b.d64", "b.d64" is "."
// and "b.d64", "/b.d64" is "/" and "b.d64".
void split_path(const std::string& path, std::string* folder, std::string* name)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

// A folder descriptor that reads, where the folder lets it (a flush needs one), else one that
// only names it.
Descriptor open_folder(const std::string& folder, bool* flushable)
{
    *flushable = true;
    Descriptor fd{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
#ifdef O_PATH
    if (!fd.is_open() && errno == EACCES) {
        *flushable = false;
        fd = Descriptor{open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    }
#endif
    return fd;
}

// Whether the kernel will refuse to rename over this file of that folder: another user's file
// in a sticky folder of a third, for all but root.
bool sticky_refusal(const struct stat& folder, const struct stat& file)
{
    const uid_t user = geteuid();
    return (folder.st_mode & S_ISVTX) != 0 && user != 0 && file.st_uid != user &&
           folder.st_uid != user;
}

}  // namespace

Result check_destination(const std::string& path, Destination* destination)
{
    destination->path = path;
    std::string folder;
    split_path(path, &folder, &destination->name);
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0) {
        if (!nothing_there(errno)) return system_failure(Step::check_destination, path, errno);
        destination->presence = PathPresence::absent;
        destination->regular = true;
    } else {
        struct stat info = named;
        destination->through_link = S_ISLNK(named.st_mode);
        if (destination->through_link && stat(path.c_str(), &info) != 0) {
            if (errno != ENOENT) return system_failure(Step::check_destination, path, errno);
            destination->presence = PathPresence::dangling_link;
            return reason_failure(Step::check_destination, path, Reason::dangling_link);
        }
        destination->presence =
            S_ISDIR(info.st_mode) ? PathPresence::folder : PathPresence::present;
        if (S_ISDIR(info.st_mode)) {
            return reason_failure(Step::create_destination, path, Reason::is_folder);
        }
        destination->regular = S_ISREG(info.st_mode);
        if (!destination->regular) return std::nullopt;  // written directly
        destination->device = static_cast<std::uint64_t>(info.st_dev);
        destination->inode = static_cast<std::uint64_t>(info.st_ino);
        if (destination->through_link) {
            // The file a link leads to is replaced in its own folder.
            char* const resolved = realpath(path.c_str(), nullptr);
            if (resolved == nullptr) return system_failure(Step::check_destination, path, errno);
            const std::string target = resolved;
            std::free(resolved);
            split_path(target, &folder, &destination->name);
        }
    }
    Descriptor folder_fd = open_folder(folder, &destination->folder_flushable);
    if (!folder_fd.is_open()) {
        // A missing folder is the save's failure, as a missing file's would be.
        if (destination->presence != PathPresence::absent) {
            return system_failure(Step::check_destination, path, errno);
        }
        destination->folder_error = errno;
        return std::nullopt;
    }
    if (destination->presence == PathPresence::present) {
        struct stat folder_info {};
        struct stat file_info {};
        if (fstat(folder_fd.fd, &folder_info) == 0 &&
            fstatat(folder_fd.fd, destination->name.c_str(), &file_info,
                    AT_SYMLINK_NOFOLLOW) == 0 &&
            sticky_refusal(folder_info, file_info)) {
            return reason_failure(Step::check_destination, path, Reason::sticky_folder);
        }
    }
    destination->folder = FileHandle{folder_fd.release()};
    return std::nullopt;
}

namespace {

// Where a name's slot is looked for first: the names are random, so their characters spread
// them over the table.
std::size_t temp_slot_start(const std::string& name)
{
    std::size_t hash = 0;
    for (char c : name) hash = hash * 131 + static_cast<unsigned char>(c);
    return hash % TEMP_SLOTS;
}

// A temporary name changing hands: the handled signals held in this thread, and the name's
// slot (none when the table is full or the name unknown) marked as changing, so that a handler
// in another thread waits until the change is made.
struct TempChange {
    sigset_t before;
    TempSlot* slot = nullptr;
};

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

// A name that is short whatever the destination's, so a name up to the system's limit still
// leaves room for it. It need not be unpredictable: it is only ever created exclusively, and
// another one is tried when it is taken.
std::string temp_name()
{
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = static_cast<std::uint64_t>(getpid()) << 40;
    x ^= static_cast<std::uint64_t>(now.tv_sec) << 20 ^ static_cast<std::uint64_t>(now.tv_nsec);
    x += ++counter * 0x9E3779B97F4A7C15ULL;
    // splitmix64's finaliser, so that names made close together differ in every character.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    std::string name = TEMP_PREFIX;
    for (std::size_t i = 0; i < NAME_RANDOM_LENGTH; ++i) {
        name += NAME_CHARACTERS[x % (sizeof NAME_CHARACTERS - 1)];
        x /= sizeof NAME_CHARACTERS - 1;
    }
    return name;
}

// Makes a file under a new temporary name in the folder; the handler may remove it from the
// moment it has the name.
Descriptor create_temp_file(int folder, mode_t mode, std::string* name)
{
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        *name = temp_name();
        const TempChange change = begin_new_temp(folder, *name);
        Descriptor fd{openat(folder, name->c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
        end_temp_change(change, fd.is_open());
        if (fd.is_open() || errno != EEXIST) return fd;
    }
    return Descriptor{};
}

// Gives an unnamed file a name in the folder: first without /proc (Linux 6.10 lets any user do
// that), then through its link there. false with errno set; EEXIST when the name is taken.
bool link_unnamed(int fd, int folder, const std::string& name)
{
#ifdef AT_EMPTY_PATH
    if (linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
#endif
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, link.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Gives an unnamed file a new temporary name, for the handler to remove until the rename.
bool link_unnamed_temp(int fd, int folder, std::string* name)
{
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        *name = temp_name();
        const TempChange change = begin_new_temp(folder, *name);
        const bool linked = link_unnamed(fd, folder, *name);
        end_temp_change(change, linked);
        if (linked || errno != EEXIST) return linked;
    }
    return false;
}

// A file without a name in the folder (Linux's O_TMPFILE); not open where the system or the
// file system rules it out, or where no way to name it is sure to work: before Linux 6.10 only
// a process with CAP_DAC_READ_SEARCH may name it by its descriptor, and without /proc there is
// no other way.
Descriptor open_unnamed_file(int folder, mode_t mode)
{
#ifdef O_TMPFILE
    if (!proc_fd_available()) return Descriptor{};
    return Descriptor{openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode)};
#else
    (void)folder;
    (void)mode;
    return Descriptor{};
#endif
}

enum class CopyFailure { none, reading, source_ended, writing };

// Copies the whole source into fd: a clone of its blocks where the file system can share
// them, else a copy inside the kernel, else through a buffer, which also tells which side a
// failure was on (the kernel's copy cannot).
bool copy_contents(int from, int to, std::uintmax_t size, CopyFailure* failed)
{
#ifdef FICLONE
    if (ioctl(to, FICLONE, from) == 0) return true;
#endif
    std::uintmax_t done = 0;
#ifdef __linux__
    while (done < size) {
        off64_t in = static_cast<off64_t>(done);
        off64_t out = static_cast<off64_t>(done);
        const ssize_t n = copy_file_range(from, &in, to, &out, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a file system or kernel that cannot: the buffer below goes on
        done += static_cast<std::uintmax_t>(n);
    }
#endif
    std::vector<std::uint8_t> buffer;
    constexpr std::size_t CHUNK = 64 * 1024;
    while (done < size) {
        if (buffer.empty()) buffer.resize(CHUNK);
        const std::size_t length =
            size - done < CHUNK ? static_cast<std::size_t>(size - done) : CHUNK;
        bool short_read = false;
        if (!read_at(from, done, buffer.data(), length, &short_read)) {
            *failed = short_read ? CopyFailure::source_ended : CopyFailure::reading;
            return false;
        }
        if (!write_at(to, done, buffer.data(), length)) {
            *failed = CopyFailure::writing;
            return false;
        }
        done += length;
    }
    return true;
}

}  // namespace

Result create_new_file(const Destination& destination, NewFile* file)
{
    if (destination.folder_error != 0) {
        return system_failure(Step::create_destination, destination.path, destination.folder_error);
    }
    const int folder = fd_of(destination.folder);
    // A replacing file starts private and gets the old file's mode; a new one the mode the
    // umask (or the folder's default ACL) gives.
    const mode_t mode = destination.presence == PathPresence::present ? 0600 : 0666;
    Descriptor fd = open_unnamed_file(folder, mode);
    file->unnamed = fd.is_open();
    // Systems and file systems without unnamed files refuse them with one error or another.
    if (!file->unnamed) fd = create_temp_file(folder, mode, &file->temp_name);
    if (!fd.is_open()) return system_failure(Step::create_destination, destination.path, errno);
    file->file = FileHandle{fd.release()};
    return std::nullopt;
}

Result create_file_from_bytes(const Destination& destination, const std::uint8_t* bytes,
                              std::size_t length, NewFile* file)
{
    if (const Result failed = create_new_file(destination, file)) return failed;
    if (write_at(fd_of(file->file), 0, bytes, length)) return std::nullopt;
    const Failure failure = system_failure(Step::write_destination, destination.path, errno);
    discard_copy(destination, file);
    return failure;
}

Result create_copy(const Destination& destination, const SourceFile& source, NewFile* copy)
{
    if (const Result failed = create_new_file(destination, copy)) return failed;
    CopyFailure failed_side = CopyFailure::none;
    if (!copy_contents(fd_of(source.file), fd_of(copy->file), source.size, &failed_side)) {
        const Failure failure =
            failed_side == CopyFailure::source_ended
                ? reason_failure(Step::read_source, source.path, Reason::changed)
            : failed_side == CopyFailure::reading
                ? system_failure(Step::read_source, source.path, errno)
                : system_failure(Step::write_destination, destination.path, errno);
        discard_copy(destination, copy);
        return failure;
    }
    copy->size = source.size;
    return std::nullopt;
}

Result read_copy_at(const NewFile& copy, const Destination& destination, std::uintmax_t offset,
                    std::uint8_t* bytes, std::size_t length)
{
    bool short_read = false;
    if (read_at(fd_of(copy.file), offset, bytes, length, &short_read)) return std::nullopt;
    return system_failure(Step::write_destination, destination.path, short_read ? EIO : errno);
}

Result write_copy_at(const NewFile& copy, const Destination& destination, std::uintmax_t offset,
                     const std::uint8_t* bytes, std::size_t length)
{
    if (write_at(fd_of(copy.file), offset, bytes, length)) return std::nullopt;
    return system_failure(Step::write_destination, destination.path, errno);
}

void discard_copy(const Destination& destination, NewFile* copy)
{
    if (!copy->temp_name.empty()) {
        const int folder = fd_of(destination.folder);
        const TempChange change = begin_temp_change(folder, copy->temp_name);
        unlinkat(folder, copy->temp_name.c_str(), 0);
        end_temp_change(change, false);
    }
    copy->temp_name.clear();
    copy->file = FileHandle{};
}

namespace {

struct Attribute {
    std::string name;
    std::vector<char> value;
};

// On Linux, POSIX ACLs are among them (system.posix_acl_access).
std::vector<Attribute> read_attributes(int fd)
{
    std::vector<Attribute> attributes;
#ifdef __linux__
    const ssize_t listed = flistxattr(fd, nullptr, 0);
    if (listed <= 0) return attributes;
    std::vector<char> names(static_cast<std::size_t>(listed));
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got <= 0) return attributes;
    const char* const end = names.data() + got;
    for (const char* name = names.data(); name < end; name += std::strlen(name) + 1) {
        const ssize_t length = fgetxattr(fd, name, nullptr, 0);
        if (length < 0) continue;
        Attribute attribute{name, std::vector<char>(static_cast<std::size_t>(length))};
        const ssize_t copied =
            fgetxattr(fd, name, attribute.value.data(), attribute.value.size());
        if (copied < 0) continue;
        attribute.value.resize(static_cast<std::size_t>(copied));
        attributes.push_back(std::move(attribute));
    }
#else
    (void)fd;
#endif
    return attributes;
}

// Those the system refuses to set for this user (trusted.*, some security.*) are left out.
void write_attributes(int fd, const std::vector<Attribute>& attributes)
{
#ifdef __linux__
    for (const Attribute& attribute : attributes) {
        fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0);
    }
#else
    (void)fd;
    (void)attributes;
#endif
}

// What a replacing file takes over, read from a descriptor of the file that is replaced.
struct OldFile {
    struct stat info {};
    std::vector<Attribute> attributes;  // the extended attributes the user may read
};

// After the bytes are written, as a write by an ordinary user clears the set-user and
// set-group bits, and before the mode, as a change of owner clears them too.
bool take_over(int fd, const OldFile& old)
{
    // Only root may give a file away; a member of the file's group may still give it to that
    // group, so that the group's other members keep their access.
    const bool both_kept = fchown(fd, old.info.st_uid, old.info.st_gid) == 0;
    if (!both_kept && fchown(fd, static_cast<uid_t>(-1), old.info.st_gid) != 0) {
        // The user's own group stays; what was kept is read back below.
    }
    struct stat now {};
    if (fstat(fd, &now) != 0) return false;
    write_attributes(fd, old.attributes);
    // Set-user and set-group bits are carried only to a file of the same owner and group.
    mode_t kept = 0777 | S_ISVTX;
    if (now.st_uid == old.info.st_uid) kept |= S_ISUID;
    if (now.st_gid == old.info.st_gid) kept |= S_ISGID;
    return fchmod(fd, old.info.st_mode & kept) == 0;
}

bool is_checked_file(const Destination& destination, const struct stat& info)
{
    return static_cast<std::uint64_t>(info.st_dev) == destination.device &&
           static_cast<std::uint64_t>(info.st_ino) == destination.inode && S_ISREG(info.st_mode);
}

Failure changed_failure(const Destination& destination)
{
    return reason_failure(Step::create_destination, destination.path, Reason::destination_changed);
}

// The file found at the question, opened again for writing: the kernel decides whether it may
// be written (its permissions; for a link, through the link, the protection of links in sticky
// folders), and it must still be the same file where it was found. Neither truncated nor
// created, and a pipe put there meanwhile makes the open fail instead of wait.
Result open_checked_file(const Destination& destination, OldFile* old)
{
    const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const Descriptor fd{destination.through_link
                            ? open(destination.path.c_str(), flags)
                            : openat(fd_of(destination.folder), destination.name.c_str(),
                                     flags | O_NOFOLLOW)};
    if (!fd.is_open()) {
        if (errno == ELOOP || errno == ENOENT || errno == ENXIO) {
            return changed_failure(destination);
        }
        return system_failure(Step::create_destination, destination.path, errno);
    }
    if (fstat(fd.fd, &old->info) != 0) {
        return system_failure(Step::create_destination, destination.path, errno);
    }
    struct stat placed {};
    if (!is_checked_file(destination, old->info) ||
        fstatat(fd_of(destination.folder), destination.name.c_str(), &placed,
                AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_checked_file(destination, placed)) {
        return changed_failure(destination);
    }
    old->attributes = read_attributes(fd.fd);
    return std::nullopt;
}

bool exchange_unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// Puts the temporary file in place of the file checked at the question, and only of that one:
// the two are exchanged, and the one swapped out is looked at; if it is not the checked file,
// they are exchanged back. Where the system cannot exchange, it is looked at just before.
Result replace_checked(const Destination& destination, const std::string& temp)
{
    const int folder = fd_of(destination.folder);
    const char* name = destination.name.c_str();
    struct stat info {};
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    // Changing throughout: while another program's file has the temporary name, the handler
    // must not remove it.
    const TempChange change = begin_temp_change(folder, temp);
    if (renameat2(folder, temp.c_str(), folder, name, RENAME_EXCHANGE) == 0) {
        const bool same = fstatat(folder, temp.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                          is_checked_file(destination, info);
        if (!same) {
            renameat2(folder, temp.c_str(), folder, name, RENAME_EXCHANGE);
            end_temp_change(change, true);
            return reason_failure(Step::rename_destination, destination.path,
                                  Reason::destination_changed);
        }
        unlinkat(folder, temp.c_str(), 0);
        end_temp_change(change, false);
        return std::nullopt;
    }
    end_temp_change(change, true);
    if (errno == ENOENT) {
        return reason_failure(Step::rename_destination, destination.path,
                              Reason::destination_changed);
    }
    if (!exchange_unsupported(errno)) {
        return system_failure(Step::rename_destination, destination.path, errno);
    }
#endif
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_checked_file(destination, info)) {
        return reason_failure(Step::rename_destination, destination.path,
                              Reason::destination_changed);
    }
    const TempChange renaming = begin_temp_change(folder, temp);
    const bool renamed = renameat(folder, temp.c_str(), folder, name) == 0;
    end_temp_change(renaming, !renamed);
    if (!renamed) return system_failure(Step::rename_destination, destination.path, errno);
    return std::nullopt;
}

// Gives a named temporary file the destination's name where nothing is: a rename that
// refuses to replace, else a second link, else (a file system without links: vfat) a file
// made under the name exclusively and written in place.
Result place_new(const Destination& destination, NewFile* copy)
{
    const int folder = fd_of(destination.folder);
    const char* name = destination.name.c_str();
    const char* temp = copy->temp_name.c_str();
    const Failure appeared =
        reason_failure(Step::rename_destination, destination.path, Reason::appeared);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    const TempChange change = begin_temp_change(folder, copy->temp_name);
    const bool renamed = renameat2(folder, temp, folder, name, RENAME_NOREPLACE) == 0;
    end_temp_change(change, !renamed);
    if (renamed) {
        copy->temp_name.clear();
        return std::nullopt;
    }
    if (errno == EEXIST) return appeared;
    if (!exchange_unsupported(errno)) {
        return system_failure(Step::rename_destination, destination.path, errno);
    }
#endif
    const TempChange linking = begin_temp_change(folder, copy->temp_name);
    const bool linked = linkat(folder, temp, folder, name, 0) == 0;
    if (linked) unlinkat(folder, temp, 0);
    end_temp_change(linking, !linked);
    if (linked) {
        copy->temp_name.clear();
        return std::nullopt;
    }
    if (errno == EEXIST) return appeared;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP) {
        return system_failure(Step::rename_destination, destination.path, errno);
    }
    // No link at all here: a crash from now on can leave a partial new file, but never
    // touches another file.
    Descriptor fd{openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (!fd.is_open()) {
        if (errno == EEXIST) return appeared;
        return system_failure(Step::create_destination, destination.path, errno);
    }
    struct stat info {};
    CopyFailure ignored = CopyFailure::none;
    if (fstat(fd_of(copy->file), &info) != 0 ||
        !copy_contents(fd_of(copy->file), fd.fd, static_cast<std::uintmax_t>(info.st_size),
                       &ignored) ||
        fsync(fd.fd) != 0 || !fd.close()) {
        const Failure failure = system_failure(Step::write_destination, destination.path, errno);
        unlinkat(folder, name, 0);
        return failure;
    }
    copy->in_place = true;
    return std::nullopt;
}

// The new name reaches the disk with the folder. File systems that cannot flush a folder say
// so with EINVAL or ENOTSUP; the image is in place all the same.
Result flush_folder(const Destination& destination)
{
    if (!destination.folder_flushable) return std::nullopt;
    if (fsync(fd_of(destination.folder)) == 0) return std::nullopt;
    if (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP) return std::nullopt;
    return system_failure(Step::flush_folder, destination.path, errno);
}

}  // namespace

namespace {

// What a replacing copy takes from the file it replaces, done once, after its last write and
// before its flush.
Result take_over_checked(const Destination& destination, NewFile* copy)
{
    if (copy->finished || destination.presence != PathPresence::present) {
        copy->finished = true;
        return std::nullopt;
    }
    OldFile old;
    if (const Result failed = open_checked_file(destination, &old)) return failed;
    if (!take_over(fd_of(copy->file), old)) {
        return system_failure(Step::create_destination, destination.path, errno);
    }
    copy->finished = true;
    return std::nullopt;
}

// The flushed copy given the destination's name.
Result give_name(const Destination& destination, NewFile* copy)
{
    const int fd = fd_of(copy->file);
    const bool replacing = destination.presence == PathPresence::present;
    if (copy->unnamed) {
        if (!replacing) {
            if (link_unnamed(fd, fd_of(destination.folder), destination.name)) return std::nullopt;
            return errno == EEXIST
                       ? reason_failure(Step::rename_destination, destination.path,
                                        Reason::appeared)
                       : system_failure(Step::rename_destination, destination.path, errno);
        }
        if (!link_unnamed_temp(fd, fd_of(destination.folder), &copy->temp_name)) {
            return system_failure(Step::rename_destination, destination.path, errno);
        }
    }
    const Result failed =
        replacing ? replace_checked(destination, copy->temp_name) : place_new(destination, copy);
    // Written in place, the copy is still under its temporary name, for discard_copy.
    if (!failed && !copy->in_place) copy->temp_name.clear();
    return failed;
}

// After give_name: the copy removed on failure, its descriptor closed either way.
Result end_naming(const Destination& destination, NewFile* copy, const Result& failed)
{
    if (failed || copy->in_place) discard_copy(destination, copy);
    copy->file = FileHandle{};
    return failed;
}

}  // namespace

Result commit_copy(Destination* destination, NewFile* copy)
{
    Result failed = take_over_checked(*destination, copy);
    if (!failed && fsync(fd_of(copy->file)) != 0) {
        failed = system_failure(Step::flush_destination, destination->path, errno);
    }
    if (!failed) failed = give_name(*destination, copy);
    if (const Result ended = end_naming(*destination, copy, failed)) return ended;
    return flush_folder(*destination);
}

Result finish_copy(const Destination& destination, NewFile* copy)
{
    const Result failed = take_over_checked(destination, copy);
    if (failed) discard_copy(destination, copy);
    return failed;
}

Result name_flushed_copy(Destination* destination, NewFile* copy)
{
    Result failed = take_over_checked(*destination, copy);
    if (!failed) failed = give_name(*destination, copy);
    return end_naming(*destination, copy, failed);
}

namespace {

#ifdef __linux__
constexpr long FUSE_MAGIC = 0x65735546;
#endif
// Far more than a chunk of a collection needs; a hard limit of a million or none at all is not
// asked for whole, as some systems refuse that for a soft limit.
constexpr rlim_t MOST_OPEN_FILES = 65536;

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
Descriptor flush_descriptor(const Destination& destination)
{
    if (!destination.folder_flushable) return Descriptor{};
    return Descriptor{fcntl(fd_of(destination.folder), F_DUPFD_CLOEXEC, 0)};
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
    for (const BatchFileSystem& known : batch->file_systems) {
        if (known.device == device) return std::nullopt;
    }
    BatchFileSystem found;
    found.device = device;
    Descriptor fd;
    if (whole_flush_works(fd_of(destination.folder))) fd = flush_descriptor(destination);
    found.flush_each = !fd.is_open();
    found.flush_through = FileHandle{fd.release()};
    batch->file_systems.push_back(std::move(found));
    return std::nullopt;
}

Result batch_flush(SaveBatch* batch, const std::vector<const NewFile*>& copies)
{
    const std::lock_guard<std::mutex> held(batch->lock);
#ifdef __linux__
    for (BatchFileSystem& file_system : batch->file_systems) {
        if (file_system.flush_each) continue;
        if (syncfs(fd_of(file_system.flush_through)) == 0) continue;
        // A kernel older than the call (or a sandbox that hides it): each file's own flush.
        if (errno != ENOSYS) return batch_failure(errno);
        file_system.flush_each = true;
    }
#endif
    for (const NewFile* copy : copies) {
        if (!copy->file.is_open()) continue;  // discarded
        const int fd = fd_of(copy->file);
        struct stat info {};
        if (fstat(fd, &info) != 0) return batch_failure(errno);
        const std::uint64_t device = static_cast<std::uint64_t>(info.st_dev);
        // A file whose device no noted folder has (never noted, or the files of an overlay
        // file system, which report their lower one's) is flushed on its own.
        const auto flushed = std::find_if(
            batch->file_systems.begin(), batch->file_systems.end(),
            [device](const BatchFileSystem& known) {
                return known.device == device && !known.flush_each;
            });
        if (flushed != batch->file_systems.end()) continue;
        if (fsync(fd) != 0) return batch_failure(errno);
    }
    return std::nullopt;
}

Result flush_folders(const std::vector<const Destination*>& destinations)
{
    std::set<std::pair<std::uint64_t, std::uint64_t>> flushed;
    Result first;
    for (const Destination* destination : destinations) {
        if (!destination->folder.is_open()) continue;
        struct stat info {};
        if (fstat(fd_of(destination->folder), &info) == 0 &&
            !flushed.emplace(static_cast<std::uint64_t>(info.st_dev),
                             static_cast<std::uint64_t>(info.st_ino))
                 .second) {
            continue;
        }
        const Result failed = flush_folder(*destination);
        if (failed && !first) first = failed;
    }
    return first;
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

namespace {

bool write_all(int fd, const std::uint8_t* bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// A device or a pipe can't be replaced by a rename, and holds nothing a failed write could
// spoil.
Result open_stream_target(int descriptor, const std::string& path, StreamTarget* target)
{
    target->path = path;
    target->descriptor = descriptor;
    if (descriptor >= 0) return std::nullopt;
    Descriptor opened{open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)};
    if (!opened.is_open()) return system_failure(Step::create_destination, path, errno);
    target->descriptor = opened.fd;
    target->opened = FileHandle{opened.release()};
    return std::nullopt;
}

Result write_stream(const StreamTarget& target, const std::uint8_t* bytes, std::size_t length)
{
    if (write_all(target.descriptor, bytes, length)) return std::nullopt;
    return system_failure(Step::write_destination, target.path, errno);
}

Result close_stream_target(StreamTarget* target)
{
    if (!target->opened.is_open()) return std::nullopt;
    Descriptor closing{fd_of(target->opened)};
    target->opened.value = -1;
    target->descriptor = -1;
    if (!closing.close()) return system_failure(Step::write_destination, target->path, errno);
    return std::nullopt;
}

