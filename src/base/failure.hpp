// How every layer reports what went wrong: the step that failed, the file it concerned, and
// either the system's error number or the tool's own reason. A step that can fail returns a
// Result (a step that makes something, an Expected of it), which the compiler will not let a
// caller drop unread; only the front end turns a Failure into words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Why a step failed where no system error number says it, named by a short snake_case code
// that reports carry as it is; two reasons are the same when their codes are. The base's and
// the platform's are members here; a layer above defines its own beside its code, as
// constants of this type with codes that are no other's.
class Reason {
public:
    explicit constexpr Reason(std::string_view code) : code_(code) {}
    constexpr std::string_view code() const { return code_; }

    static const Reason system;       // error holds the system's error number
    static const Reason missing;      // nothing under the name
    static const Reason not_regular;  // a folder, a pipe, a device: never opened for reading
    static const Reason changed;      // it grew or shrank while it was read
    static const Reason no_memory;
    static const Reason dangling_link;  // a symbolic link to nothing, which a write would follow
    static const Reason is_folder;
    // Another user's file in a folder where only owners may rename.
    static const Reason sticky_folder;
    // A file came under the destination's name after it was checked.
    static const Reason appeared;
    // The file under the destination's name is not the one checked.
    static const Reason destination_changed;
    // The new image has the destination's name, but the file it replaced could not be removed
    // from the temporary name it was exchanged to (Failure::left).
    static const Reason old_image_left;
    // The new file has the destination's name, but its temporary name could not be removed
    // (Failure::left).
    static const Reason temp_file_left;
    // A symbolic link met below the folder written into, which is never followed (the path
    // names the link).
    static const Reason link_in_destination;
    // Another run of the tool holds the file's lock; Failure::number, once the run has given
    // up waiting, holds the seconds it waited.
    static const Reason locked;

private:
    std::string_view code_;
};

constexpr bool operator==(Reason a, Reason b) { return a.code() == b.code(); }
constexpr bool operator!=(Reason a, Reason b) { return !(a == b); }

inline constexpr Reason Reason::system{"system"};
inline constexpr Reason Reason::missing{"missing"};
inline constexpr Reason Reason::not_regular{"not_regular"};
inline constexpr Reason Reason::changed{"changed"};
inline constexpr Reason Reason::no_memory{"no_memory"};
inline constexpr Reason Reason::dangling_link{"dangling_link"};
inline constexpr Reason Reason::is_folder{"is_folder"};
inline constexpr Reason Reason::sticky_folder{"sticky_folder"};
inline constexpr Reason Reason::appeared{"appeared"};
inline constexpr Reason Reason::destination_changed{"destination_changed"};
inline constexpr Reason Reason::old_image_left{"old_image_left"};
inline constexpr Reason Reason::temp_file_left{"temp_file_left"};
inline constexpr Reason Reason::link_in_destination{"link_in_destination"};
inline constexpr Reason Reason::locked{"locked"};

// Every reason above, for the check that no two codes are the same.
inline constexpr Reason BASE_REASONS[] = {
    Reason::system,    Reason::missing,       Reason::not_regular, Reason::changed,
    Reason::no_memory, Reason::dangling_link, Reason::is_folder,   Reason::sticky_folder,
    Reason::appeared,  Reason::destination_changed, Reason::old_image_left,
    Reason::temp_file_left, Reason::link_in_destination, Reason::locked,
};

struct Failure {
    Step step = Step::read_source;
    Reason reason = Reason::system;
    std::string path;
    int error = 0;             // with Reason::system: errno, or the Windows error code
    std::uintmax_t number = 0;  // no_image_kind, tables_cut_short: the file's size;
                                // gzip_no_image_kind: the size inside; gzip_too_large: where
                                // the inflate stopped
    unsigned track = 0;         // a directory link's track and sector, or a container's
    unsigned sector = 0;
    std::string left;  // old_image_left, temp_file_left: the file's path, its folder's as
                       // Destination::folder_path says it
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
