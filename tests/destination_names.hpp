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
    {"t35.orig", "t35.orig.out.d64"},
};

// Names only the unit test takes: a path into a folder, another ending, short and empty names.
inline constexpr DerivedName MORE_DERIVED_NAMES[] = {
    {"dir/a.b.d64", "dir/a.b.out.d64"},
    {"game.prg", "game.prg.out.d64"},
    {"name", "name.out.d64"},
    {"abcde", "abcde.out.d64"},
    {"a", "a.out.d64"},
    {"", ".out.d64"},
    {".d64", ".out.d64"},
    {"x.d64.bak", "x.d64.bak.out.d64"},
};

// A D71, D81, D80 or D82 source: its own ending is replaced, or the kind's appended.
struct DerivedKindName {
    const char* source;
    const char* kind_extension;
    const char* dest;
};

inline constexpr DerivedKindName DERIVED_KIND_NAMES[] = {
    {"side.d71", ".d71", "side.out.d71"},
    {"SIDE.D71", ".d71", "SIDE.out.d71"},
    {"big.d81", ".d81", "big.out.d81"},
    {"big.D81", ".d81", "big.out.d81"},
    {"big", ".d81", "big.out.d81"},
    // The name's ending is what gets replaced, whatever the kind the size tells.
    {"odd.d64", ".d71", "odd.out.d64"},
    // A gzip file's name is made from the name before ".gz", which it keeps.
    {"a.d64.gz", ".d64", "a.out.d64.gz"},
    {"B.D81.GZ", ".d81", "B.out.d81.gz"},
    {"side.d71.Gz", ".d71", "side.out.d71.gz"},
    {"c.gz", ".d64", "c.out.d64.gz"},
    {"c.d64.gz.bak", ".d64", "c.d64.gz.bak.out.d64"},
    {"pet.d80", ".d80", "pet.out.d80"},
    {"PET.D82", ".d82", "PET.out.d82"},
    {"pet", ".d82", "pet.out.d82"},
    {"pet.d80.gz", ".d80", "pet.out.d80.gz"},
};
