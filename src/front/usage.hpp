// The usage text and the error exit that prints it.
#pragma once

#include <string>

// Title, usage line and option help, on standard output; name replaces the usage line's %s.
void print_usage(const char* name);

// The usage text followed by the block on the options that only help names.
void print_help(const char* name);

// message on standard error with no line break, two line breaks and the usage text on
// standard output, then exit with status 1.
[[noreturn]] void fail(const std::string& message);
