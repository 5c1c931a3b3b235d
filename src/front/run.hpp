// One invocation from its arguments to its exit status.
#pragma once

#include <string>
#include <vector>

// Parses, checks, and then shows a screen or does one run: destination, confirmation, load,
// walk, save. Returns the exit status (0, 1, or 5 when overwriting was declined); errors on
// the command line end the process through the error exit instead.
int run_namswap(const std::vector<std::string>& arguments);
