// Rewriting every used directory entry of an image in place.
#pragma once

#include <string>

#include "image/disk_image.hpp"
#include "rewrite/rules.hpp"

// Appends "Updating: " and the rules' progress marks to *progress (nothing when it is null),
// then rewrites the used entries in chain order, first slot to eighth. Returns the chain's
// warning line, empty when the chain ended normally; the names rewritten before a bad link
// stay rewritten.
std::string walk_directory(DiskImage& image, const RewriteRules& rules, std::string* progress);
