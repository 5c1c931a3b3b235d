// Console, file and signal services on Linux, macOS and the BSDs.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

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

#ifdef PATH_MAX
constexpr std::size_t PATH_BYTES = PATH_MAX;
#else
constexpr std::size_t PATH_BYTES = 4096;
#endif

// The handlers read these, so they change only while the handled signals are held back: the
// terminal's settings before a key was read and while it is read, whether the tool is reading
// a key, whether the terminal has been made raw for it, and the temporary file's name.
termios terminal_before_key{};
termios terminal_for_key{};
volatile sig_atomic_t key_wanted = 0;
volatile sig_atomic_t terminal_raw = 0;
char temp_path[PATH_BYTES];
volatile sig_atomic_t temp_named = 0;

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
    if (temp_named != 0) unlink(temp_path);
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

void end_by_signal(int sig)
{
    restore_terminal_in_handler();
    remove_temp_in_handler();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    // Unblocked and raised again, it ends the process as it would have without the handler,
    // so the parent sees which signal it was.
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    raise(sig);
}

// Stopped by the same signal, so that the shell reports the stop as it would without the
// handler. The kernel does not stop a group that no shell could continue (an orphaned one):
// then the raise returns at once.
void stop_by_signal(int sig)
{
    const int saved = errno;
    restore_terminal_in_handler();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    raise(sig);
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

void prepare_console() {}

// ---- Files ---------------------------------------------------------------------------------

std::string system_error_text(int error) { return std::strerror(error); }

PathPresence path_presence(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return PathPresence::absent;
    if (S_ISDIR(info.st_mode)) return PathPresence::folder;
    if (!S_ISLNK(info.st_mode)) return PathPresence::present;
    if (stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? PathPresence::folder : PathPresence::present;
    }
    return errno == ENOENT ? PathPresence::dangling_link : PathPresence::present;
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

Result check_source_file(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return reason_failure(Step::check_source, path, Reason::missing);
        return system_failure(Step::check_source, path, errno);
    }
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    const Descriptor file{open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    if (!file.is_open()) return system_failure(Step::check_source, path, errno);
    return std::nullopt;
}

Result source_file_size(const std::string& path, std::uintmax_t* size)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return system_failure(Step::read_source, path, errno);
    if (!S_ISREG(info.st_mode)) return reason_failure(Step::read_source, path, Reason::not_regular);
    *size = static_cast<std::uintmax_t>(info.st_size);
    return std::nullopt;
}

Result read_source_file(const std::string& path, std::uint8_t* bytes, std::size_t length)
{
    Descriptor file{open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    if (!file.is_open()) return system_failure(Step::read_source, path, errno);
    struct stat info {};
    if (fstat(file.fd, &info) != 0) return system_failure(Step::read_source, path, errno);
    // Swapped for something else since its size was taken: never read from a pipe or device.
    if (!S_ISREG(info.st_mode)) return reason_failure(Step::read_source, path, Reason::not_regular);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = read(file.fd, bytes + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_failure(Step::read_source, path, errno);
        if (n == 0) return reason_failure(Step::read_source, path, Reason::changed);
        got += static_cast<std::size_t>(n);
    }
    // One byte more shows a file that grew since its size was taken.
    std::uint8_t extra = 0;
    ssize_t n = 0;
    do {
        n = read(file.fd, &extra, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return system_failure(Step::read_source, path, errno);
    if (n > 0) return reason_failure(Step::read_source, path, Reason::changed);
    if (!file.close()) return system_failure(Step::read_source, path, errno);
    return std::nullopt;
}

namespace {

// Tries at making a temporary name that is not taken yet.
constexpr int MAX_NAME_TRIES = 100;
constexpr const char* TEMP_PREFIX = "/.namswap-";
constexpr const char NAME_CHARACTERS[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t NAME_RANDOM_LENGTH = 6;

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// False with errno set when the system took fewer bytes than given.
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

// A device or a pipe can't be replaced by a rename, and holds nothing a failed write could
// spoil. A pipe waits here for its reader.
Result write_directly(const std::string& path, const std::uint8_t* bytes, std::size_t length)
{
    Descriptor fd{open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)};
    if (!fd.is_open()) return system_failure(Step::create_destination, path, errno);
    if (!write_all(fd.fd, bytes, length) || !fd.close()) {
        return system_failure(Step::write_destination, path, errno);
    }
    return std::nullopt;
}

// A name in folder that is short whatever the destination's name, so that a destination name
// up to the system's limit still leaves room for it. It need not be unpredictable: it is only
// ever created exclusively, and another one is tried when it is taken.
std::string temp_name(const std::string& folder)
{
    static std::uint64_t counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = static_cast<std::uint64_t>(getpid()) << 40;
    x ^= static_cast<std::uint64_t>(now.tv_sec) << 20 ^ static_cast<std::uint64_t>(now.tv_nsec);
    x += ++counter * 0x9E3779B97F4A7C15ULL;
    // splitmix64's finaliser, so that names made close together differ in every character.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    std::string name = folder + TEMP_PREFIX;
    for (std::size_t i = 0; i < NAME_RANDOM_LENGTH; ++i) {
        name += NAME_CHARACTERS[x % (sizeof NAME_CHARACTERS - 1)];
        x /= sizeof NAME_CHARACTERS - 1;
    }
    return name;
}

// Gives the temporary name to the handler by the time the file has it; called with the
// signals held.
void hold_temp_name(const std::string& name)
{
    std::memcpy(temp_path, name.c_str(), name.size() + 1);
    temp_named = 1;
}

// Makes a file under a new temporary name; the name is the handler's to remove from the moment
// the file has it.
Descriptor create_temp_file(const std::string& folder, mode_t mode)
{
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        const std::string name = temp_name(folder);
        if (name.size() >= sizeof temp_path) {
            errno = ENAMETOOLONG;
            return Descriptor{};
        }
        const sigset_t before = hold_signals();
        Descriptor fd{
            open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
        if (fd.is_open()) hold_temp_name(name);
        release_signals(before);
        if (fd.is_open() || errno != EEXIST) return fd;
    }
    return Descriptor{};
}

// A file without a name in folder (Linux's O_TMPFILE); not open where the system, the file
// system or a missing /proc (through which alone it can be given a name) rules it out.
Descriptor open_unnamed_file(const std::string& folder, mode_t mode)
{
#ifdef O_TMPFILE
    if (access("/proc/self/fd", X_OK) == 0) {
        return Descriptor{open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)};
    }
#else
    (void)folder;
    (void)mode;
#endif
    return Descriptor{};
}

// Gives the unnamed file fd a name through its link in /proc: target itself when there is
// nothing to replace (failing if something has come there meanwhile), else a new temporary
// name, which the handler removes until the rename.
bool name_unnamed_file(int fd, const std::string& target, bool replacing)
{
#ifdef O_TMPFILE
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (!replacing) {
        return linkat(AT_FDCWD, link.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    const std::string folder = folder_of(target);
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        const std::string name = temp_name(folder);
        if (name.size() >= sizeof temp_path) {
            errno = ENAMETOOLONG;
            return false;
        }
        const sigset_t before = hold_signals();
        const bool linked =
            linkat(AT_FDCWD, link.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (linked) hold_temp_name(name);
        release_signals(before);
        if (linked || errno != EEXIST) return linked;
    }
#else
    (void)fd;
    (void)target;
    (void)replacing;
    errno = ENOTSUP;
#endif
    return false;
}

// Moves the temporary file over target; the handler no longer removes it once it is there.
bool rename_temp_file(const std::string& target)
{
    const sigset_t before = hold_signals();
    const bool renamed = rename(temp_path, target.c_str()) == 0;
    if (renamed) temp_named = 0;
    release_signals(before);
    return renamed;
}

void remove_temp_file()
{
    const sigset_t before = hold_signals();
    if (temp_named != 0) unlink(temp_path);
    temp_named = 0;
    release_signals(before);
}

struct Attribute {
    std::string name;
    std::vector<char> value;
};

// What a replacing file takes over from the file it replaces.
struct OldFile {
    struct stat info {};
    std::vector<Attribute> attributes;  // the extended attributes the user may read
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

// The new name reaches the disk with the folder; a folder that can't be synced (some network
// file systems) still holds the complete file.
void sync_folder(const std::string& folder)
{
    const Descriptor fd{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (fd.is_open()) fsync(fd.fd);
}

// The steps of writing the new file; the first that fails, with its errno, is the Failure.
Result write_steps(Descriptor* fd, const std::string& path, const std::string& target,
                   const OldFile* old, bool unnamed, const std::uint8_t* bytes,
                   std::size_t length)
{
    if (!write_all(fd->fd, bytes, length)) return system_failure(Step::write_destination, path, errno);
    if (old != nullptr && !take_over(fd->fd, *old)) {
        return system_failure(Step::create_destination, path, errno);
    }
    if (fsync(fd->fd) != 0) return system_failure(Step::flush_destination, path, errno);
    // With nothing to replace, an unnamed file takes the destination's name itself.
    if (unnamed && !name_unnamed_file(fd->fd, target, old != nullptr)) {
        return system_failure(Step::rename_destination, path, errno);
    }
    if (!fd->close()) {
        const Failure failure = system_failure(Step::write_destination, path, errno);
        if (unnamed && old == nullptr) unlink(target.c_str());
        return failure;
    }
    if ((!unnamed || old != nullptr) && !rename_temp_file(target)) {
        return system_failure(Step::rename_destination, path, errno);
    }
    return std::nullopt;
}

// Writes the new file in target's folder and gives it target's name: complete and on disk
// before it has any name at all where the system can make unnamed files, or else under a
// temporary name that the handler removes. old is the file replaced, or null for a new one.
Result write_new_file(const std::string& path, const std::string& target, const OldFile* old,
                      const std::uint8_t* bytes, std::size_t length)
{
    const std::string folder = folder_of(target);
    // A replacing file starts private and gets the old file's mode; a new one the mode the
    // umask (or the folder's default ACL) gives.
    const mode_t mode = old != nullptr ? 0600 : 0666;
    Descriptor fd = open_unnamed_file(folder, mode);
    const bool unnamed = fd.is_open();
    // Systems and file systems without unnamed files refuse them with one error or another.
    if (!unnamed) fd = create_temp_file(folder, mode);
    if (!fd.is_open()) return system_failure(Step::create_destination, path, errno);
    if (const Result failed = write_steps(&fd, path, target, old, unnamed, bytes, length)) {
        remove_temp_file();
        return failed;
    }
    sync_folder(folder);
    return std::nullopt;
}

// The path of the file a link leads to, once it has been opened as that file: the new file
// is made in that file's folder and renamed over it.
bool linked_file(const std::string& link, const struct stat& opened, std::string* path)
{
    char* const resolved = realpath(link.c_str(), nullptr);
    if (resolved == nullptr) return false;
    *path = resolved;
    std::free(resolved);
    struct stat info {};
    if (lstat(path->c_str(), &info) != 0) return false;
    // Changed between the open and the resolution: better no write than one elsewhere.
    if (info.st_dev != opened.st_dev || info.st_ino != opened.st_ino) {
        errno = EAGAIN;
        return false;
    }
    return true;
}

}  // namespace

Result write_descriptor(int descriptor, const std::string& path, const std::uint8_t* bytes,
                        std::size_t length)
{
    if (!write_all(descriptor, bytes, length)) {
        return system_failure(Step::write_destination, path, errno);
    }
    return std::nullopt;
}

Result replace_file(const std::string& path, const std::uint8_t* bytes, std::size_t length)
{
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0) {
        if (errno != ENOENT) return system_failure(Step::create_destination, path, errno);
        return write_new_file(path, path, nullptr, bytes, length);
    }
    struct stat info = named;
    // A link to nothing would have its target made: refused, as cp refuses it.
    if (S_ISLNK(named.st_mode) && stat(path.c_str(), &info) != 0) {
        return reason_failure(Step::create_destination, path, Reason::dangling_link);
    }
    if (S_ISDIR(info.st_mode)) return reason_failure(Step::create_destination, path, Reason::is_folder);
    if (!S_ISREG(info.st_mode)) return write_directly(path, bytes, length);

    // The kernel decides whether this name may be written: the file's permissions, and for a
    // link the protection of links in sticky folders. Neither truncated nor created, and a
    // pipe put there meanwhile makes the open fail instead of wait.
    OldFile old;
    {
        const Descriptor fd{open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
        if (!fd.is_open()) return system_failure(Step::create_destination, path, errno);
        if (fstat(fd.fd, &old.info) != 0) return system_failure(Step::create_destination, path, errno);
        if (!S_ISREG(old.info.st_mode)) {
            return reason_failure(Step::create_destination, path, Reason::not_regular);
        }
        old.attributes = read_attributes(fd.fd);
    }
    std::string target = path;
    if (S_ISLNK(named.st_mode) && !linked_file(path, old.info, &target)) {
        return system_failure(Step::create_destination, path, errno);
    }
    return write_new_file(path, target, &old, bytes, length);
}
