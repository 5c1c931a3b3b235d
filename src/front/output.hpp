// How the tool's own lines meet the terminal: errors and warnings after what standard output
// holds so far, and reverse video only where a terminal shows it and NO_COLOR allows it.
#pragma once

#include <string>

#include "front/command_line.hpp"

// The line on standard error, standard output flushed first, so that a terminal or a "2>&1"
// shows both streams in order.
void print_error_line(const std::string& line);

// Whether a listing draws reverse video: always or never as -color says, and by default (auto)
// where standard output is a terminal and NO_COLOR, as its convention has it, is not set to
// anything but the empty text.
bool reverse_video_wanted(ColorWhen when);
