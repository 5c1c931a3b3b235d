// How a path given on the command line is named to std::filesystem, which on Windows does not
// read narrow strings in the code page that argv and fopen use.
#pragma once

#include <filesystem>
#include <string>

std::filesystem::path file_path(const std::string& path);
