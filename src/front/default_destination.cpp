// The destination's name made from the source's, apart from the rest of destination.cpp: it
// needs no file service, so the web page names its download with it.
#include "front/destination.hpp"

#include "image/image_kind.hpp"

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
    return "";
}

bool is_gzip_name(const std::string& path)
{
    const std::string ending = ".gz";
    if (path.size() < ending.size()) return false;
    for (std::size_t i = 0; i < ending.size(); ++i) {
        if (lower(path[path.size() - ending.size() + i]) != ending[i]) return false;
    }
    return true;
}

std::string default_destination(const std::string& source_path, const std::string& kind_extension)
{
    // A gzip file's name is derived from the image name before its ".gz", which it keeps.
    const std::string gz = ".gz";
    if (is_gzip_name(source_path)) {
        return default_destination(source_path.substr(0, source_path.size() - gz.size()),
                                   kind_extension) +
               gz;
    }
    const std::string extension = image_extension(source_path);
    if (extension.empty()) return source_path + ".out" + kind_extension;
    return source_path.substr(0, source_path.size() - extension.size()) + ".out" + extension;
}
