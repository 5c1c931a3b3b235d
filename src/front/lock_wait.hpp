// Waiting for an image that another run of the tool holds locked: the waiting line on standard
// error, a try at most every 100 ms, and between tries the noted signal and the time limit.
// No timer signal is used, so SIGALRM ends a waiting run as it ends any other.
#pragma once

#include <chrono>
#include <string>

struct LockWait {
    std::string path;  // the image waited for
    long seconds = 0;  // the most it is waited for
    std::chrono::steady_clock::time_point start;
    bool terminal = false;  // the line drawn again each second; else printed once
    long shown = -1;        // the seconds left as last drawn
};

// The wait begun: its line shown, unless no time is to be waited. The caller holds no lock of
// its own by now.
LockWait begin_lock_wait(const std::string& path, long seconds);

// The pause before the next try, up to 100 ms, the line drawn again on a terminal when its
// second has changed. False, at once, when the time is up or an ending signal has been noted.
bool pause_for_lock(LockWait* wait);

// The line cleared from a terminal, for another line to be written there, until the next pause
// draws it again; what was printed once stays.
void hide_lock_wait(LockWait* wait);

// The wait over: its line cleared from a terminal.
void end_lock_wait(LockWait* wait);
