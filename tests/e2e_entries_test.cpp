// -export -entries and -import -entries as a user runs them, with cc1541 as the independent
// check: the disks it makes are exported line for line, the entries the tool adds come out
// as cc1541 writes them, and cc1541 reads back what the text says.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_fixture.hpp"
#include "expected_texts.hpp"
#include "tool_runner.hpp"

namespace {

// cc1541 run in the folder; its standard output, or none when it fails or is missing.
std::optional<std::string> cc1541(const TempDir& dir, const std::string& words)
{
    const std::string command = "cd '" + dir.path + "' && cc1541 " + words + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

bool have_cc1541()
{
    TempDir dir;
    return cc1541(dir, "-n x t.d64 >/dev/null").has_value();
}

// An entry as a line gives it and as cc1541 takes it.
struct Entry {
    std::string name;  // lower-case ASCII: cc1541 writes it as PETSCII capitals
    const char* type;  // cc1541's -T word, the text's type
    unsigned blocks;
};

std::string upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string cc1541_words(const std::vector<Entry>& entries)
{
    std::string words = "-n art -i 1";
    for (const Entry& e : entries) {
        words += " -f " + e.name + " -T " + e.type + " -B " + std::to_string(e.blocks) + " -L";
    }
    return words;
}

std::string entry_line(const Entry& e)
{
    return std::to_string(e.blocks) + " \"" + upper(e.name) + "\" " + e.type + "\n";
}

std::vector<Entry> del_entries(int first, int last)
{
    std::vector<Entry> entries;
    for (int i = first; i <= last; ++i) {
        entries.push_back({"l" + std::to_string(i), "DEL", static_cast<unsigned>(i * 7 % 300)});
    }
    return entries;
}

// What cc1541 -a says of an image, but the line that names it.
std::optional<std::string> art_commands(const TempDir& dir, const std::string& image)
{
    std::optional<std::string> out = cc1541(dir, "-a " + image);
    if (out) out->erase(0, out->find('\n'));
    return out;
}

// The listing's last line: BLOCKS FREE as the tool counts it.
std::string blocks_free(const TempDir& dir, const std::string& image)
{
    const ToolResult listed = run_in(dir, {"-list", image});
    const std::size_t last = listed.out.rfind('\n', listed.out.size() - 2);
    return listed.out.substr(last + 1);
}

const char* const KINDS[] = {"d64", "d71", "d81"};

}  // namespace

// A disk cc1541 makes of DEL lines exports as those lines; 20 lines added to it with no free
// slot left give, byte for byte, the disk cc1541 makes of them all: the new directory sectors
// where the drive takes them, the BAM's bit and the track's count, BLOCKS FREE unchanged.
TEST(EntriesEndToEnd, TwentyDelLinesAddedAsCc1541WritesThem)
{
    if (!have_cc1541()) GTEST_SKIP() << "cc1541 is not installed";
    for (const char* kind : KINDS) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const std::string source = std::string("full.") + kind;
        const std::string whole = std::string("whole.") + kind;
        const std::vector<Entry> first = del_entries(1, 8);  // the first sector full
        std::vector<Entry> all = first;
        for (const Entry& e : del_entries(9, 28)) all.push_back(e);
        ASSERT_TRUE(cc1541(dir, cc1541_words(first) + " " + source));
        ASSERT_TRUE(cc1541(dir, cc1541_words(all) + " " + whole));
        const ToolResult exported = run_in(dir, {"-export", "-", "-entries", source});
        std::string expected = "header \"ART\" \"1\"\n";
        for (const Entry& e : first) expected += entry_line(e);
        expect_run(exported, expected);
        std::string text = exported.out;
        for (const Entry& e : del_entries(9, 28)) text += "+" + entry_line(e);
        write_bytes(dir.file("art.txt"), Bytes(text.begin(), text.end()));
        const std::string out = std::string("out.") + kind;
        const ToolResult imported = run_in(dir, {"-import", "art.txt", "-entries", source, out});
        EXPECT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(read_bytes(dir.file(out)), read_bytes(dir.file(whole)));
        EXPECT_EQ(blocks_free(dir, out), blocks_free(dir, source));
        const std::optional<std::string> listed = art_commands(dir, out);
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed, art_commands(dir, whole));
        // cc1541's check knows the 1541's disks only.
        if (std::string(kind) == "d64") {
            const std::optional<std::string> valid = cc1541(dir, "-V " + out);
            ASSERT_TRUE(valid);
            EXPECT_NE(valid->find("validation passed"), std::string::npos) << *valid;
        }
    }
}

// An edited text with -entries: order, block counts, types, locks and new lines, read back by
// cc1541 as the same entries a disk it makes from the lines holds.
TEST(EntriesEndToEnd, EditedEntriesReadBackByCc1541)
{
    if (!have_cc1541()) GTEST_SKIP() << "cc1541 is not installed";
    for (const char* kind : KINDS) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const std::string source = std::string("disk.") + kind;
        const std::string made = std::string("made.") + kind;
        ASSERT_TRUE(cc1541(dir, "-n art -i 1 -f one -w /etc/hostname -f two -w /etc/hostname "
                                "-f three -T SEQ -w /etc/hostname " + source));
        const std::string text = "header \"ART\" \"1\"\n"
                                 "+0 \"BOX\" DEL\n"
                                 "1 \"THREE\" SEQ\n"
                                 "99 \"ONE\" PRG<\n"
                                 "+12 \"LINE\"\n"
                                 "1 \"TWO\" DEL\n";
        write_bytes(dir.file("art.txt"), Bytes(text.begin(), text.end()));
        const std::string out = std::string("out.") + kind;
        const ToolResult imported = run_in(dir, {"-import", "art.txt", "-entries", source, out});
        EXPECT_EQ(imported.status, 0) << imported.err;
        ASSERT_TRUE(cc1541(dir, "-n art -i 1 -f box -T DEL -B 0 -L -f three -T SEQ -B 1 -L "
                                "-f one -T 194 -B 99 -L -f line -T DEL -B 12 -L "
                                "-f two -T DEL -B 1 -L " + made));
        // The entries alike; BLOCKS FREE is the source's, whose files keep their sectors.
        std::optional<std::string> listed = art_commands(dir, out);
        std::optional<std::string> expected = art_commands(dir, made);
        ASSERT_TRUE(listed && expected);
        const auto entries_of = [](const std::string& text) {
            return text.substr(0, text.rfind('\n', text.size() - 3));
        };
        EXPECT_EQ(entries_of(*listed), entries_of(*expected));
        // Exported again, the text comes back as written, every field given.
        const std::string again = "header \"ART\" \"1\"\n"
                                  "0 \"BOX\" DEL\n"
                                  "1 \"THREE\" SEQ\n"
                                  "99 \"ONE\" PRG<\n"
                                  "12 \"LINE\" DEL\n"
                                  "1 \"TWO\" DEL\n";
        expect_run(run_in(dir, {"-export", "-", "-entries", out}), again);
    }
}

// Every refusal names the line and column, and nothing is written.
TEST(EntriesEndToEnd, RefusalsNameThePlaceAndWriteNothing)
{
    if (!have_cc1541()) GTEST_SKIP() << "cc1541 is not installed";
    TempDir dir;
    ASSERT_TRUE(cc1541(dir, "-n art -i 1 -f one -w /etc/hostname -f gone -T DEL -B 0 -L "
                            "disk.d64"));
    std::vector<Entry> many = del_entries(1, 144);  // every sector of track 18
    ASSERT_TRUE(cc1541(dir, cc1541_words(many) + " full.d64"));
    const std::string full = run_in(dir, {"-export", "-", "-entries", "full.d64"}).out;
    // A G64 whose one directory sector is full.
    Bytes d64 = formatted_image();
    std::string g64_text;
    for (int slot = 0; slot < 8; ++slot) {
        set_entry(d64, 18, 1, slot, PRG, petscii("F" + std::to_string(slot)));
        g64_text += "\"F" + std::to_string(slot) + "\"\n";
    }
    write_bytes(dir.file("disk.g64"), g64_of(d64));
    const std::string head = "header \"ART\" \"1\"\n1 \"ONE\" PRG\n";
    const struct {
        std::string image;
        std::string text;
        std::vector<std::string> options;
        int line;
        int column;
        std::string problem;
    } cases[] = {
        {"disk.d64", head + "0 \"GONE\" DEL\n+\"NEW\"\n", {}, 4, 1,
         "a line that adds (+) or removes (-) an entry needs -entries"},
        {"disk.d64", head + "0 \"GONE\" DEL\n+ 3 \"NEW\" PRG\n", {"-entries"}, 4, 1,
         "a new entry is a DEL entry"},
        {"disk.d64", "-1 \"ONE\" PRG\n0 \"GONE\" DEL\n", {"-entries"}, 1, 1,
         "only a DEL entry that starts on track 0 can be removed"},
        {"disk.d64", head + "  -0 \"NONE\" DEL\n0 \"GONE\" DEL\n", {"-entries"}, 3, 3,
         "no entry left in the image is shown by this line"},
        {"disk.d64", head + "65536 \"GONE\" DEL\n", {"-entries"}, 3, 1,
         "a block count is a number from 0 to 65535"},
        {"disk.d64", head + "0 \"GONE\" DOC\n", {"-entries"}, 3, 10,
         "expected blanks and the end of the line after the closing quote"},
        {"disk.d64", head + "0 \"GONE\" DEL\n\"MORE\"\n", {"-entries"}, 4, 1,
         "one name too many: the image has 2 used entries"},
        {"full.d64", full + "+\"ONE MORE\"\n", {"-entries"}, 146, 1,
         "no room for this entry: the directory's track has 0 sectors free"},
        {"disk.g64", g64_text + "+\"NEW\"\n", {"-entries"}, 9, 1,
         "no room for this entry: this kind of image takes no new directory sector"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_bytes(dir.file("art.txt"), Bytes(c.text.begin(), c.text.end()));
        const Bytes before = read_bytes(dir.file(c.image));
        std::vector<std::string> args = {"-import", "art.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.image);
        args.push_back("out.img");
        expect_run(run_in(dir, args), "",
                   expected_names_error("art.txt", c.line, c.column, c.problem) + "\n",
                   1);
        EXPECT_FALSE(path_exists(dir.file("out.img")));
        EXPECT_EQ(read_bytes(dir.file(c.image)), before);
    }
}

// Without -entries a line's fields are read and left: the names alone change, as before.
TEST(EntriesEndToEnd, FieldsWithoutEntriesChangeOnlyTheNames)
{
    if (!have_cc1541()) GTEST_SKIP() << "cc1541 is not installed";
    TempDir dir;
    ASSERT_TRUE(cc1541(dir, "-n art -i 1 -f one -w /etc/hostname -f two -w /etc/hostname "
                            "disk.d64"));
    const std::string text = "header \"ART\" \"1\"\n7 \"TWO\" SEQ<\n1 \"ONE\"\n";
    write_bytes(dir.file("art.txt"), Bytes(text.begin(), text.end()));
    const std::string names = "header \"ART\" \"1\"\n\"TWO\"\n\"ONE\"\n";
    write_bytes(dir.file("names.txt"), Bytes(names.begin(), names.end()));
    const ToolResult fields = run_in(dir, {"-import", "art.txt", "disk.d64", "a.d64"});
    const ToolResult plain = run_in(dir, {"-import", "names.txt", "disk.d64", "b.d64"});
    EXPECT_EQ(fields.status, 0) << fields.err;
    EXPECT_EQ(fields.out, plain.out);
    EXPECT_EQ(read_bytes(dir.file("a.d64")), read_bytes(dir.file("b.d64")));
}

// -entries is an option of the names text, of one image.
TEST(EntriesEndToEnd, EntriesNeedsTheTextOfOneImage)
{
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-entries", "disk.d64"}, "ERROR: -entries needs -export or -import."},
        {{"-inplace", "-entries", "disk.d64", "disk.d64"},
         "ERROR: -entries works on one image; give a single source."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        TempDir dir;
        const Bytes disk = formatted_image();
        write_bytes(dir.file("disk.d64"), disk);
        const ToolResult result = run_tool({c.args, std::nullopt, dir.path, {}});
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(lf_lines(result.out), expected_fail_stdout());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"disk.d64"});
        EXPECT_EQ(read_bytes(dir.file("disk.d64")), disk);
    }
}
