// The names of an image's directory rewritten by the rules, or replaced by the names of a
// text: which bytes change, how many are counted, and that nothing else is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/names.hpp"
#include "listing_rows.hpp"
#include "test_image.hpp"

namespace {

RewriteRules every_a_to_z()
{
    RewriteRules rules;
    rules.from_code = 'A';
    rules.to_code = 'Z';
    rules.replace = true;
    return rules;
}

NameBytes name_of(const std::string& text)
{
    NameBytes name;
    name.fill(0xA0);
    const Bytes bytes = petscii(text);
    std::copy(bytes.begin(), bytes.end(), name.begin());
    return name;
}

// Three entries in 18/1, an empty slot among them, and one in 18/4: ALL_SLOTS, as track,
// sector and slot.
const std::vector<std::vector<int>> ALL_SLOTS = {{18, 1, 0}, {18, 1, 1}, {18, 1, 3}, {18, 4, 0}};

Bytes four_names()
{
    Bytes image = formatted_image();
    set_link(image, 18, 1, 18, 4);
    set_link(image, 18, 4, 0, 0xFF);
    set_entry(image, 18, 1, 0, PRG, petscii("ONE"));
    set_entry(image, 18, 1, 1, PRG, petscii("TWO"));
    set_entry(image, 18, 1, 3, PRG, petscii("THREE"));
    set_entry(image, 18, 4, 0, PRG, petscii("FOUR"));
    return image;
}

}  // namespace

TEST(Names, RewriteCountsTheBytesWrittenInEachEntry)
{
    Bytes image = formatted_image();
    set_entry(image, 18, 1, 0, PRG, petscii("AB"));
    set_entry(image, 18, 1, 1, PRG, petscii("BAA"));
    DiskImage disk = to_disk_image(image);
    const Directory directory = directory_of(disk);
    EXPECT_FALSE(directory.stopped);
    EXPECT_EQ(rewrite_directory(&disk, directory, every_a_to_z()), (std::vector<unsigned>{1, 2}));
    Bytes expected = image;
    set_entry(expected, 18, 1, 0, PRG, petscii("ZB"));
    set_entry(expected, 18, 1, 1, PRG, petscii("BZZ"));
    EXPECT_EQ(to_bytes(disk), expected);
}

// Names in chain order, one to an entry: a name as it was costs nothing, each other byte counts
// once, and fewer names than entries leave the rest as they are.
TEST(Names, WriteNamesCountsAndWritesOnlyTheBytesThatDiffer)
{
    const struct {
        const char* what;
        std::vector<std::string> names;
        unsigned differ;
    } cases[] = {
        {"the same names", {"ONE", "TWO", "THREE", "FOUR"}, 0},
        {"one byte", {"ONE", "TWA", "THREE", "FOUR"}, 1},
        {"longer and shorter", {"ONES", "TWO", "THR", "FOUR"}, 3},
        {"every name", {"1", "2", "3", "4"}, 3 + 3 + 5 + 4},
        {"two names for four entries", {"UNO", "TWO"}, 2},
        {"none", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes before = four_names();
        DiskImage image = to_disk_image(before);
        const Directory directory = directory_of(image);
        std::vector<NameBytes> names;
        for (const std::string& name : c.names) names.push_back(name_of(name));
        EXPECT_EQ(write_names(&image, directory, names), c.differ);
        Bytes expected = before;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            const std::vector<int>& at = ALL_SLOTS[i];
            set_entry(expected, at[0], at[1], at[2], PRG, petscii(c.names[i]));
        }
        EXPECT_EQ(to_bytes(image), expected);
    }
}

// The header's fields are written, and counted, only when the text has a header line.
TEST(Names, ImportWritesTheHeaderOnlyWhenTheTextHasOne)
{
    for (const bool has_header : {false, true}) {
        SCOPED_TRACE(has_header);
        Bytes before = four_names();
        set_disk_header(before, petscii("DISK"));
        DiskImage image = to_disk_image(before);
        const Directory directory = directory_of(image);
        NamesText text;
        text.has_header = has_header;
        const NameBytes art = name_of("ART");
        std::copy(art.begin(), art.end(), text.header.disk_name.begin());
        text.header.id_field = {'N', 'S', 0xA0, '2', 'B'};
        for (const char* name : {"ONE", "TWO", "THREE", "FOUL"}) {
            text.names.push_back(name_of(name));
        }

        Bytes expected = before;
        set_entry(expected, 18, 4, 0, PRG, petscii("FOUL"));
        unsigned differ = 1;  // the L of FOUL
        if (has_header) {
            set_disk_header(expected, petscii("ART"), "2B");
            differ += 4 + 1;  // ART for DISK (its K a shifted space now), and the B
        }
        EXPECT_EQ(import_names(&image, directory, text), differ);
        EXPECT_EQ(to_bytes(image), expected);
    }
}
