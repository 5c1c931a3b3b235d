// Why an image could not be read, walked or rewritten: the image layer's reasons, each named by
// its code as the base's are (base/failure.hpp).
#pragma once

#include "base/failure.hpp"

struct ImageReason {
    // A regular file whose size (in number) is no image kind's size.
    static const Reason no_image_kind;

    // A gzip file (.gz): data that does not inflate, or whose check fails; a second member
    // after the first; other bytes after it; more than the largest kind's size inside (the
    // inflate stopped there); an image size (in number) inside that is no kind's.
    static const Reason gzip_damaged;
    static const Reason gzip_second_member;
    static const Reason gzip_trailing_data;
    static const Reason gzip_too_large;
    static const Reason gzip_no_image_kind;

    // A directory link that ends the walk, at the link's track and sector:
    // a track above the kind's last link track;
    static const Reason track_above_limit;
    // a track the drive has, but not this image (36 of a 35-track disk);
    static const Reason track_not_in_image;
    // a sector its track does not have (18/19);
    static const Reason no_such_sector;
    // a sector of the chain before, or a BAM sector.
    static const Reason already_visited;

    // A container's tracks, at the sector (track, sector) or the track concerned:
    // the file (number: its size) ends before its tables or a track they name;
    static const Reason tables_cut_short;
    // no data at the track, only at a half-track beside it;
    static const Reason half_track_only;
    // no header block names the sector, or no data block follows one;
    static const Reason sector_missing;
    // a 5-bit group in the sector's data block is no GCR code;
    static const Reason bad_gcr;
    // header blocks name the sector more than once and the data differs;
    static const Reason copies_differ;
    // its data block overlaps another block, the tables or another track;
    static const Reason not_rewritable;
    // the rewritten file fails the check against the source (an internal error).
    static const Reason rewrite_mismatch;

    // A zip archive (.zip): no zip, or cut short; an encrypted member; ZIP64's records; more
    // than one disk; more members than the most (number); bytes no record accounts for; an
    // image member holding more than the largest kind's size (number: that size); an image
    // member whose bytes fail its CRC; no member that is an image.
    static const Reason zip_damaged;
    static const Reason zip_encrypted;
    static const Reason zip64;
    static const Reason zip_multi_disk;
    static const Reason zip_too_many_members;
    static const Reason zip_unaccounted_data;
    static const Reason zip_too_large;
    static const Reason zip_bad_crc;
    static const Reason zip_no_image;

    // A file that holds one file's name and no header (a PC64 file) given a header to write.
    static const Reason no_header;

    // A T64's quirks, squared and warned of: a used-entry count (number) that is not the
    // count of used entries (track); a most-entries count of 0 (number: the slots read); an
    // end address of 0xC3C6 (in entry track, from 1), the size taken from the next offset.
    static const Reason t64_used_count;
    static const Reason t64_no_most;
    static const Reason t64_end_address;

    // A Lynx archive: a directory line (number: which, from 1 at the signature line) that
    // is not what the format has there; a rule writing a carriage return into a name (track:
    // the entry, from 1), which would end it; a name longer than the bytes an early carriage
    // return left it (track: the entry; number: those bytes).
    static const Reason lynx_malformed;
    static const Reason lynx_carriage_return;
    static const Reason lynx_name_too_long;
};

inline constexpr Reason ImageReason::no_image_kind{"no_image_kind"};
inline constexpr Reason ImageReason::gzip_damaged{"gzip_damaged"};
inline constexpr Reason ImageReason::gzip_second_member{"gzip_second_member"};
inline constexpr Reason ImageReason::gzip_trailing_data{"gzip_trailing_data"};
inline constexpr Reason ImageReason::gzip_too_large{"gzip_too_large"};
inline constexpr Reason ImageReason::gzip_no_image_kind{"gzip_no_image_kind"};
inline constexpr Reason ImageReason::track_above_limit{"track_above_limit"};
inline constexpr Reason ImageReason::track_not_in_image{"track_not_in_image"};
inline constexpr Reason ImageReason::no_such_sector{"no_such_sector"};
inline constexpr Reason ImageReason::already_visited{"already_visited"};
inline constexpr Reason ImageReason::tables_cut_short{"tables_cut_short"};
inline constexpr Reason ImageReason::half_track_only{"half_track_only"};
inline constexpr Reason ImageReason::sector_missing{"sector_missing"};
inline constexpr Reason ImageReason::bad_gcr{"bad_gcr"};
inline constexpr Reason ImageReason::copies_differ{"copies_differ"};
inline constexpr Reason ImageReason::not_rewritable{"not_rewritable"};
inline constexpr Reason ImageReason::rewrite_mismatch{"rewrite_mismatch"};
inline constexpr Reason ImageReason::zip_damaged{"zip_damaged"};
inline constexpr Reason ImageReason::zip_encrypted{"zip_encrypted"};
inline constexpr Reason ImageReason::zip64{"zip64"};
inline constexpr Reason ImageReason::zip_multi_disk{"zip_multi_disk"};
inline constexpr Reason ImageReason::zip_too_many_members{"zip_too_many_members"};
inline constexpr Reason ImageReason::zip_unaccounted_data{"zip_unaccounted_data"};
inline constexpr Reason ImageReason::zip_too_large{"zip_too_large"};
inline constexpr Reason ImageReason::zip_bad_crc{"zip_bad_crc"};
inline constexpr Reason ImageReason::zip_no_image{"zip_no_image"};
inline constexpr Reason ImageReason::no_header{"no_header"};
inline constexpr Reason ImageReason::t64_used_count{"t64_used_count"};
inline constexpr Reason ImageReason::t64_no_most{"t64_no_most"};
inline constexpr Reason ImageReason::t64_end_address{"t64_end_address"};
inline constexpr Reason ImageReason::lynx_malformed{"lynx_malformed"};
inline constexpr Reason ImageReason::lynx_carriage_return{"lynx_carriage_return"};
inline constexpr Reason ImageReason::lynx_name_too_long{"lynx_name_too_long"};

// Every reason above, for the check that their codes are no other reason's.
inline constexpr Reason IMAGE_REASONS[] = {
    ImageReason::no_image_kind,      ImageReason::gzip_damaged,
    ImageReason::gzip_second_member, ImageReason::gzip_trailing_data,
    ImageReason::gzip_too_large,     ImageReason::gzip_no_image_kind,
    ImageReason::track_above_limit,  ImageReason::track_not_in_image,
    ImageReason::no_such_sector,     ImageReason::already_visited,
    ImageReason::tables_cut_short,   ImageReason::half_track_only,
    ImageReason::sector_missing,     ImageReason::bad_gcr,
    ImageReason::copies_differ,      ImageReason::not_rewritable,
    ImageReason::rewrite_mismatch,   ImageReason::zip_damaged,
    ImageReason::zip_encrypted,      ImageReason::zip64,
    ImageReason::zip_multi_disk,     ImageReason::zip_too_many_members,
    ImageReason::zip_unaccounted_data, ImageReason::zip_too_large,
    ImageReason::zip_bad_crc,        ImageReason::zip_no_image,
    ImageReason::no_header,
    ImageReason::t64_used_count,     ImageReason::t64_no_most,
    ImageReason::t64_end_address,    ImageReason::lynx_malformed,
    ImageReason::lynx_carriage_return, ImageReason::lynx_name_too_long,
};
