// Number arguments, read as strtol reads them with base 0 (decimal, 0x hex, 0 octal).
#pragma once

#include <string>

struct ParsedNumber {
    long value = 0;     // saturated like strtol's, so every huge value stays above 255
    bool used = false;  // whether any character made up a number
};

// A "0x" with no hexadecimal digit after it is no number at all, as the Windows C library
// reads it, whatever the C library in use does; "0b" is no binary prefix but the number 0.
ParsedNumber parse_number(const std::string& text);
