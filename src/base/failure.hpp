// How every layer reports what went wrong: the step that failed, the file it concerned, and
// either the system's error number or the tool's own reason. A step that can fail returns a
// Result (a step that makes something, an Expected of it), which the compiler will not let a
// caller drop unread; only the front end turns a Failure into words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

enum class Step {
    check_source,        // is there a readable file under the source's name
    read_source,         // its status, its size, its bytes
    check_destination,   // what is under the destination's name, before the question
    create_destination,  // the new file in the destination's folder, or the open for a write
    write_destination,
    flush_destination,   // the new file's bytes to the disk before it takes the name
    rename_destination,  // the complete file given the destination's name
    flush_folder,        // the destination's folder, after the new file has its name
    write_output,        // the tool's own text to standard output
    walk_directory,      // a directory link that ended the walk (a warning, not an error)
    decode_tracks,       // a container's sectors found and decoded in its tracks, or rewritten
};

enum class Reason {
    system,         // error holds the system's error number
    missing,        // nothing under the name
    not_regular,    // a folder, a pipe, a device: never opened for reading
    unknown_size,   // a regular file whose size (in number) is no image kind's size
    // A gzip file (.gz): data that does not inflate, or whose check fails; a second member
    // after the first; other bytes after it; more than the largest kind's size inside (the
    // inflate stopped there); an image size (in number) inside that is no kind's.
    gzip_corrupt,
    gzip_second_member,
    gzip_trailing_data,
    gzip_too_large,
    gzip_unknown_size,
    changed,        // it grew or shrank while it was read
    no_memory,
    dangling_link,  // a symbolic link to nothing, which a write would follow
    is_folder,
    sticky_folder,        // another user's file in a folder where only owners may rename
    appeared,             // a file came under the destination's name after it was checked
    destination_changed,  // the file under the destination's name is not the one checked
    track_above_limit,   // a directory link above the kind's last link track
    track_not_in_image,  // a track the drive has, but not this image (36 of a 35-track disk)
    no_such_sector,      // a sector its track does not have (18/19)
    already_visited,     // a sector of the chain before, or a BAM sector
    // A container's tracks: the sector (track, sector) or the track concerned.
    tables_cut_short,  // the file (number: its size) ends before its tables or a track they name
    half_track_only,   // no data at the track, only at a half-track beside it
    sector_missing,    // no header block names the sector, or no data block follows one
    bad_gcr,           // a 5-bit group in the sector's data block is no GCR code
    copies_differ,     // header blocks name the sector more than once and the data differs
    not_rewritable,    // its data block overlaps another block, the tables or another track
    rewrite_mismatch,  // the rewritten file fails the check against the source (internal)
};

struct Failure {
    Step step = Step::read_source;
    Reason reason = Reason::system;
    std::string path;
    int error = 0;             // with Reason::system: errno, or the Windows error code
    std::uintmax_t number = 0;  // unknown_size, tables_cut_short: the file's size;
                                // gzip_*_size: the size inside
    unsigned track = 0;         // a directory link's track and sector, or a container's
    unsigned sector = 0;
};

// No failure, or the one that happened: true when a step failed. A caller that goes on
// whatever the outcome says so with discard(), and why.
class [[nodiscard]] Result {
public:
    Result() = default;
    Result(std::nullopt_t) {}
    Result(Failure failure) : failure_(std::move(failure)) {}

    explicit operator bool() const { return failure_.has_value(); }
    const Failure& operator*() const { return *failure_; }
    Failure& operator*() { return *failure_; }
    const Failure* operator->() const { return &*failure_; }
    Failure* operator->() { return &*failure_; }

private:
    std::optional<Failure> failure_;
};

// A step's value, or the failure that left it unmade.
template <typename T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : value_(std::move(value)) {}
    Expected(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const { return value_.has_value(); }
    // The failure; an empty Result when there is a value.
    const Result& failure() const { return failure_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    std::optional<T> value_;
    Result failure_;
};

// Marks a result that is read by nobody on purpose; the caller's comment says why.
inline void discard(const Result&) {}

inline Failure system_failure(Step step, const std::string& path, int error)
{
    Failure failure;
    failure.step = step;
    failure.path = path;
    failure.error = error;
    return failure;
}

inline Failure reason_failure(Step step, const std::string& path, Reason reason)
{
    Failure failure;
    failure.step = step;
    failure.path = path;
    failure.reason = reason;
    return failure;
}

// The system's own text for a Failure's error number: strerror's, or FormatMessage's on
// Windows, without a final full stop.
std::string system_error_text(int error);
