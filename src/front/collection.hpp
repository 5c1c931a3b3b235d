// A whole collection in one run: the images given and those found in the folders given,
// rewritten in place, into a folder, or only looked at, by a pool of threads, with one line an
// image in the order they were found and a summary at the end.
#pragma once

#include "front/command_line.hpp"

// Runs the collection the settings describe; returns 0 when no image failed, else 1. An
// ending signal leaves the images done as they are and those under way as they were, prints
// the summary so far and ends the process by that signal.
int run_collection(const RunSettings& settings);
