// The destination image: its name when none is given or a folder is, and the question before
// overwriting.
#pragma once

#include <string>

#include "base/failure.hpp"

// The name's final extension of an image kind (".d64", ".g64", ...) in lower case; empty when
// it has none.
std::string image_extension(const std::string& name);

// The source name with a final image extension of one of the kinds (".d64", ".d71", ".d81", in
// any case) replaced by ".out" and that extension in lower case; a name without one of them
// gets ".out" and kind_extension (the source's kind, ".d64" say) appended. A wrapped file's
// name (ending in ".gz", any case) is made from the name before the wrapper's suffix, and the
// suffix, in lower case, follows it.
std::string default_destination(const std::string& source_path, const std::string& kind_extension);

// Whether dest names a folder to write into: one that exists, or a name ending in a separator.
// A failure to look is the Result.
Expected<bool> is_folder_destination(const std::string& dest);

// The file in folder dest under the source's own file name, as cp names it.
std::string destination_in_folder(const std::string& dest, const std::string& source_path);

// Asks whether an existing destination may be overwritten; true for "y" or "Y", or at once
// when assume_yes.
bool confirm_overwrite(bool assume_yes);
