// The tool's fixed texts and settings, each kept in one place, line by line as printed.
#pragma once

constexpr const char* PROGRAM_NAME = "namswap";
constexpr const char* PETSCII_INFO_URL = "https://www.c64-wiki.com/wiki/PETSCII_Codes_in_Listings";
