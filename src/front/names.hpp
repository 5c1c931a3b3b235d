// Rewriting the names of an image's directory under the rules.
#pragma once

#include <vector>

#include "front/listing.hpp"
#include "front/name_text.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"
#include "rewrite/rules.hpp"

// Rewrites the name of every used entry of the directory, walked on this image, in chain
// order, then the name in each section's header; returns how many bytes a rule wrote in each
// (the entries', then the sections'). The names rewritten before a bad link stay rewritten;
// directory.stopped says where the walk stopped.
std::vector<unsigned> rewrite_directory(DiskImage* image, const Directory& directory,
                                        const RewriteRules& rules);

// Gives the used entries of the directory, in chain order, the names given for them (as many
// as there are entries), writing only the sectors where a byte differs; returns how many bytes
// of the entries differed. A section's header that bore its entry's name is given its new one.
unsigned write_names(DiskImage* image, const Directory& directory,
                     const std::vector<NameBytes>& names);

// Writes the names of an imported text over the directory's, and the header's name and ID
// where the text has them; returns how many bytes differed.
unsigned import_names(DiskImage* image, const Directory& directory, const NamesText& names);
