#include <cstring>
#include <iterator>

#include "image/gzip.hpp"
#include "image/image_reasons.hpp"
#include "image/wrapper.hpp"
#include "image/zip.hpp"

// The rows' code reaches zlib, which the web page does not link: it builds the rows without
// it and unwraps in the browser.
#ifdef NAMSWAP_WRAPPER_CODE
#define WRAPPER_CODE(unwrap, wrap) unwrap, wrap
#else
#define WRAPPER_CODE(unwrap, wrap) nullptr, nullptr
#endif

namespace {

const Wrapper WRAPPERS[] = {
    {"gzip", ".gz", ImageReason::gzip_no_image_kind, ImageReason::gzip_too_large,
     WRAPPER_CODE(unwrap_gzip, wrap_gzip), true, "\x1f\x8b"},
    // Standard input is never taken for a zip: it has no magic here.
    {"zip", ".zip", ImageReason::zip_no_image, ImageReason::zip_too_large,
     WRAPPER_CODE(unwrap_zip, wrap_zip), true, ""},
    {"plain", "", ImageReason::no_image_kind, ImageReason::no_image_kind, nullptr, nullptr, false,
     ""},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_in(const std::string& name, const char* suffix)
{
    const std::size_t length = std::strlen(suffix);
    if (name.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (lower(name[name.size() - length + i]) != suffix[i]) return false;
    }
    return true;
}

}  // namespace

const Wrapper& wrapper_for_head(const std::uint8_t* head, std::size_t length)
{
    for (const Wrapper& wrapper : WRAPPERS) {
        const std::size_t magic = std::strlen(wrapper.magic);
        if (magic > 0 && length >= magic && std::memcmp(head, wrapper.magic, magic) == 0) {
            return wrapper;
        }
    }
    return plain_wrapper();
}

const Wrapper& wrapper_for_name(const std::string& name)
{
    for (const Wrapper& wrapper : WRAPPERS) {
        if (ends_in(name, wrapper.suffix)) return wrapper;
    }
    return plain_wrapper();
}

const Wrapper& zip_wrapper() { return WRAPPERS[std::size(WRAPPERS) - 2]; }

const Wrapper& plain_wrapper() { return WRAPPERS[std::size(WRAPPERS) - 1]; }

std::string unwrapped_name(const std::string& name, const Wrapper& wrapper)
{
    return name.substr(0, name.size() - std::strlen(wrapper.suffix));
}

const Wrapper* wrappers_begin() { return std::begin(WRAPPERS); }
const Wrapper* wrappers_end() { return std::end(WRAPPERS); }
