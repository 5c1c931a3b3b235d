#include "front/number.hpp"

#include <cctype>
#include <cstdlib>

namespace {

// Where the digits of text begin: after leading white space and one sign.
const char* digits_start(const char* text)
{
    while (std::isspace(static_cast<unsigned char>(*text)) != 0) ++text;
    if (*text == '+' || *text == '-') ++text;
    return text;
}

bool is_bare_hex_prefix(const char* digits)
{
    return digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') &&
           std::isxdigit(static_cast<unsigned char>(digits[2])) == 0;
}

// C23's strtol (glibc 2.38 and later, also in C++ programs) reads "0b" as a binary prefix;
// base 0 as the tool knows it has none, so such a number is the 0 before the "b".
bool is_binary_prefix(const char* digits)
{
    return digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B');
}

}  // namespace

ParsedNumber parse_number(const std::string& text)
{
    ParsedNumber number;
    const char* digits = digits_start(text.c_str());
    if (is_bare_hex_prefix(digits)) return number;
    if (is_binary_prefix(digits)) {
        number.used = true;
        return number;
    }
    char* end = nullptr;
    number.value = std::strtol(text.c_str(), &end, 0);
    number.used = end != text.c_str();
    return number;
}
