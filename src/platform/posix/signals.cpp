// How the process meets signals on POSIX systems: the terminal put back and the temporary files
// removed before an ending signal ends it, the terminal's raw mode for a key kept through a
// stop and a continue.
#include "platform/signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/system.hpp"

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

// Set once a collection starts: an ending signal is then only noted, in noted_signal, for the
// main thread to end by once its work is safe (it removes its own temporary files then). A
// second one ends the process at once, as if nothing were deferred: the main thread may be
// waiting on a reader of its report that never reads.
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

}  // namespace

namespace {

// How deep the thread's holds go: only the outermost changes the mask.
thread_local int holds = 0;

}  // namespace

sigset_t hold_signals()
{
    sigset_t before;
    if (holds++ > 0) {
        sigemptyset(&before);  // the outer hold puts the mask back
        return before;
    }
    const sigset_t held = handled_signals();
    sigprocmask(SIG_BLOCK, &held, &before);
    return before;
}

void release_signals(const sigset_t& before)
{
    if (--holds > 0) return;
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
}

namespace {

// The handlers below make only async-signal-safe calls: a signal may come in the middle of
// anything.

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
    int first = 0;
    if (deferring != 0 && noted_signal.compare_exchange_strong(first, sig)) return;
    restore_terminal_in_handler();
    remove_temp_files_in_handler();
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

// nohup, or a shell starting a background job, has chosen to ignore it: then that is put
// back. One call a signal, not a look and then a change: the caller holds the signals, so one
// that comes before it is put back waits, and is dropped as ignored.
void install_unless_ignored(int sig, const struct sigaction& action)
{
    struct sigaction before {};
    if (sigaction(sig, &action, &before) == 0 && before.sa_handler == SIG_IGN) {
        sigaction(sig, &before, nullptr);
    }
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
    const sigset_t before = hold_signals();
    for_each_ending_signal([](int sig) { install_unless_ignored(sig, ending_action); });
    for (int sig : STOP_SIGNALS) install_unless_ignored(sig, stop_action);
    install_unless_ignored(SIGCONT, continue_action);
    release_signals(before);
}

void defer_ending_signals() { deferring = 1; }

int deferred_signal() { return noted_signal.load(); }

void end_by_deferred_signal(int sig)
{
    const sigset_t held = hold_signals();
    deferring = 0;
    restore_terminal_in_handler();
    // The caller has removed its copies; one a thread still holds goes here.
    remove_temp_files_in_handler();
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

// ---- The terminal while a key is read -----------------------------------------------------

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
