// Where a destination given as a folder puts the image: which destinations are folders, and
// the file's name in one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "front/destination.hpp"
#include "tool_runner.hpp"

// A name ending in a separator is a folder without a look; otherwise what is there decides,
// a link by what it leads to.
TEST(Destination, IsAFolderWhenOneIsThereOrTheNameEndsInASeparator)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("dd"));
    write_bytes(dir.file("file.d64"), Bytes(10, 0xEE));
    std::filesystem::create_directory_symlink("dd", dir.file("to_dd"));
    std::filesystem::create_symlink("file.d64", dir.file("to_file"));
    std::filesystem::create_symlink("gone", dir.file("dangling"));
    const struct {
        const char* name;
        bool folder;
    } cases[] = {
        {"dd", true},         {"dd/", true},       {"to_dd", true},     {"file.d64", false},
        {"to_file", false},   {"dangling", false}, {"missing", false},  {"missing/", true},
        {"file.d64/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Expected<bool> folder = is_folder_destination(dir.file(c.name));
        ASSERT_TRUE(folder.ok());
        EXPECT_EQ(*folder, c.folder);
    }
}

// The source's own file name, without its folders, under the folder, with one separator
// between them.
TEST(Destination, InAFolderTakesTheSourcesFileName)
{
    const struct {
        const char* dest;
        const char* source;
        const char* made;
    } cases[] = {
        {"dd", "a.d64", "dd/a.d64"},
        {"dd/", "a.d64", "dd/a.d64"},
        {"dd", "sub/a.d64", "dd/a.d64"},
        {"dd/", "/abs/sub/a.d64.gz", "dd/a.d64.gz"},
        {"a/b", "c", "a/b/c"},
        {"/", "x/y.d81", "/y.d81"},
        {".", "../up/DISK.D71", "./DISK.D71"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(destination_in_folder(c.dest, c.source), c.made) << c.dest << " " << c.source;
    }
}
