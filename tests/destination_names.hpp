// Source names and the destination name the tool derives from each when none is given,
// written once for the unit test of default_destination and the end-to-end test.
#pragma once

struct DerivedName {
    const char* source;
    const char* dest;
};

// Plain file names in the working folder: the end-to-end test makes each file and runs on it.
inline constexpr DerivedName DERIVED_FILE_NAMES[] = {
    {"test.d64", "test.out.d64"},
    {"disk.D64", "disk.out.d64"},
    {"abc", "abc.out.d64"},
};

// Names only the unit test takes: a path into a folder, another ending, short and empty names.
inline constexpr DerivedName MORE_DERIVED_NAMES[] = {
    {"dir/a.b.d64", "dir/a.b.out.d64"},
    {"game.prg", "game.out.d64"},
    {"name", ".out.d64"},
    {"abcde", "a.out.d64"},
    {"a", "a.out.d64"},
    {"", ".out.d64"},
};
