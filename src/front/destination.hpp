// The destination image: its name when none is given, and the question before overwriting.
#pragma once

#include <string>

// The source name less its last four characters (its ".d64", whatever they are) plus
// ".out.d64"; a name shorter than four characters keeps all of them.
std::string default_destination(const std::string& source_path);

// Asks whether an existing destination may be overwritten; true for "y" or "Y".
bool confirm_overwrite();
