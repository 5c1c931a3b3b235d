// Runs the built tool on a new pseudo-terminal, as from a user's console: the terminal is its
// controlling terminal and standard input, and its standard output and error unless they go
// to a pipe. One key can be typed, or a signal sent, once the tool reads keys one by one. POSIX
// only: tests of a launched build skip it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <termios.h>

struct PtyCall {
    std::vector<std::string> args;
    std::string cwd;  // empty: the test's own folder
    // Set on top of the test's own environment; a value of none removes the variable.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    bool raw_terminal = false;   // the terminal starts raw, so output reaches out byte for byte
    bool output_to_pipe = false; // standard output and error to a pipe; the terminal only echoes
    // Typed once the terminal has left line mode (ICANON and ECHO off) and out holds
    // key_after_text; none: nothing is typed and the tool runs to its end.
    std::optional<std::string> key = std::nullopt;
    std::string key_after_text = {};
    // Sent to the tool by its pid instead of typing the key, when the key would be typed.
    int signal = 0;
    // The tool runs as a job of a stand-in for a shell that leads the terminal's session: in
    // a process group of its own, in the foreground unless started_in_background. When the
    // tool stops, the stand-in takes the terminal back and sets it as it was before the tool
    // started, as a shell does; the test then brings the tool to the foreground again (first
    // continuing it in the background with continue_in_background_first) and types key once
    // the tool reads single keys. With signal, the signal is sent first and the stop awaited.
    bool job_control = false;
    bool started_in_background = false;
    bool continue_in_background_first = false;
    // The terminal's width; 0: as the system makes a new one.
    unsigned short columns = 0;
    // Once out holds resize_after_text, the tool is stopped, the terminal made resize_to columns
    // wide (the system tells the tool by SIGWINCH) and the tool continued, so that it goes on
    // from the moment of the resize; 0: no resize. Not with job_control, a key or a signal.
    unsigned short resize_to = 0;
    std::string resize_after_text = {};
    // The limit of open files the tool starts with; 0: the test's own.
    unsigned open_file_limit = 0;
};

// A stop of a job, as its shell saw it.
struct PtyStop {
    int signal = 0;       // the signal that stopped it; 0 when it did not stop in time
    termios settings{};   // the terminal as the tool left it when it stopped
};

struct PtyRun {
    std::string out;         // all the tool wrote, from the terminal or from the pipe
    std::string before_key;  // the part of out written before the key was typed
    std::string after_key;   // the rest of out
    std::string echoed;      // with output_to_pipe: what the terminal itself showed
    bool key_typed = false;  // the tool was ready for the key in time and it was written
    bool signal_sent = false;  // the same for the signal
    int status = -1;         // exit status; -1 when ended by a signal or killed after 20 s
    int signal = 0;          // the signal that ended the tool; 0 when it exited
    std::string unread;      // input the tool left in the terminal, for the next program to read
    termios settings_before{};  // the terminal before the tool started
    termios settings_at_key{};  // when the key was typed
    termios settings_after{};   // after the tool had ended
    std::vector<PtyStop> stops;  // with job_control: each stop, in order
    std::size_t resized_at = std::string::npos;  // with resize_to: the size of out at the resize
};

PtyRun run_on_pty(const PtyCall& call);
