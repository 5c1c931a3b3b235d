// The console services that differ between systems; one implementation file per platform.
#pragma once

#include <cstddef>
#include <string>

#include "base/failure.hpp"

// One keystroke from standard input, without echo and without Enter on a terminal (Ctrl-C
// is read as a key); what was typed after it (the rest of a word, of an arrow key's sequence)
// is discarded rather than left for the next program. Reads one byte when input is not a
// terminal; -1 at end of input.
int read_key();

// Asks the desktop to show url in the web browser without waiting for it; false when no
// opener could be started. The opener outlives the process and its terminal session.
bool open_web_page(const std::string& url);

// Text for standard output, held as a stream's buffer holds it (written once a block is full,
// on a terminal at each line's end) until flush_text_output. Every byte held is written: a
// write a signal interrupts or cuts short is taken up again where it stopped.
void write_text_output(const std::string& text);

// Bytes for standard output, held as write_text_output holds text, but never given the line
// ends of a system's text mode: a line feed stays one byte.
void write_binary_output(const std::string& bytes);

// Text for standard error, written at once and whole, as standard output's is; its failures
// go untold.
void write_error_output(const std::string& text);

// Writes what standard output holds; Step::write_output with the system's error when some of
// the text given to it since the start could not be written (a full disk, a closed descriptor).
Result flush_text_output();

// Whether standard output is a terminal that can show reverse video.
bool stdout_is_terminal();

// Whether standard error is a terminal, which a progress display may be drawn on.
bool stderr_is_terminal();

// How many columns the terminal of standard error has now (it may be resized at any time); 0
// when that is not known.
std::size_t stderr_columns();

// Readies the console for UTF-8 text and terminal escape sequences where that needs asking.
void prepare_console();
