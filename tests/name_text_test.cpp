// Names as text and back, without files: every byte at every position survives the round trip
// in both character sets, a person's edits read as the codes they show, and a text that cannot
// be read says where.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "front/name_text.hpp"
#include "front/petscii_glyphs.hpp"

namespace {

constexpr CharacterSet BOTH_SETS[] = {CharacterSet::upper, CharacterSet::lower};

NameBytes name_of(const std::vector<std::uint8_t>& codes)
{
    NameBytes name;
    name.fill(0xA0);
    for (std::size_t i = 0; i < codes.size(); ++i) name[i] = codes[i];
    return name;
}

DiskNames disk_names(const std::vector<std::uint8_t>& name, const std::vector<std::uint8_t>& id)
{
    DiskNames names;
    names.disk_name.fill(0xA0);
    names.id_field.fill(0xA0);
    for (std::size_t i = 0; i < name.size(); ++i) names.disk_name[i] = name[i];
    for (std::size_t i = 0; i < id.size(); ++i) names.id_field[i] = id[i];
    return names;
}

NamesText read_back(const std::string& text, CharacterSet set)
{
    NamesText names;
    const std::optional<TextError> error = text_to_names(text, set, &names);
    EXPECT_FALSE(error) << text << " at line " << error->place.line << " column "
                        << error->place.column;
    return names;
}

}  // namespace

TEST(NameText, RandomNamesAndHeadersComeBackByteForByteInBothSets)
{
    std::mt19937 random(1541);
    std::uniform_int_distribution<int> any_byte(0, 255);
    // The first round has every byte value at every position; the later ones shifted spaces
    // among them at random, so that inner and trailing 0xA0 both occur.
    for (const CharacterSet set : BOTH_SETS) {
        for (int round = 0; round < 8; ++round) {
            std::vector<NameBytes> names;
            for (int value = 0; value < 256; ++value) {
                NameBytes name;
                for (std::size_t at = 0; at < name.size(); ++at) {
                    name[at] = static_cast<std::uint8_t>((value + 17 * static_cast<int>(at) +
                                                          round * 101) % 256);
                    if (round > 0 && any_byte(random) < 60) name[at] = 0xA0;
                }
                names.push_back(name);
            }
            DiskNames header;
            for (std::uint8_t& byte : header.disk_name) {
                byte = static_cast<std::uint8_t>(any_byte(random));
            }
            for (std::uint8_t& byte : header.id_field) {
                byte = static_cast<std::uint8_t>(any_byte(random));
            }
            const std::string text = names_to_text(header, names, set);
            const NamesText back = read_back(text, set);
            EXPECT_TRUE(back.has_header);
            EXPECT_EQ(back.header.disk_name, header.disk_name);
            EXPECT_EQ(back.header.id_field, header.id_field);
            EXPECT_EQ(back.names, names);
        }
    }
}

TEST(NameText, The128CanonicalCodesShowEveryGlyphOnceAndEachCodeReadsBackToOne)
{
    for (const CharacterSet set : BOTH_SETS) {
        std::set<char32_t> glyphs;
        for (unsigned code = 0; code < PETSCII_CODE_COUNT; ++code) {
            const PetsciiGlyph& glyph = PETSCII_GLYPHS[code];
            const char32_t shown = set == CharacterSet::lower ? glyph.lower : glyph.upper;
            const bool canonical = (code >= 0x20 && code <= 0x5F) || (code >= 0xA0 && code <= 0xDF);
            if (canonical) {
                glyphs.insert(shown);
                EXPECT_EQ(code_of_glyph(shown, set), code) << code;
            } else {
                EXPECT_TRUE(code_of_glyph(shown, set)) << code;
            }
        }
        EXPECT_EQ(glyphs.size(), 128u);
    }
    EXPECT_EQ(code_of_glyph(U'\u03C0', CharacterSet::upper), 0xDE);   // pi: 0x7E, 0xDE, 0xFF
    EXPECT_EQ(code_of_glyph(U'A', CharacterSet::upper), 0x41);
    EXPECT_EQ(code_of_glyph(U'A', CharacterSet::lower), 0xC1);
    EXPECT_EQ(code_of_glyph(U'a', CharacterSet::lower), 0x41);
    EXPECT_FALSE(code_of_glyph(U'a', CharacterSet::upper));
    EXPECT_FALSE(code_of_glyph(U'\u2660', CharacterSet::lower));  // the spade: upper only
}

TEST(NameText, WritesGlyphsTheSetShowsAndEscapesTheRest)
{
    const DiskNames header = disk_names({'A', ' ', 'B'}, {'N', 'S', 0xA0, '2', 'A'});
    const std::vector<NameBytes> names = {
        name_of({}),
        name_of({'A', 0xA0, 'B'}),                       // an inner shifted space
        name_of({' ', 'X', ' '}),                        // blanks kept
        name_of({0x22, 0x81, 0x61, 0xC1, 0xDE, 0xFF}),   // quote, control, duplicate, spade, pi
    };
    EXPECT_EQ(names_to_text(header, names, CharacterSet::upper),
              "header \"A B\" \"NS{$a0}2A\"\n"
              "\"\"\n"
              "\"A{$a0}B\"\n"
              "\" X \"\n"
              "\"{$22}{$81}{$61}\u2660\u03C0{$ff}\"\n");
    EXPECT_EQ(names_to_text(header, {name_of({'A', 0xC1})}, CharacterSet::lower),
              "header \"a b\" \"ns{$a0}2a\"\n"
              "\"aA\"\n");
}

TEST(NameText, ReadsWhatAPersonMayWrite)
{
    struct Case {
        const char* what;
        std::string text;
        CharacterSet set;
        std::vector<NameBytes> names;
    };
    const Case cases[] = {
        {"comments, blank lines, blanks around a name", "# art\n\n  \"AB\"  \n\t# more\n\"C\"\n",
         CharacterSet::upper, {name_of({'A', 'B'}), name_of({'C'})}},
        {"a byte order mark and CR LF", "\xEF\xBB\xBF\"A\"\r\n\"B\"\r\n", CharacterSet::upper,
         {name_of({'A'}), name_of({'B'})}},
        {"no line end at the end", "\"A\"", CharacterSet::upper, {name_of({'A'})}},
        {"escapes in either case, glyphs of the lower set", "\"{$C1}{$c1}aA\"",
         CharacterSet::lower, {name_of({0xC1, 0xC1, 0x41, 0xC1})}},
        {"sixteen codes, glyph and escape", "\"ABCDEFGHIJKLMNO{$a0}\"", CharacterSet::upper,
         {name_of({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O'})}},
        {"a no-break space is the shifted space", "\"A\u00A0B\"", CharacterSet::upper,
         {name_of({'A', 0xA0, 'B'})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NamesText names = read_back(c.text, c.set);
        EXPECT_FALSE(names.has_header);
        EXPECT_EQ(names.names, c.names);
    }
    const NamesText with_header =
        read_back("header  \"DISK\"\t\"ID\"\n\"A\"\n", CharacterSet::upper);
    EXPECT_TRUE(with_header.has_header);
    EXPECT_EQ(with_header.header.disk_name, disk_names({'D', 'I', 'S', 'K'}, {}).disk_name);
    EXPECT_EQ(with_header.header.id_field, disk_names({}, {'I', 'D'}).id_field);
}

TEST(NameText, RefusesATextWithWhereAndWhy)
{
    struct Case {
        std::string text;
        CharacterSet set;
        std::size_t line;
        std::size_t column;
        TextProblem problem;
    };
    const Case cases[] = {
        {"\"A\"\n\"B\xFF\"\n", CharacterSet::upper, 2, 3, TextProblem::not_utf8},
        {"\"\xC0\x81\"", CharacterSet::upper, 1, 2, TextProblem::not_utf8},  // overlong
        {"\"\xED\xA0\x80\"", CharacterSet::upper, 1, 2, TextProblem::not_utf8},  // surrogate
        {"\"A\u263A\"", CharacterSet::upper, 1, 3, TextProblem::no_such_glyph},
        {"\"a\"", CharacterSet::upper, 1, 2, TextProblem::no_such_glyph},
        {"\"\u2660\"", CharacterSet::lower, 1, 2, TextProblem::no_such_glyph},
        {"\"A\tB\"", CharacterSet::upper, 1, 3, TextProblem::no_such_glyph},
        {"\"}\"", CharacterSet::upper, 1, 2, TextProblem::no_such_glyph},
        {"\"AB{$a}\"", CharacterSet::upper, 1, 4, TextProblem::bad_escape},
        {"\"{a0}\"", CharacterSet::upper, 1, 2, TextProblem::bad_escape},
        {"\"{$a0\"", CharacterSet::upper, 1, 2, TextProblem::bad_escape},
        {"\"{$g0}\"", CharacterSet::upper, 1, 2, TextProblem::bad_escape},
        {"\"ABCDEFGHIJKLMNOPQ\"", CharacterSet::upper, 1, 18, TextProblem::too_long},
        {"\"ABCDEFGHIJKLMNOP{$41}\"", CharacterSet::upper, 1, 18, TextProblem::too_long},
        {"header \"ABCDEFGHIJKLMNOPQ\" \"ID\"", CharacterSet::upper, 1, 25, TextProblem::too_long},
        {"header \"A\" \"ID 2AX\"", CharacterSet::upper, 1, 18, TextProblem::too_long},
        {"\n  \"AB", CharacterSet::upper, 2, 6, TextProblem::no_closing_quote},
        {"AB", CharacterSet::upper, 1, 1, TextProblem::unknown_line},
        {"headers \"A\" \"B\"", CharacterSet::upper, 1, 1, TextProblem::unknown_line},
        {"header \"A\"", CharacterSet::upper, 1, 11, TextProblem::header_fields},
        {"header \"A\"\"B\"", CharacterSet::upper, 1, 11, TextProblem::header_fields},
        {"header DISK", CharacterSet::upper, 1, 8, TextProblem::header_fields},
        {"header \"A\" \"B\" \"C\"", CharacterSet::upper, 1, 16, TextProblem::text_after_quote},
        {"\"A\" # a comment", CharacterSet::upper, 1, 5, TextProblem::text_after_quote},
        {"\"A\"\nheader \"A\" \"B\"", CharacterSet::upper, 2, 1, TextProblem::header_not_first},
        {"header \"A\" \"B\"\n header \"A\" \"B\"", CharacterSet::upper, 2, 2,
         TextProblem::header_not_first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NamesText names;
        const std::optional<TextError> error = text_to_names(c.text, c.set, &names);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->problem, c.problem);
        EXPECT_EQ(error->place.line, c.line);
        EXPECT_EQ(error->place.column, c.column);
    }
}

TEST(NameText, NeedsOneNameForEachUsedEntry)
{
    const NamesText names =
        read_back("header \"D\" \"I\"\n\"A\"\n\n\"B\"\n# end\n", CharacterSet::upper);
    EXPECT_FALSE(check_name_count(names, 2));

    const std::optional<TextError> many = check_name_count(names, 1);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->problem, TextProblem::too_many_names);
    EXPECT_EQ(many->place.line, 4u);  // the first name without an entry
    EXPECT_EQ(many->place.column, 1u);
    EXPECT_EQ(many->count, 1u);

    const std::optional<TextError> few = check_name_count(names, 3);
    ASSERT_TRUE(few);
    EXPECT_EQ(few->problem, TextProblem::too_few_names);
    EXPECT_EQ(few->place.line, 6u);  // after the last line
    EXPECT_EQ(few->count, 3u);
    EXPECT_EQ(few->names, 2u);
}
