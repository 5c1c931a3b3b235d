// The destination image: its name when none is given, and the question before overwriting.
#pragma once

#include <string>

// The source name with a final ".d64", ".d71" or ".d81" (in any case) replaced by ".out"
// and that extension in lower case; a name without one of them gets ".out" and
// kind_extension (the source's kind, ".d64" say) appended.
std::string default_destination(const std::string& source_path, const std::string& kind_extension);

// Asks whether an existing destination may be overwritten; true for "y" or "Y".
bool confirm_overwrite();
