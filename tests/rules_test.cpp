#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "expected_texts.hpp"
#include "image/dir_entry.hpp"
#include "rewrite/rules.hpp"
#include "test_image.hpp"

namespace {

// Rules built from the flags a command line would set, in the order of the options.
RewriteRules koala(bool to, bool from, std::uint8_t alt = DEFAULT_KOALA_ALT)
{
    RewriteRules rules;
    rules.to_koala = to;
    rules.from_koala = from;
    rules.koala_alt = alt;
    return rules;
}

RewriteRules replacing(int from, int to, bool nice = false, bool only_first = false)
{
    RewriteRules rules;
    rules.from_code = from;
    rules.to_code = to;
    rules.replace = true;
    rules.nice = nice;
    rules.only_first = only_first;
    return rules;
}

RewriteRules nice_only(bool only_first = false)
{
    RewriteRules rules;
    rules.nice = true;
    rules.only_first = only_first;
    return rules;
}

RewriteRules mapping(std::vector<CodePair> pairs, bool nice = false, bool only_first = false)
{
    RewriteRules rules;
    rules.code_map = std::move(pairs);
    rules.nice = nice;
    rules.only_first = only_first;
    return rules;
}

// A name padded with fill bytes to 16, as a short name sits in a directory entry.
Bytes name16(const Bytes& start)
{
    Bytes name(NAME_LENGTH, FILL_BYTE);
    std::copy(start.begin(), start.end(), name.begin());
    return name;
}

struct RuleCase {
    const char* what;
    RewriteRules rules;
    Bytes name;      // the first bytes; the rest are fill bytes
    Bytes expected;  // likewise
    std::string progress;
};

// Runs the rules on one entry inside a 32-byte slot and checks that nothing outside the
// name moved.
void check(const RuleCase& c)
{
    SCOPED_TRACE(c.what);
    std::array<std::uint8_t, ENTRY_SIZE> slot{};
    for (std::size_t i = 0; i < ENTRY_SIZE; ++i) slot[i] = static_cast<std::uint8_t>(0x10 + i);
    slot[FILE_TYPE_OFFSET] = PRG;
    const Bytes name = name16(c.name);
    std::copy(name.begin(), name.end(), slot.begin() + NAME_OFFSET);
    std::array<std::uint8_t, ENTRY_SIZE> expected_slot = slot;
    const Bytes expected = name16(c.expected);
    std::copy(expected.begin(), expected.end(), expected_slot.begin() + NAME_OFFSET);

    const unsigned writes = rewrite_name(slot.data() + NAME_OFFSET, c.rules);
    EXPECT_EQ(Bytes(slot.begin(), slot.end()), Bytes(expected_slot.begin(), expected_slot.end()));
    // The walk prints a dot a write and, under only_first, one line an entry.
    std::string progress(writes, '.');
    if (c.rules.only_first) progress += expected_only_first_line();
    EXPECT_EQ(progress, c.progress);
}

}  // namespace

TEST(Rules, RewriteEntryTable)
{
    const Bytes koala_name = {KOALA_MARK, 'P', 'I', 'C'};
    const Bytes caret_name = {0x5E, 'P', 'I', 'C'};
    const RuleCase cases[] = {
        {"every flag off", RewriteRules{}, {0x81, 0x62, 0x63, 0x5E}, {0x81, 0x62, 0x63, 0x5E}, ""},
        {"tokoala: default ^ becomes the mark", koala(true, false), caret_name, koala_name, "."},
        {"tokoala leaves a Koala name", koala(true, false), koala_name, koala_name, ""},
        {"tokoala looks at position 0 only", koala(true, false), {'A', 0x5E}, {'A', 0x5E}, ""},
        {"fromkoala 92: the mark becomes the pound sign", koala(false, true, 92), koala_name,
         {92, 'P', 'I', 'C'}, "."},
        {"fromkoala leaves a ^ name", koala(false, true), caret_name, caret_name, ""},
        {"fromkoala looks at position 0 only", koala(false, true), {'A', KOALA_MARK},
         {'A', KOALA_MARK}, ""},
        {"koala: a ^ name becomes a Koala name", koala(true, true), caret_name, koala_name, "."},
        {"koala: a Koala name gets ^ (one branch only)", koala(true, true), koala_name,
         caret_name, "."},
        {"koala: any other first byte untouched", koala(true, true), {'X', 0x81}, {'X', 0x81},
         ""},
        {"tokoala with alternative 200", koala(true, false, 200), {200, 'A'}, {KOALA_MARK, 'A'},
         "."},
        {"fromkoala with alternative 200", koala(false, true, 200), {KOALA_MARK, 'A'}, {200, 'A'},
         "."},
        {"tokoala with alternative 255", koala(true, false, 255), {255}, {KOALA_MARK}, "."},
        {"koala with alternative 129: the mark stays, one dot", koala(true, true, 129),
         koala_name, koala_name, "."},
        {"koala with alternative 0", koala(true, true, 0), {0, 'A'}, {KOALA_MARK, 'A'}, "."},
        {"replace 65 by 66 everywhere", replacing(65, 66), petscii("ABBA"), petscii("BBBB"),
         ".."},
        {"replace 65 by 65: unchanged, one dot per 65", replacing(65, 65), petscii("ABBA"),
         petscii("ABBA"), ".."},
        {"replace 160 by 32: the fill bytes too", replacing(160, 32), petscii("AB"),
         {'A', 'B', 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32},
         ".............."},
        {"replace 0 by 255", replacing(0, 255), {0, 'A', 0}, {255, 'A', 255}, ".."},
        {"replace after the Koala step sees the written mark", [] {
             RewriteRules rules = replacing(KOALA_MARK, 'K');
             rules.to_koala = true;
             return rules;
         }(),
         caret_name, {'K', 'P', 'I', 'C'}, ".."},
        {"nice maps the four codes, each with a dot", nice_only(),
         {0x62, 0xC2, 0x63, 0xC3, 0x61, 0x64, 0xDD, 0xC0},
         {0xDD, 0xDD, 0xC0, 0xC0, 0x61, 0x64, 0xDD, 0xC0}, "...."},
        {"nice then replace in the same pass: two dots", replacing(221, 32, true), {0x62},
         {0x20}, ".."},
        {"nice output not matched by from stays", replacing(0x62, 'X', true), {0x62, 'A'},
         {0xDD, 'A'}, "."},
        {"onlyfirst: first 65 replaced, later ones kept", replacing(65, 66, false, true),
         petscii("ABA"), petscii("BBA"), "." + expected_only_first_line()},
        {"onlyfirst: 65 only later: unchanged, line still printed",
         replacing(65, 66, false, true), petscii("BAA"), petscii("BAA"),
         expected_only_first_line()},
        {"onlyfirst with nice: position 0 only", nice_only(true), {0x62, 0x63, 0xC2},
         {0xDD, 0x63, 0xC2}, "." + expected_only_first_line()},
        {"onlyfirst alone: nothing changes, the line is printed", [] {
             RewriteRules rules;
             rules.only_first = true;
             return rules;
         }(),
         petscii("A"), petscii("A"), expected_only_first_line()},
        {"onlyfirst does not limit the Koala step", [] {
             RewriteRules rules = koala(true, false);
             rules.only_first = true;
             return rules;
         }(),
         caret_name, koala_name, "." + expected_only_first_line()},
        {"map 65=66,66=65 swaps: each byte looked up once", mapping({{65, 66}, {66, 65}}),
         petscii("ABBAC"), petscii("BAABC"), "...."},
        {"map 65=65: unchanged, one dot per 65", mapping({{65, 65}}), petscii("ABA"),
         petscii("ABA"), ".."},
        {"map chain 65=66,66=67 is not followed", mapping({{65, 66}, {66, 67}}), petscii("AB"),
         petscii("BC"), ".."},
        {"map the fill byte", mapping({{0xA0, 0x20}}), petscii("A"),
         {'A', 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32}, "..............."},
        {"map after nice: the nice code mapped in the same pass", mapping({{0xDD, 'I'}}, true),
         {0x62, 0xDD}, {'I', 'I'}, "..."},
        {"map sees the nice output, not the code before it", mapping({{0x62, 'X'}}, true),
         {0x62}, {0xDD}, "."},
        {"map with onlyfirst: position 0 only", mapping({{65, 66}, {66, 65}}, false, true),
         petscii("AB"), petscii("BB"), "." + expected_only_first_line()},
        {"map after the Koala step sees the written mark", [] {
             RewriteRules rules = mapping({{KOALA_MARK, 'K'}, {'P', 'Q'}});
             rules.to_koala = true;
             return rules;
         }(),
         caret_name, {'K', 'Q', 'I', 'C'}, "..."},
        {"map beside fromkoala: the alternative written is mapped", [] {
             RewriteRules rules = mapping({{0x5E, 'Z'}});
             rules.from_koala = true;
             return rules;
         }(),
         koala_name, {'Z', 'P', 'I', 'C'}, ".."},
    };
    for (const RuleCase& c : cases) check(c);
}

TEST(Rules, NiceMapTable)
{
    for (int code = 0; code <= 255; ++code) {
        const std::uint8_t out = nice_map(static_cast<std::uint8_t>(code));
        std::uint8_t expected = static_cast<std::uint8_t>(code);
        if (code == 0x62 || code == 0xC2) expected = 0xDD;
        if (code == 0x63 || code == 0xC3) expected = 0xC0;
        EXPECT_EQ(out, expected) << "code " << code;
    }
}

TEST(Rules, NiceCodeMadeByTheMapIsCountedAndReplacedOnce)
{
    std::uint8_t name[FILE_NAME_LENGTH] = {0x62, 0xC3};
    EXPECT_EQ(rewrite_name(name, replacing(221, 32, true, true)), 2u);
    EXPECT_EQ(name[0], 0x20);
    EXPECT_EQ(name[1], 0xC3);
}
