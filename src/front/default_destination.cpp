// The destination's name made from the source's, apart from the rest of destination.cpp: it
// needs no file service, so the web page names its download with it.
#include "front/destination.hpp"

#include "image/image_kind.hpp"
#include "image/wrapper.hpp"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string image_extension(const std::string& name)
{
    for (const KindFamily& family : kind_families()) {
        const std::string wanted = family.extension;
        if (name.size() < wanted.size()) continue;
        std::string ending = name.substr(name.size() - wanted.size());
        for (char& c : ending) c = lower(c);
        if (ending == wanted) return wanted;
    }
    return file_kind_extension(name);
}

std::string default_destination(const std::string& source_path, const std::string& kind_extension)
{
    // A wrapped file's name is derived from the image name before the wrapper's suffix, which
    // follows it in lower case.
    const Wrapper& wrapper = wrapper_for_name(source_path);
    const std::string image = unwrapped_name(source_path, wrapper);
    const std::string suffix = wrapper.suffix;
    // A zip archive's name says nothing of its images' kinds.
    if (&wrapper == &zip_wrapper()) return image + ".out" + suffix;
    const std::string extension = image_extension(image);
    if (extension.empty()) return image + ".out" + kind_extension + suffix;
    return image.substr(0, image.size() - extension.size()) + ".out" + extension + suffix;
}
