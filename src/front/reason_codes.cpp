#include "front/reason_codes.hpp"

const char* reason_code(const Failure& failure)
{
    switch (failure.reason) {
    case Reason::system:
        return "system";
    case Reason::missing:
        return "missing";
    case Reason::not_regular:
        return "not_regular";
    case Reason::unknown_size:
        return "no_image_kind";
    case Reason::gzip_corrupt:
        return "gzip_damaged";
    case Reason::gzip_second_member:
        return "gzip_second_member";
    case Reason::gzip_trailing_data:
        return "gzip_trailing_data";
    case Reason::gzip_too_large:
        return "gzip_too_large";
    case Reason::gzip_unknown_size:
        return "gzip_no_image_kind";
    case Reason::changed:
        return "changed";
    case Reason::no_memory:
        return "no_memory";
    case Reason::dangling_link:
        return "dangling_link";
    case Reason::is_folder:
        return "is_folder";
    case Reason::sticky_folder:
        return "sticky_folder";
    case Reason::appeared:
        return "appeared";
    case Reason::destination_changed:
        return "destination_changed";
    case Reason::track_above_limit:
        return "track_above_limit";
    case Reason::track_not_in_image:
        return "track_not_in_image";
    case Reason::no_such_sector:
        return "no_such_sector";
    case Reason::already_visited:
        return "already_visited";
    case Reason::tables_cut_short:
        return "tables_cut_short";
    case Reason::half_track_only:
        return "half_track_only";
    case Reason::sector_missing:
        return "sector_missing";
    case Reason::bad_gcr:
        return "bad_gcr";
    case Reason::copies_differ:
        return "copies_differ";
    case Reason::not_rewritable:
        return "not_rewritable";
    case Reason::rewrite_mismatch:
        return "rewrite_mismatch";
    }
    return "system";
}

const char* skip_code(SkipReason reason)
{
    switch (reason) {
    case SkipReason::symbolic_link:
        return "symbolic_link";
    case SkipReason::output_folder:
        return "output_folder";
    }
    return "";
}
