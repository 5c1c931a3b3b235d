// An imported text's entry lines written into the directory itself (-entries): the entries'
// order, block counts and types, DEL entries added and removed, directory sectors taken.
#pragma once

#include <optional>
#include <vector>

#include "front/listing.hpp"
#include "front/name_text.hpp"
#include "image/directory.hpp"
#include "image/disk_image.hpp"

// The fields of each used entry of the directory, as its line shows them.
std::vector<EntryFields> entry_fields(const DiskImage& image, const Directory& directory);

struct EntriesImport {
    Directory directory;            // the directory as the lines leave it
    std::vector<NameBytes> before;  // each entry's name before, in the new order
    unsigned differ = 0;            // bytes of the entries and the header that differ
};

// Matches the lines to the used entries (a line that shows an entry as it stands is that
// entry's, the first one left; the others are given to the entries left, in order), checks the
// changes, and then writes them: the entries in the lines' order into the slots they used, new
// ones into the chain's free slots and then into sectors the kind's DOS would take, removed
// ones cleared as a scratch clears them. Refused with nothing changed: a count of lines that
// does not fit, a removal of anything but a DEL starting on track 0, a directory that needs
// more sectors than its track has free.
std::optional<TextError> import_entries(DiskImage* image, const Directory& directory,
                                        const NamesText& names, EntriesImport* result);
