// How the process meets a console's control events on Windows: the temporary files of the
// copies not yet named removed before the system ends it.
#include "platform/signals.hpp"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "platform/windows/system.hpp"

// The temporary files a console control event removes, of copies made in any thread. The
// handler runs in a thread of its own; the files are opened with delete sharing, so the removal
// takes effect as the process ends.
std::mutex temp_lock;

// Never destroyed: the handler may run while the process ends.
std::set<std::string>& temp_files()
{
    static std::set<std::string>* const files = new std::set<std::string>;
    return *files;
}

void forget_temp_file(const std::string& path)
{
    const std::lock_guard<std::mutex> held(temp_lock);
    temp_files().erase(path);
}

namespace {

// Set once a collection starts: an event is then only noted, for the main thread to end by
// once its work is safe; it removes its own temporary files. A second one ends the process at
// once, as if nothing were deferred.
volatile LONG deferring = 0;
volatile LONG noted_event = 0;

// The signal number a console event stands for, as the C runtime numbers them.
constexpr LONG SIGNAL_INTERRUPT = 2;
constexpr LONG SIGNAL_TERMINATE = 15;
// The status a process ended by Ctrl+C has.
constexpr UINT ENDED_BY_CONTROL_C = 0xC000013A;

BOOL WINAPI on_console_event(DWORD event)
{
    const LONG sig = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGNAL_INTERRUPT
                                                                       : SIGNAL_TERMINATE;
    if (InterlockedCompareExchange(&deferring, 0, 0) != 0 &&
        InterlockedCompareExchange(&noted_event, sig, 0) == 0) {
        return TRUE;
    }
    // Held from here on, so that no copy takes a temporary name the handler has not seen.
    temp_lock.lock();
    for (const std::string& path : temp_files()) DeleteFileA(path.c_str());
    return FALSE;  // the next handler, the system's own, ends the process
}

}  // namespace

// A console's settings are not changed by reading a key, so only the temporary file needs
// removing; Windows has no signal for a file size limit.
void install_signal_handlers() { SetConsoleCtrlHandler(on_console_event, TRUE); }

void defer_ending_signals() { InterlockedExchange(&deferring, 1); }

int deferred_signal() { return static_cast<int>(InterlockedCompareExchange(&noted_event, 0, 0)); }

void end_by_deferred_signal(int)
{
    std::fflush(stdout);
    temp_lock.lock();
    for (const std::string& path : temp_files()) DeleteFileA(path.c_str());
    ExitProcess(ENDED_BY_CONTROL_C);
}

// A write to a pipe whose reader has gone fails here anyway.
void ignore_lost_output_reader() {}

// The failed write is reported: a console tool here has no signal to end by.
void end_if_reader_gone(int, const Failure&) {}
