// Which wrapper a file's name tells, and the image's own name inside it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/wrapper.hpp"

TEST(Wrapper, GzipNameEndsInGzInAnyCaseAndEveryOtherNameIsPlain)
{
    const struct {
        const char* name;
        const char* wrapper;
        const char* inside;
    } cases[] = {
        {"a.d64.gz", "gzip", "a.d64"},
        {"A.D64.GZ", "gzip", "A.D64"},
        {"a.Gz", "gzip", "a"},
        {"a.gZ", "gzip", "a"},
        {".gz", "gzip", ""},
        {"gz", "plain", "gz"},
        {"a.z", "plain", "a.z"},
        {"", "plain", ""},
        {"a.gzip", "plain", "a.gzip"},
        {"a.gz.d64", "plain", "a.gz.d64"},
        {"a.tgz", "plain", "a.tgz"},
        {"a.gz ", "plain", "a.gz "},
    };
    for (const auto& c : cases) {
        const Wrapper& wrapper = wrapper_for_name(c.name);
        EXPECT_STREQ(wrapper.name, c.wrapper) << c.name;
        EXPECT_EQ(unwrapped_name(c.name, wrapper), c.inside) << c.name;
    }
}

// The plain row comes last and takes every name, so no name goes without a wrapper.
TEST(Wrapper, PlainRowIsLastAndReadsTheImageWhereItLies)
{
    ASSERT_NE(wrappers_begin(), wrappers_end());
    const Wrapper& plain = *(wrappers_end() - 1);
    EXPECT_EQ(&plain, &plain_wrapper());
    EXPECT_STREQ(plain.suffix, "");
    EXPECT_FALSE(plain.in_memory);
    for (const Wrapper* row = wrappers_begin(); row != wrappers_end(); ++row) {
        // A row that takes the image into memory must say how it comes out and goes back.
        EXPECT_EQ(row->in_memory, row->unwrap != nullptr) << row->name;
        EXPECT_EQ(row->in_memory, row->wrap != nullptr) << row->name;
    }
}
