#include "front/destination.hpp"

#include <cstdio>

#include "platform/console.hpp"

namespace {

constexpr std::size_t EXTENSION_LENGTH = 4;

}  // namespace

std::string default_destination(const std::string& source_path)
{
    const std::size_t length = source_path.size();
    const std::size_t kept = length < EXTENSION_LENGTH ? length : length - EXTENSION_LENGTH;
    return source_path.substr(0, kept) + ".out.d64";
}

bool confirm_overwrite()
{
    std::fputs("Destination file already exists!\n", stdout);
    std::fputs("Press y to overwrite, other to cancel [y/N]", stdout);
    std::fflush(stdout);
    const int key = read_key();
    const bool yes = key == 'y' || key == 'Y';
    std::fputs(yes ? "\nOverwrite activated!\n\n" : "\nAborted.\n\n", stdout);
    std::fflush(stdout);
    return yes;
}
