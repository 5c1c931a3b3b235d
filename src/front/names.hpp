// Rewriting the names of an image's directory under the rules, and the words for a link
// that ended the walk.
#pragma once

#include <string>

#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "rewrite/rules.hpp"

// Appends "Updating: " to *progress (nothing when it is null), then rewrites the name of every
// used entry in chain order, appending a "." for every byte a rule wrote and, under
// only_first, one "Onlyfirst go on...!" line an entry. The names rewritten before a bad link
// stay rewritten; the guard says where the walk stopped.
LinkGuard rewrite_directory(DiskImage* image, const RewriteRules& rules, std::string* progress);

// The "WARNING: " line for a guard whose problem is not none.
std::string link_warning(const ImageKind& kind, const LinkGuard& guard);
