#include "front/names.hpp"

#include "image/dir_entry.hpp"

static_assert(FILE_NAME_LENGTH == NAME_LENGTH, "the rules rewrite the whole name field");

LinkGuard rewrite_directory(DiskImage* image, const RewriteRules& rules, std::string* progress)
{
    if (progress != nullptr) progress->append("Updating: ");
    const Directory directory = read_directory(*image);
    for (const std::size_t entry : directory.entry_offsets) {
        const unsigned writes = rewrite_name(image->bytes.get() + entry + NAME_OFFSET, rules);
        if (progress == nullptr) continue;
        progress->append(writes, '.');
        if (rules.only_first) progress->append("Onlyfirst go on...!\n");
    }
    return directory.guard;
}

std::string link_warning(const ImageKind& kind, const LinkGuard& guard)
{
    std::string what;
    switch (guard.problem) {
    case LinkProblem::track_above_limit:
        what = "names a track above " + std::to_string(kind.last_link_track);
        break;
    case LinkProblem::track_not_in_image:
        what = "lies outside the image";
        break;
    case LinkProblem::no_such_sector:
        what = "names a sector its track does not have";
        break;
    case LinkProblem::already_visited:
    case LinkProblem::none:
        what = "returns to a sector already visited";
        break;
    }
    return "WARNING: Directory link to track " + std::to_string(guard.link.track) + " sector " +
           std::to_string(guard.link.sector) + " " + what + "; directory walk stopped.";
}
