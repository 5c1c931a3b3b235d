#include "front/destination.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

#include "front/texts.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"
#include "platform/path.hpp"

namespace {

bool ends_in_separator(const std::string& path)
{
    return !path.empty() && std::strchr(path_separators(), path.back()) != nullptr;
}

}  // namespace

Expected<bool> is_folder_destination(const std::string& dest)
{
    if (ends_in_separator(dest)) return true;
    PathPresence presence = PathPresence::absent;
    if (const Result failed = path_presence(dest, &presence)) return *failed;
    return presence == PathPresence::folder;
}

std::string destination_in_folder(const std::string& dest, const std::string& source_path)
{
    const std::size_t separator = source_path.find_last_of(path_separators());
    const std::string file = separator == std::string::npos ? source_path
                                                            : source_path.substr(separator + 1);
    return ends_in_separator(dest) ? dest + file : dest + "/" + file;
}

bool confirm_overwrite(bool assume_yes)
{
    write_text_output(text_destination_exists());
    // Shown before the key is read; a run's status depends on its image, not on this text.
    discard(flush_text_output());
    // With -yes the question still stands in the log, answered as if y had been typed; no key
    // is read.
    bool yes = assume_yes;
    if (!yes) {
        const int key = read_key();
        yes = key == 'y' || key == 'Y';
    }
    write_text_output(text_overwrite_answer(yes));
    // As the question: the text of a run that writes an image is not its product.
    discard(flush_text_output());
    return yes;
}
