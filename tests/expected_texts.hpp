// Texts the tool must print exactly, written out once for every test that compares them.
#pragma once

#include <string>

// The title, usage line and option help, as printed with the program name "namswap".
inline std::string expected_usage()
{
    return "Replaces characters within a directory listing. (Version: 1.0) \n"
           "\n"
           "namswap [-nice] [-[to|from]koala [<num>]] [-from <num> -to <num>] [-onlyfirst] "
           "<d64 src> [<d64 dest]\n"
           "\n"
           "-koala ....... Toggle between Koala and non Koala format \n"
           "-tokoala ..... Change to Koala format  \n"
           "-fromkoala ... Change from Koala to easier readable non Koala format \n"
           "-nice ........ Exchange characters that can be displaced nicer in lower case \n"
           "-from <num>... Source character to exchange from (0-255) \n"
           "-to <num>..... Destination character to exchange to (0-255) \n"
           "-onlyfirst.... Only replace first character in file names \n"
           "-examples..... Show examples (with no other options) \n"
           "-petscii...... Show PETSCII code information \n"
           "\n"
           "<num>......... PETSCII code (number as integer or hex number: 0-255 or 0x00-0xff) \n"
           "<src>,<dest>.. Always provide the full file name including extension .d64 \n";
}

// What the error exit puts on standard output after its message went to standard error.
inline std::string expected_fail_stdout() { return "\n\n" + expected_usage(); }

// What -help (also -h and --help) prints: the usage text and the options it leaves out.
inline std::string expected_help()
{
    return expected_usage() +
           "\n"
           "-list......... Show the directory as a C64 lists it, after the changes, and write "
           "nothing \n"
           "-help......... Show this help (also -h and --help) \n"
           "\n"
           "Images........ D64 of 35 to 42 tracks, D71 or D81, with or without error bytes, \n"
           "               told by their size; the destination is the whole source but the names \n";
}
