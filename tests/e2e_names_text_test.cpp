// -export and -import as a user runs them: the names of every image kind out as text, edited,
// and back in, with the whole image compared byte for byte; the texts refused; pipes both ways.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "expected_texts.hpp"
#include "listing_rows.hpp"
#include "tool_runner.hpp"

namespace {

// Bytes every test disk holds that the tool must leave alone: everything but the structure the
// walk needs is noise, the other bytes of the entries and of the header sector included.
Bytes noise_image(std::size_t size)
{
    Bytes image(size);
    std::uint32_t x = 0x1541;
    for (std::uint8_t& byte : image) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(x >> 23);
    }
    return image;
}

struct Layout {
    TrackSector header;
    TrackSector first;
    std::size_t header_offset;  // of the header sector in the file
    const ImageKind* kind;
};

Layout layout_of(const Bytes& image)
{
    const ImageKind& kind = kind_of(image.size());
    return {kind.header, kind.first_directory,
            offset_in(image.size(), kind.header.track, kind.header.sector), &kind};
}

void set_header_fields(Bytes& image, const Bytes& name, const Bytes& id_field)
{
    const Layout layout = layout_of(image);
    for (std::size_t i = 0; i < 16; ++i) {
        image.at(layout.header_offset + layout.kind->disk_name_offset + i) =
            i < name.size() ? name[i] : 0xA0;
    }
    for (std::size_t i = 0; i < 5; ++i) {
        image.at(layout.header_offset + layout.kind->disk_id_offset + i) =
            i < id_field.size() ? id_field[i] : 0xA0;
    }
}

// Three used entries among noise, one empty slot between them.
Bytes art_disk(std::size_t size)
{
    Bytes image = noise_image(size);
    const Layout layout = layout_of(image);
    set_link(image, layout.header.track, layout.header.sector, layout.first.track,
             layout.first.sector);
    set_link(image, layout.first.track, layout.first.sector, 0, 0xFF);
    for (int slot = 0; slot < 8; ++slot) {
        const std::size_t at = offset_in(size, layout.first.track, layout.first.sector) +
                               static_cast<std::size_t>(slot) * 0x20;
        image.at(at + 2) = 0;
    }
    set_entry(image, layout.first.track, layout.first.sector, 0, PRG, Bytes{0x81, 'P', 'I', 'C'});
    set_entry(image, layout.first.track, layout.first.sector, 2, PRG, petscii("VIEWER"));
    set_entry(image, layout.first.track, layout.first.sector, 3, 0x80,
              Bytes{0x62, 'A', 0xA0, 'B', 0x22});
    set_header_fields(image, petscii("DISK"), Bytes{'I', 'D', 0xA0, '2', 'A'});
    return image;
}

const std::string ART_TEXT = "header \"DISK\" \"ID{$a0}2A\"\n"
                             "\"{$81}PIC\"\n"
                             "\"VIEWER\"\n"
                             "\"{$62}A{$a0}B{$22}\"\n";

// The same names drawn anew in an editor, the file's own name kept.
const std::string EDITED_TEXT = "# the box\r\n"
                                "header \"ART\" \"XY{$A0}2A\"\r\n"
                                "\"\u256D\u2500\u2500\u256E\"\r\n"
                                "\r\n"
                                "\"VIEWER\"\r\n"
                                "\"\u03C0{$ff} \"\r\n";

// What EDITED_TEXT makes of art_disk: the names and the header fields, and nothing else.
Bytes edited_disk(std::size_t size)
{
    Bytes image = art_disk(size);
    const Layout layout = layout_of(image);
    set_entry(image, layout.first.track, layout.first.sector, 0, PRG,
              Bytes{0xD5, 0xC0, 0xC0, 0xC9});
    set_entry(image, layout.first.track, layout.first.sector, 3, 0x80, Bytes{0xDE, 0xFF, 0x20});
    set_header_fields(image, petscii("ART"), Bytes{'X', 'Y', 0xA0, '2', 'A'});
    return image;
}

std::string dots(const Bytes& before, const Bytes& after)
{
    std::string marks;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) marks += '.';
    }
    return marks;
}

std::string disk_name(const ImageKind& kind) { return std::string("disk") + kind.extension; }
std::string out_name(const ImageKind& kind) { return std::string("disk.out") + kind.extension; }

}  // namespace

TEST(NamesTextEndToEnd, EveryKindExportsItsNamesAndTakesEditedOnesBackChangingOnlyThem)
{
    for (const ImageKind* kind = image_kinds_begin(); kind != image_kinds_end(); ++kind) {
        SCOPED_TRACE(std::to_string(kind->file_size) + " bytes");
        TempDir dir;
        const Bytes source = art_disk(kind->file_size);
        write_bytes(dir.file(disk_name(*kind)), source);

        const ToolResult exported = run_tool({{"-export", "names.txt", disk_name(*kind)},
                                              std::nullopt, dir.path, {}});
        EXPECT_EQ(exported.out, "");
        EXPECT_EQ(exported.err, "");
        EXPECT_EQ(exported.status, 0);
        const Bytes text = read_bytes(dir.file("names.txt"));
        EXPECT_EQ(std::string(text.begin(), text.end()), ART_TEXT);

        // Unedited, the text gives the image back.
        const ToolResult same = run_tool({{"-import", "names.txt", disk_name(*kind), "same"},
                                          std::nullopt, dir.path, {}});
        EXPECT_EQ(lf_lines(same.out), expected_progress());
        EXPECT_EQ(same.status, 0);
        EXPECT_EQ(read_bytes(dir.file("same")), source);

        write_bytes(dir.file("edited.txt"), petscii(EDITED_TEXT));
        const ToolResult imported =
            run_tool({{"-import", "edited.txt", disk_name(*kind)}, std::nullopt, dir.path, {}});
        const Bytes expected = edited_disk(kind->file_size);
        EXPECT_EQ(lf_lines(imported.out), expected_destination_set(out_name(*kind)) +
                                              expected_progress(dots(source, expected)));
        EXPECT_EQ(imported.err, "");
        EXPECT_EQ(imported.status, 0);
        EXPECT_EQ(read_bytes(dir.file(out_name(*kind))), expected);
        EXPECT_EQ(read_bytes(dir.file(disk_name(*kind))), source);
    }
}

TEST(NamesTextEndToEnd, RefusesATextThatDoesNotFitWithItsLineAndColumnAndWritesNothing)
{
    struct Case {
        std::vector<std::string> options;
        std::string text;
        std::string err;
    };
    const std::string file = "names.txt";
    const Case cases[] = {
        {{}, "\"A\"\n\"a\"\n\"B\"\n",
         expected_names_error(file, 2, 2,
                              expected_no_such_glyph("a", "U+0061") +
                                  expected_other_set_hint(false))},
        {{"-lower"}, "\"a\"\n\"\u2660\"\n\"B\"\n",
         expected_names_error(file, 2, 2,
                              expected_no_such_glyph("\u2660", "U+2660", true) +
                                  expected_other_set_hint(true))},
        // A glyph neither set has gets no hint.
        {{}, "\"A\"\n\"\u263A\"\n\"B\"\n",
         expected_names_error(file, 2, 2, expected_no_such_glyph("\u263A", "U+263A"))},
        {{"-lower"}, "\"a\"\n\"\u263A\"\n\"B\"\n",
         expected_names_error(file, 2, 2, expected_no_such_glyph("\u263A", "U+263A", true))},
        {{}, "\"A\"\n\"A{$8}\"\n\"B\"\n",
         expected_names_error(file, 2, 3, expected_bad_escape())},
        {{}, "\"A\"\n\"B\"\n\"ABCDEFGHIJKLMNOPQ\"\n",
         expected_names_error(file, 3, 18, expected_too_long("name", 16))},
        {{}, "header \"ABCDEFGHIJKLMNOPQ\" \"ID\"\n\"A\"\n\"B\"\n\"C\"\n",
         expected_names_error(file, 1, 25, expected_too_long("disk name", 16))},
        {{}, "header \"D\" \"ID 2AB\"\n\"A\"\n\"B\"\n\"C\"\n",
         expected_names_error(file, 1, 18, expected_too_long("ID", 5))},
        {{}, "\"A\"\n\"B\n",
         expected_names_error(file, 2, 3, expected_no_closing_quote())},
        {{}, "\"A\" 12 PRG\n",
         expected_names_error(file, 1, 5, expected_text_after_quote())},
        {{}, "header \"D\"\n\"A\"\n",
         expected_names_error(file, 1, 11, expected_header_fields())},
        {{}, "A\n",
         expected_names_error(file, 1, 1, expected_unknown_line())},
        {{}, "\"A\"\nheader \"D\" \"I\"\n",
         expected_names_error(file, 2, 1, expected_header_not_first())},
        {{}, "\"A\"\n\"B\xE9\"\n",
         expected_names_error(file, 2, 3, expected_not_utf8())},
        {{}, "\"A\"\n\"B\"\n\"C\"\n# the end\n\"D\"\n",
         expected_names_error(file, 5, 1, expected_too_many_names(3))},
        {{}, "header \"D\" \"I\"\n\"A\"\n\"B\"\n",
         expected_names_error(file, 4, 1, expected_too_few_names(2, 3))},
        {{"-list"}, "\"A\"\n",
         expected_names_error(file, 2, 1, expected_too_few_names(1, 3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        TempDir dir;
        const Bytes source = art_disk(D64_SIZE);
        write_bytes(dir.file("disk.d64"), source);
        write_bytes(dir.file(file), petscii(c.text));
        std::vector<std::string> args = c.options;
        for (const char* arg : {"-import", "names.txt", "disk.d64"}) args.push_back(arg);
        const ToolResult result = run_tool({args, std::nullopt, dir.path, {}});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(lf_lines(result.err), c.err + "\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"disk.d64", file}));
        EXPECT_EQ(read_bytes(dir.file("disk.d64")), source);
    }

    TempDir dir;
    write_bytes(dir.file("disk.d64"), art_disk(D64_SIZE));
    const ToolResult missing =
        run_tool({{"-import", "gone.txt", "disk.d64"}, std::nullopt, dir.path, {}});
    const std::string start = names_not_read_start("gone.txt");
    EXPECT_EQ(lf_lines(missing.err),
              expected_names_not_read("gone.txt", system_reason(missing.err, start, NO_SUCH_FILE)) +
                  "\n");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"disk.d64"});
}

TEST(NamesTextEndToEnd, ReadsTheNamesFromAPipeAndWritesThemIntoOne)
{
    TempDir dir;
    const Bytes source = art_disk(D64_SIZE);
    write_bytes(dir.file("disk.d64"), source);

    // -nice before the export: 0x62 shows as the line it becomes.
    const ToolResult exported =
        run_tool({{"-nice", "-export", "-", "disk.d64"}, std::nullopt, dir.path, {}});
    EXPECT_EQ(exported.out, "header \"DISK\" \"ID{$a0}2A\"\n"
                            "\"{$81}PIC\"\n"
                            "\"VIEWER\"\n"
                            "\"\u2502A{$a0}B{$22}\"\n");
    EXPECT_EQ(exported.err, "");
    EXPECT_EQ(exported.status, 0);
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"disk.d64"});

    // The rules come after the import: the readable stand-in taken in turns back into the mark.
    const std::string text = "\"\u2191PIC\"\n\"VIEWER\"\n\"{$62}A{$a0}B{$22}\"\n";
    const ToolResult imported =
        run_tool({{"-import", "-", "-tokoala", "disk.d64"}, text, dir.path, {}});
    EXPECT_EQ(lf_lines(imported.out),
              expected_destination_set("disk.out.d64") + expected_progress(".."));
    EXPECT_EQ(imported.err, "");
    EXPECT_EQ(imported.status, 0);
    EXPECT_EQ(read_bytes(dir.file("disk.out.d64")), source);

    // Now the destination exists, and the question's key would come from the names' pipe.
    const Bytes existing = formatted_image();
    write_bytes(dir.file("disk.out.d64"), existing);
    const ToolResult refused = run_tool({{"-import", "-", "disk.d64"}, text, dir.path, {}});
    EXPECT_EQ(lf_lines(refused.out), expected_destination_set("disk.out.d64"));
    EXPECT_EQ(lf_lines(refused.err), expected_names_need_yes("disk.out.d64") + "\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(read_bytes(dir.file("disk.out.d64")), existing);

    const ToolResult replaced =
        run_tool({{"-import", "-", "-yes", "disk.d64"}, text, dir.path, {}});
    EXPECT_EQ(lf_lines(replaced.out), expected_destination_set("disk.out.d64") +
                                          expected_overwritten() + expected_progress("."));
    EXPECT_EQ(replaced.status, 0);
    Bytes expected = source;
    expected[offset_of(18, 1) + 5] = 0x5E;
    EXPECT_EQ(read_bytes(dir.file("disk.out.d64")), expected);

    const ToolResult wrong = run_tool({{"-import", "-", "disk.d64"}, "\"A\"\n", dir.path, {}});
    EXPECT_EQ(lf_lines(wrong.err),
              expected_names_error("-", 2, 1, expected_too_few_names(1, 3)) + "\n");
    EXPECT_EQ(wrong.status, 1);
}

// Standard input that cannot be read (here a folder) ends the run with the system's reason
// for the read that failed, before the image is touched.
TEST(NamesTextEndToEnd, UnreadableStandardInputGivesTheReadsReasonAndWritesNothing)
{
    if (tool_is_launched()) GTEST_SKIP() << "a folder as standard input is a native build's";
    TempDir dir;
    const Bytes source = art_disk(D64_SIZE);
    write_bytes(dir.file("disk.d64"), source);

    ToolCall call{{"-import", "-", "disk.d64"}, std::nullopt, dir.path, {}};
    call.wrapper = {"/bin/sh", "-c", "exec \"$@\" <.", "sh"};
    const ToolResult result = run_tool(call);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ERROR: Cannot read standard input: " + IS_A_FOLDER + ".\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"disk.d64"});
    EXPECT_EQ(read_bytes(dir.file("disk.d64")), source);
}

TEST(NamesTextEndToEnd, ListsWhatTheImportWouldGiveAndWritesNothing)
{
    TempDir dir;
    Bytes source = formatted_image();
    set_disk_header(source, petscii("PICS"));
    set_entry(source, 18, 1, 0, PRG, petscii("SUN"));
    set_entry(source, 18, 1, 1, PRG, petscii("MOON"));
    for (int slot = 0; slot < 2; ++slot) set_block_count(source, 18, 1, slot, 12);
    write_bytes(dir.file("disk.d64"), source);
    write_bytes(dir.file("names.txt"),
                petscii("header \"ART\" \"NS{$a0}2A\"\n\"SUN\"\n\"\u2500\u2500\"\n"));
    const ToolResult result = run_tool({{"-import", "names.txt", "-list", "disk.d64"},
                                        std::nullopt, dir.path, {{"NO_COLOR", "1"}}});
    // A 12-block PRG entry: the name, then blanks up to the type.
    const auto entry = [](const std::string& upper, const std::string& lower, bool changed) {
        const std::string tail(16 - display_cells(upper) + 1, ' ');
        return listing_row("12   \"" + upper + "\"" + tail + "PRG",
                           "12   \"" + lower + "\"" + tail + "prg", changed);
    };
    const std::string blanks(13, ' ');
    EXPECT_EQ(lf_lines(result.out),
              listing_row("0 \"ART" + blanks + "\" NS 2A", "0 \"art" + blanks + "\" ns 2a") +
                  entry("SUN", "sun", false) + entry("\u2500\u2500", "\u2500\u2500", true) +
                  listing_row("0 BLOCKS FREE.", "0 blocks free."));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"disk.d64", "names.txt"}));
    EXPECT_EQ(read_bytes(dir.file("disk.d64")), source);
}

TEST(NamesTextEndToEnd, AnExistingTextFileIsAskedAboutOrReplacedWithYes)
{
    TempDir dir;
    write_bytes(dir.file("disk.d64"), art_disk(D64_SIZE));
    const Bytes old_text = petscii("old\n");
    write_bytes(dir.file("names.txt"), old_text);

    const ToolResult declined =
        run_tool({{"-export", "names.txt", "disk.d64"}, std::string("n"), dir.path, {}});
    EXPECT_EQ(lf_lines(declined.out), expected_aborted());
    EXPECT_EQ(declined.status, 5);
    EXPECT_EQ(read_bytes(dir.file("names.txt")), old_text);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-export", "names.txt", "disk.d64"},
          std::vector<std::string>{"-yes", "-export", "names.txt", "disk.d64"}}) {
        write_bytes(dir.file("names.txt"), old_text);
        const bool yes = args[0] == "-yes";
        const ToolResult result = run_tool(
            {args, yes ? std::nullopt : std::optional<std::string>("y"), dir.path, {}});
        EXPECT_EQ(lf_lines(result.out), expected_overwritten());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_bytes(dir.file("names.txt")), petscii(ART_TEXT));
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"disk.d64", "names.txt"}));
    }
}

TEST(NamesTextEndToEnd, RefusesOptionsThatDoNotGoTogetherThroughTheErrorExit)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-export", "names.txt", "disk.d64", "out.d64"},
         expected_export_with_destination("out.d64")},
        {{"-export", "names.txt", "-list", "disk.d64"}, expected_options_apart("-export", "-list")},
        {{"-export", "a.txt", "-import", "b.txt", "disk.d64"},
         expected_options_apart("-export", "-import")},
        {{"-lower", "disk.d64"}, expected_lower_alone()},
        {{"disk.d64", "-import"}, expected_file_name_missing("-import")},
        {{"disk.d64", "-export"}, expected_file_name_missing("-export")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        TempDir dir;
        write_bytes(dir.file("disk.d64"), art_disk(D64_SIZE));
        const ToolResult result = run_tool({c.args, std::nullopt, dir.path, {}});
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(lf_lines(result.out), expected_fail_stdout());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(list_folder(dir.path), std::vector<std::string>{"disk.d64"});
    }
}

// A text exported with -lower and imported without it fails on its first lower-case letter,
// and the message says which option reads it.
TEST(NamesTextEndToEnd, ImportOfALowerCaseExportWithoutLowerHintsAtIt)
{
    TempDir dir;
    write_bytes(dir.file("disk.d64"), art_disk(D64_SIZE));
    ASSERT_EQ(run_in(dir, {"-lower", "-export", "names.txt", "disk.d64"}).status, 0);
    const ToolResult result = run_in(dir, {"-import", "names.txt", "disk.d64", "out.d64"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, expected_names_error("names.txt", 1, 9,
                                               expected_no_such_glyph("d", "U+0064") +
                                                   expected_other_set_hint(false)) +
                              "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(path_exists(dir.file("out.d64")));
}
