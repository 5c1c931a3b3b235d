// The usage text and the error exit that prints it.
#pragma once

#include <string>

// Title, usage line and option help, on standard output; name replaces the usage line's %s.
void print_usage(const char* name);

// The usage text, then a line for every option the usage text leaves out (from the option
// table) and the image kinds the tool reads.
void print_help(const char* name);

// The error exit: message on standard error with no line break, two line breaks and the usage
// text on standard output; returns the status it ends with, 1.
int fail(const std::string& message);
