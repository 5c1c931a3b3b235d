// The information screens: worked examples, and the short PETSCII table.
#pragma once

// Prints the worked command lines.
void print_examples();

// Prints the PETSCII table, waits for one key, and for "i" or "I" opens the web page with
// the full list (or prints its address when no browser can be started).
void show_petscii_info();
