// The destination's name made from the source's when none is given: which endings count as an
// image's, and the name made of them.
#include <gtest/gtest.h>

#include <string>

#include "destination_names.hpp"
#include "front/destination.hpp"

TEST(DefaultDestination, ReplacesAnImageEndingOrAppendsOne)
{
    const auto expect_derived = [](const DerivedName& c) {
        EXPECT_EQ(default_destination(c.source, ".d64"), c.dest) << c.source;
    };
    for (const DerivedName& c : DERIVED_FILE_NAMES) expect_derived(c);
    for (const DerivedName& c : MORE_DERIVED_NAMES) expect_derived(c);
    for (const DerivedKindName& c : DERIVED_KIND_NAMES)
        EXPECT_EQ(default_destination(c.source, c.kind_extension), c.dest) << c.source;
}

// The ending of every family the tool reads, in any case, and only as the name's last one.
TEST(DefaultDestination, ImageExtensionIsTheNamesLastKnownEndingInLowerCase)
{
    const struct {
        const char* name;
        const char* extension;
    } cases[] = {
        {"a.d64", ".d64"},   {"A.D64", ".d64"},     {"b.d71", ".d71"},  {"B.D71", ".d71"},
        {"c.d81", ".d81"},   {"c.D81", ".d81"},     {"g.g64", ".g64"},  {"G.G64", ".g64"},
        {".d64", ".d64"},    {"dir.d64/x", ""},     {"x.d64.bak", ""},  {"x.d6", ""},
        {"d64", ""},         {"xd64", ""},          {"x.d64.gz", ""},   {"x.d65", ""},
        {"x.D8l", ""},       {"", ""},              {"x.tap", ""},      {"x.d71 ", ""},
        {"p.d80", ".d80"},   {"P.D82", ".d82"},     {"x.d83", ""},      {"x.d8", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(image_extension(c.name), c.extension) << c.name;
}
