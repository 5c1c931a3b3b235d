// Paths that could pass for other text, quoted as GNU ls --quoting-style=shell-escape quotes
// them in a UTF-8 locale: the forms written out, read back by bash, and held to the real ls
// where it has the option; every other path left alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "front/shell_quote.hpp"
#include "tool_runner.hpp"

namespace {

// The locales whose ls prints a row's form: ls in the C locale escapes every byte beyond
// ASCII, in C.UTF-8 it shows every character it can print (bidi controls among them, which
// stay unquoted there); where neither does, the form still reads back. Only these are compared.
enum LsLocales { BOTH, UTF8_ONLY, C_ONLY, NEITHER };

struct QuoteCase {
    const char* what;
    std::string path;
    std::string form;
    LsLocales ls;
};

const QuoteCase QUOTE_CASES[] = {
    {"a line end", "a\nb", R"('a'$'\n''b')", BOTH},
    {"the forged line", "nl\nFAKE.d64: unchanged\nx.d64",
     R"('nl'$'\n''FAKE.d64: unchanged'$'\n''x.d64')", BOTH},
    {"a line end first", "\nb", R"(''$'\n''b')", BOTH},
    {"a line end last", "a\n", R"('a'$'\n')", BOTH},
    {"a run of escapes", "a\n\nb", R"('a'$'\n\n''b')", BOTH},
    {"the lettered escapes and octal", "\a\b\f\r\v\t\x01\x1f",
     R"(''$'\a\b\f\r\v\t\001\037')", BOTH},
    {"an escape sequence", "a\x1b[31mb", R"('a'$'\033''[31mb')", BOTH},
    {"DEL", "a\x7f" "b", R"('a'$'\177''b')", BOTH},
    {"a blank beside a tab", "a b\tc", R"('a b'$'\t''c')", BOTH},
    {"a backslash", "x\\\ny", R"('x\'$'\n''y')", BOTH},
    {"shell characters", "{*=\"#~\n", R"('{*="#~'$'\n')", BOTH},
    {"a C1 control", "a\u0085" "b", R"('a'$'\302\205''b')", BOTH},
    {"the last C1 control", "a\u009f" "b", R"('a'$'\302\237''b')", BOTH},
    {"the line separator", "a\u2028" "b", R"('a'$'\342\200\250''b')", BOTH},
    {"the paragraph separator", "a\u2029" "b", R"('a'$'\342\200\251''b')", BOTH},
    {"a bidi override", "a\u202e" "b", R"('a'$'\342\200\256''b')", C_ONLY},
    {"a bidi embedding", "a\u202a" "b", R"('a'$'\342\200\252''b')", C_ONLY},
    {"a bidi isolate", "a\u2066" "b", R"('a'$'\342\201\246''b')", C_ONLY},
    {"the last bidi isolate", "a\u2069" "b", R"('a'$'\342\201\251''b')", C_ONLY},
    {"a printable character beyond ASCII", "\u00e9\n", R"('é'$'\n')", UTF8_ONLY},
    {"a byte that is no UTF-8", "a\xff" "b", R"('a'$'\377''b')", BOTH},
    {"a lead byte alone", "\xc3", R"(''$'\303')", BOTH},
    {"a character cut short", "a\xe2\x80", R"('a'$'\342\200')", BOTH},
    {"a lead byte before ASCII", "a\xe2(b\n", R"('a'$'\342''(b'$'\n')", BOTH},
    {"a surrogate", "a\xed\xa0\x80\n", R"('a'$'\355\240\200\n')", BOTH},
    {"an overlong form", "a\xc0\x80\n", R"('a'$'\300\200\n')", BOTH},
    {"above U+10FFFF", "a\xf4\x90\x80\x80\n", R"('a'$'\364\220\200\200\n')", BOTH},
    {"a quote after an escape", "a\n'", R"('a'$'\n'\''')", BOTH},
    {"a quote first", "'\n", R"(''\'''$'\n')", BOTH},
    {"a quote first, then plain", "'a\n", R"(''\''a'$'\n')", BOTH},
    {"a quote between plain ones", "a'b\nc'd", R"('a'\''b'$'\n''c'\''d')", BOTH},
    // ls's empty '' after the opening quote: a quote, a plain start and an escape last.
    {"a quote, ending in an escape", "it's\n", R"('''it'\''s'$'\n')", BOTH},
    {"two quotes, ending in an escape", "a'b'c\n", R"('''a'\''b'\''c'$'\n')", BOTH},
    // Here ls writes '\n''a'... and '\377'..., which do not read back.
    {"an escape first, a quote, an escape last", "\n'a\n", R"(''$'\n'\''a'$'\n')", NEITHER},
    {"a bad byte first, a quote, an escape last", "\xff'\n", R"(''$'\377'\'''$'\n')", NEITHER},
};

TEST(ShellQuote, WritesTheFormOfLsShellEscape)
{
    for (const QuoteCase& c : QUOTE_CASES) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(needs_shell_quoting(c.path));
        EXPECT_EQ(shell_quoted(c.path), c.form);
    }
}

TEST(ShellQuote, LeavesEveryOtherPathAlone)
{
    const char* const plain[] = {
        "",
        "a.d64",
        "dir/a b.d64",
        "it's \"here\" $HOME `x` *?[]",
        "a\\b",
        "\u00fcbel/\u00e4rger.d64",
        "\u00a0\u00ad\u200b\u200e\u200f\u2027\u202f\u2065\u206a\ufeff",  // next to the escaped
        "\U0001F600",
        "~#{}",
    };
    for (const char* path : plain) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(needs_shell_quoting(path));
    }
}

// What a command prints for its standard output, or nothing where it could not run.
std::string command_output(const std::string& command, bool* ran)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    *ran = pipe != nullptr;
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    *ran = pclose(pipe) == 0;
    return out;
}

TEST(ShellQuote, EveryFormReadsBackInBash)
{
    bool ran = false;
    command_output("bash -c true 2>/dev/null", &ran);
    if (!ran) GTEST_SKIP() << "no bash";
    TempDir dir;
    for (const QuoteCase& c : QUOTE_CASES) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir.file("script"), std::ios::binary) << "printf %s " << c.form << "\n";
        const std::string back = command_output("bash " + dir.file("script"), &ran);
        EXPECT_TRUE(ran);
        EXPECT_EQ(back, c.path);
    }
}

// The real ls on a file of each name the file system can hold, alone in a folder of its own.
TEST(ShellQuote, MatchesLsInTheLocalesItPrintsTheSameIn)
{
    bool ran = false;
    command_output("ls --quoting-style=shell-escape / >/dev/null 2>&1", &ran);
    if (!ran) GTEST_SKIP() << "this ls has no --quoting-style=shell-escape";
    const std::string charmap = command_output("LC_ALL=C.UTF-8 locale charmap 2>/dev/null", &ran);
    const bool utf8_locale = ran && charmap == "UTF-8\n";
    TempDir dir;
    int folder = 0;
    for (const QuoteCase& c : QUOTE_CASES) {
        SCOPED_TRACE(c.what);
        const std::string inside = dir.file(std::to_string(folder++));
        ASSERT_EQ(mkdir(inside.c_str(), 0755), 0);
        if (c.path.find('/') != std::string::npos) continue;
        if (!std::ofstream(inside + "/" + c.path)) continue;  // not a name this file system holds
        if (list_folder(inside) != std::vector<std::string>{c.path}) continue;
        for (const char* locale : {"C.UTF-8", "C"}) {
            const bool utf8 = std::string(locale) == "C.UTF-8";
            if (utf8 && !utf8_locale) continue;
            if (c.ls != BOTH && c.ls != (utf8 ? UTF8_ONLY : C_ONLY)) continue;
            SCOPED_TRACE(locale);
            const std::string listed = command_output(
                "cd " + inside + " && LC_ALL=" + locale + " ls --quoting-style=shell-escape", &ran);
            EXPECT_TRUE(ran);
            EXPECT_EQ(listed, c.form + "\n");
        }
    }
}

}  // namespace
