// The information screens: worked examples, the short PETSCII table, and the version.
#pragma once

// Prints the worked command lines.
void print_examples();

// Prints the PETSCII table, waits for one key, and for "i" or "I" opens the web page with
// the full list (or prints its address when no browser can be started).
void show_petscii_info();

// Prints "namswap <version>" with the version of the build.
void print_version();
