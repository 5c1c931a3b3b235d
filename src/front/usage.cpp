#include "front/usage.hpp"

#include <string>

#include "front/options.hpp"
#include "front/texts.hpp"
#include "platform/console.hpp"

namespace {

constexpr const char* OPTION_HELP[] = {
    "",
    "-koala ....... Toggle between Koala and non Koala format ",
    "-tokoala ..... Change to Koala format  ",
    "-fromkoala ... Change from Koala to easier readable non Koala format ",
    "-nice ........ Exchange characters that can be displaced nicer in lower case ",
    "-from <num>... Source character to exchange from (0-255) ",
    "-to <num>..... Destination character to exchange to (0-255) ",
    "-onlyfirst.... Only replace first character in file names ",
    "-examples..... Show examples (with no other options) ",
    "-petscii...... Show PETSCII code information ",
    "",
    "<num>......... PETSCII code (number as integer or hex number: 0-255 or 0x00-0xff) ",
    "<src>,<dest>.. Always provide the full file name including extension .d64 ",
};

}  // namespace

void print_usage(const char* name)
{
    write_text_output("Replaces characters within a directory listing. (Version: 1.0) \n");
    write_text_output("\n");
    write_text_output(std::string(name) +
                      " [-nice] [-[to|from]koala [<num>]] [-from <num> -to <num>] [-onlyfirst] "
                      "<d64 src> [<d64 dest]\n");
    for (const char* line : OPTION_HELP) write_text_output(std::string(line) + "\n");
}

void print_help(const char* name)
{
    print_usage(name);
    write_text_output("\n");
    for (const std::string& line : option_help_lines()) write_text_output(line + "\n");
    write_text_output("\n");
    for (const std::string& line : kinds_help_lines()) write_text_output(line + "\n");
}

int fail(const std::string& message)
{
    // What was written before goes first; the error exit's status is 1 whatever the text does.
    discard(flush_text_output());
    write_error_output(message);
    write_text_output("\n\n");
    print_usage(PROGRAM_NAME);
    discard(flush_text_output());
    return 1;
}
