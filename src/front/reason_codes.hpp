// The stable codes a machine-readable report names a failure and a skip by: lower_case words
// that stay as they are whatever the words for the user become.
#pragma once

#include "base/failure.hpp"
#include "front/texts.hpp"

// The code of the Failure's reason ("missing", "no_image_kind", "gzip_damaged", ...).
const char* reason_code(const Failure& failure);

// "symbolic_link", "output_folder", "changed_since_found".
const char* skip_code(SkipReason reason);
