// How the process meets signals that would end or stop it; one implementation file per
// platform.
#pragma once

#include "base/failure.hpp"

// Called once, first thing. A signal whose default action ends the process (interrupt,
// termination, hang-up, quit, the user, timer and CPU-limit signals) puts the terminal back as
// it was before a key was read and removes the temporary files of the copies not yet named
// (those being made in other threads too), then ends the process by that same signal. A stop signal
// puts the terminal back and stops the process; once continued, a key still awaited is read raw
// again. A write beyond the file size limit fails with an error instead of ending the process. A
// signal that was ignored when the process started stays ignored.
void install_signal_handlers();

// From here on a write to standard output after its reader has gone fails instead of ending
// the process.
void ignore_lost_output_reader();

// After the image itself failed to be written into descriptor: when that is a pipe whose
// reader has gone, ends the process by the signal a pipe's writer gets, as cat would end.
// Returns otherwise.
void end_if_reader_gone(int descriptor, const Failure& failure);

// For a process with threads that makes many temporary files at once: from here on an ending
// signal only notes itself, and removing the temporary files is the caller's. A second ending
// signal, one already noted, is met as before: the process ends at once. A stop signal and
// SIGPIPE are met as before.
void defer_ending_signals();

// The ending signal noted since defer_ending_signals, or 0.
int deferred_signal();

// Ends the process by that signal, as it would have ended without a handler.
void end_by_deferred_signal(int sig);
