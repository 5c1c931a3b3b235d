#include "front/destination.hpp"

#include <cstdio>

#include "platform/console.hpp"

namespace {

constexpr const char* IMAGE_EXTENSIONS[] = {".d64", ".d71", ".d81"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name's final image extension in lower case; empty when it has none.
std::string image_extension(const std::string& name)
{
    for (const char* extension : IMAGE_EXTENSIONS) {
        std::string wanted = extension;
        if (name.size() < wanted.size()) continue;
        std::string ending = name.substr(name.size() - wanted.size());
        for (char& c : ending) c = lower(c);
        if (ending == wanted) return wanted;
    }
    return "";
}

}  // namespace

std::string default_destination(const std::string& source_path, const std::string& kind_extension)
{
    const std::string extension = image_extension(source_path);
    if (extension.empty()) return source_path + ".out" + kind_extension;
    return source_path.substr(0, source_path.size() - extension.size()) + ".out" + extension;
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
