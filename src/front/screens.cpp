#include "front/screens.hpp"

#include <string>

#include "front/texts.hpp"
#include "front/version.hpp"
#include "platform/console.hpp"

namespace {

constexpr const char* EXAMPLES[] = {
    "Examples: ",
    "",
    "%s -from 65 -to 66 -onlyfirst test.d64 ",
    "Replaces each first A with a B ",
    "",
    "%s -from 65 -to 66 test.d64 ",
    "%s -from 0x41 -to 0x42 test.d64 ",
    "Replaces each A (PETSCII code 65) with a B  (PETSCII code 66), no matter where ",
    "",
    "%s -koala test.d64 ",
    "Toggle between Koala and non Koala format ",
    "",
    "%s -fromkoala 92 test.d64 test_new.d64 ",
    "Convert from Koala using alternative character with PETSCII code 92 ",
    "",
    "%s -nice test.d64 ",
    "Exchanges characters that can be displaced nicer in lower case",
    "",
    // The lines above are the examples as they always were; the commands added since follow.
    "%s -map 65=66,66=65 test.d64",
    "Swaps every A and B at once: each pair is applied to the name as it was",
    "",
    "%s -nice -dryrun disks",
    "Tells what -nice would change in each image in the folder disks, and writes nothing",
    "",
    "%s -nice -inplace disks",
    "Rewrites each image in the folder disks and its subfolders where it stands",
    "",
    "%s -nice -into out disks",
    "Writes each image of the folder disks, rewritten, into the folder out",
    "",
    "%s -list -json disks",
    "Writes a catalogue of each image of the folder disks, one JSON line an image",
    "",
    "%s -export names.txt test.d64",
    "Writes the names as text to names.txt, to edit in a text editor",
    "",
    "%s -import names.txt -list test.d64",
    "%s -import names.txt test.d64 test_new.d64",
    "Shows the directory with the names of names.txt, then writes the image with them",
    "",
};

// As shown on screen: the "37 %" row keeps its column because the source text had "%%".
constexpr const char* PETSCII_SCREEN[] = {
    "Some typical PETSCII codes are: ",
    "",
    "32 Space |   41 )   |   58 :   |   66 B          ",
    "33 !     |   42 *   |   59 ;   |   90 Z          ",
    "35 #     |   43 +   |   60 <   |   91 [          ",
    "36 $     |   44 ,   |   61 =   |   92 Pound      ",
    "37 %     |   45 -   |   62 >   |   93 ]          ",
    "38 &     |   46 .   |   63 ?   |   94 ^          ",
    "39 '     |   47 /   |   64 @   |   95 arrow left ",
    "40 (     |   48 0   |   65 A   |  129 rev spade  ",
    "",
    "Press i for more info. Any other to continue.",
};

}  // namespace

void print_examples()
{
    for (const char* line : EXAMPLES) {
        const std::string text = line;
        const std::size_t at = text.find("%s");
        if (at == std::string::npos) {
            write_text_output(text + "\n");
        } else {
            write_text_output(text.substr(0, at) + PROGRAM_NAME + text.substr(at + 2) + "\n");
        }
    }
}

void show_petscii_info()
{
    for (const char* line : PETSCII_SCREEN) write_text_output(std::string(line) + "\n");
    // Shown before the key is read; the screen's status is told by the last flush, its caller's.
    discard(flush_text_output());
    const int key = read_key();
    if (key == 'i' || key == 'I') {
        if (!open_web_page(PETSCII_INFO_URL)) {
            write_text_output(std::string(PETSCII_INFO_URL) + "\n");
        }
    }
    // As above: the caller flushes again and tells a failure.
    discard(flush_text_output());
}

void print_version()
{
    write_text_output(std::string(PROGRAM_NAME) + " " + NAMSWAP_VERSION + "\n");
}
