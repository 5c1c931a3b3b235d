#include "front/number.hpp"

#include <cctype>
#include <cstdlib>

namespace {

bool is_bare_hex_prefix(const char* text)
{
    while (std::isspace(static_cast<unsigned char>(*text)) != 0) ++text;
    if (*text == '+' || *text == '-') ++text;
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
           std::isxdigit(static_cast<unsigned char>(text[2])) == 0;
}

}  // namespace

ParsedNumber parse_number(const std::string& text)
{
    ParsedNumber number;
    if (is_bare_hex_prefix(text.c_str())) return number;
    char* end = nullptr;
    number.value = std::strtol(text.c_str(), &end, 0);
    number.used = end != text.c_str();
    return number;
}
