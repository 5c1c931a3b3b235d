// Where a run writes and what it asks first: the name derived from the source's, a folder
// as the destination, the question over an existing file and its answers, and the source
// itself as the destination.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "destination_names.hpp"
#include "e2e_fixture.hpp"
#include "expected_texts.hpp"
#include "gzip_data.hpp"

namespace {

// Every entry below a folder by its path from there: a file's bytes, or "<folder>".
using Files = std::map<std::string, std::string>;

Files files_below(const std::string& root)
{
    namespace fs = std::filesystem;
    Files files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).generic_string();
        if (entry.is_directory()) {
            files[name] = "<folder>";
        } else {
            const Bytes bytes = read_bytes(entry.path().string());
            files[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return files;
}

}  // namespace

TEST(DestinationEndToEnd, DerivedDestinationIsAnnounced)
{
    for (const DerivedName& c : DERIVED_FILE_NAMES) {
        SCOPED_TRACE(c.source);
        TempDir dir;
        write_bytes(dir.file(c.source), fixture());
        expect_run(run_in(dir, {"-tokoala", c.source}),
                   expected_destination_set(c.dest) + expected_progress("."));
        EXPECT_EQ(read_bytes(dir.file(c.dest)), fixture_with({{1, 0, {MARK, 'P', 'I', 'C'}}}));
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{c.source, c.dest}));
    }
}

// A key of y, or -yes: with -yes the question stands in the output as if y had been typed, and
// no key is read, so none is needed and another is not taken.
TEST(DestinationEndToEnd, OverwriteConfirmedWithYOrTheYesOption)
{
    const struct {
        Args options;
        std::optional<std::string> input;
    } cases[] = {
        {{}, "y"},
        {{}, "Y"},
        {{}, "yes\n"},
        {{"-yes"}, std::nullopt},
        {{"-yes"}, "n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.options.empty() ? "" : c.options[0] + ", ") +
                     (c.input ? "input [" + *c.input + "]" : "no input"));
        TempDir dir;
        write_bytes(dir.file("test.d64"), fixture());
        write_bytes(dir.file("test.out.d64"), Bytes(300000, 0xEE));
        Args args = {"-tokoala"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("test.d64");
        expect_run(run_in(dir, args, c.input),
                   expected_destination_set("test.out.d64") + expected_overwritten() +
                       expected_progress("."));
        EXPECT_EQ(read_bytes(dir.file("test.out.d64")),
                  fixture_with({{1, 0, {MARK, 'P', 'I', 'C'}}}));
    }
}

TEST(DestinationEndToEnd, OverwriteDeclinedLeavesTheDestination)
{
    for (const std::optional<std::string>& input :
         {std::optional<std::string>("n"), std::optional<std::string>("\n"),
          std::optional<std::string>(""), std::optional<std::string>(std::nullopt),
          std::optional<std::string>("x"), std::optional<std::string>("\x03")}) {
        SCOPED_TRACE(input ? "input [" + *input + "]" : "no input");
        TempDir dir;
        write_bytes(dir.file("in.d64"), fixture());
        const Bytes old(1000, 0xEE);
        write_bytes(dir.file("out.d64"), old);
        expect_run(run_in(dir, {"-koala", "in.d64", "out.d64"}, input), expected_aborted(), "", 5);
        EXPECT_EQ(read_bytes(dir.file("out.d64")), old);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64", "out.d64"}));
    }
}

TEST(DestinationEndToEnd, SourceEqualToDestinationIsRewrittenInPlace)
{
    TempDir dir;
    write_bytes(dir.file("same.d64"), fixture());
    const Bytes rewritten = fixture_with({{1, 1, {CARET, 'K', 'O', 'A', 'L', 'A'}}});
    expect_run(run_in(dir, {"-fromkoala", "same.d64", "same.d64"}, "y"),
               expected_overwritten() + expected_progress("."));
    EXPECT_EQ(read_bytes(dir.file("same.d64")), rewritten);

    expect_run(run_in(dir, {"-tokoala", "same.d64", "same.d64"}, "n"), expected_aborted(), "", 5);
    EXPECT_EQ(read_bytes(dir.file("same.d64")), rewritten);
}

// A folder as the destination takes the image under the source's file name, as cp does, and
// the tool says which name it made; a file of that name is asked about as any destination.
TEST(DestinationEndToEnd, DestinationIsAFolder)
{
    const std::string made = expected_destination_set("dd/a.d64");
    const std::string updated = expected_progress(".");
    const struct {
        const char* what;
        const char* source;
        const char* dest;
        bool older;  // dd/a.d64 holds an older file before the run
        std::optional<std::string> input;
        const char* name;  // the file the tool makes in the folder
        std::string out;
        std::string native_reason;  // the failed write's, if the run ends in one
        int status;
    } cases[] = {
        {"existing folder", "a.d64", "dd", false, std::nullopt, "dd/a.d64", made + updated, "", 0},
        {"existing folder named with a slash", "a.d64", "dd/", false, std::nullopt, "dd/a.d64",
         made + updated, "", 0},
        {"existing folder, a key waiting that no question reads", "a.d64", "dd", false, "y",
         "dd/a.d64", made + updated, "", 0},
        {"missing folder named with a slash", "a.d64", "nope/", false, std::nullopt,
         "nope/a.d64", expected_destination_set("nope/a.d64") + updated, NO_SUCH_FILE, 1},
        {"file of the name there, kept", "a.d64", "dd", true, "n", "dd/a.d64",
         made + expected_aborted(), "", 5},
        {"file of the name there, replaced", "a.d64", "dd", true, "y", "dd/a.d64",
         made + expected_overwritten() + updated, "", 0},
        {"file of the name there, replaced through a slash", "a.d64", "dd/", true, "y",
         "dd/a.d64", made + expected_overwritten() + updated, "", 0},
        {"source in a folder of its own", "sub/a.d64", "dd", false, std::nullopt, "dd/a.d64",
         made + updated, "", 0},
    };
    const Bytes source = fixture();
    const Bytes rewritten = fixture_with({{1, 0, {MARK, 'P', 'I', 'C'}}});
    const Bytes older(1000, 0xEE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir.file("dd"));
        std::filesystem::create_directory(dir.file("sub"));
        write_bytes(dir.file(c.source), source);
        if (c.older) write_bytes(dir.file("dd/a.d64"), older);
        Files files = files_below(dir.path);

        const ToolResult result = run_in(dir, {"-tokoala", c.source, c.dest}, c.input);

        std::string err;
        if (!c.native_reason.empty()) {
            const std::string start = write_error_start(c.name);
            err = expected_write_error(c.name, system_reason(result.err, start, c.native_reason)) +
                  "\n";
        }
        expect_run(result, c.out, err, c.status);
        if (c.status == 0) files[c.name] = std::string(rewritten.begin(), rewritten.end());
        EXPECT_EQ(files_below(dir.path), files);
    }
}

// An existing image given as the destination is warned of on standard error before the
// question, with -yes too, and standard output stays as without the warning; a name made from
// the source's or a folder's, the source itself (by another name too) and a file of no image
// kind are not.
TEST(DestinationEndToEnd, AnotherImageGivenAsTheDestinationIsWarnedOf)
{
    const Bytes rewritten = fixture_with({{1, 0, {MARK, 'P', 'I', 'C'}}});
    const struct {
        const char* what;
        Args args;
        std::optional<std::string> input;
        const char* written;  // the file the run writes
        std::string out;
        bool warned;
        int status;
    } cases[] = {
        {"given, y", {"a.d64", "b.d64"}, "y", "b.d64",
         expected_overwritten() + expected_progress("."), true, 0},
        {"given, -yes", {"-yes", "a.d64", "b.d64"}, std::nullopt, "b.d64",
         expected_overwritten() + expected_progress("."), true, 0},
        {"given, declined", {"a.d64", "b.d64"}, "n", nullptr, expected_aborted(), true, 5},
        {"given, gzipped", {"a.d64", "c.d64.gz"}, "y", "c.d64.gz",
         expected_overwritten() + expected_progress("."), true, 0},
        {"derived", {"a.d64"}, "y", "a.out.d64",
         expected_destination_set("a.out.d64") + expected_overwritten() +
             expected_progress("."),
         false, 0},
        {"into a folder", {"a.d64", "sub"}, "y", "sub/a.d64",
         expected_destination_set("sub/a.d64") + expected_overwritten() +
             expected_progress("."),
         false, 0},
        {"the source itself", {"a.d64", "a.d64"}, "y", "a.d64",
         expected_overwritten() + expected_progress("."), false, 0},
        {"a hard link of the source", {"a.d64", "same.d64"}, "y", "same.d64",
         expected_overwritten() + expected_progress("."), false, 0},
        {"no image", {"a.d64", "notes.d64"}, "y", "notes.d64",
         expected_overwritten() + expected_progress("."), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Bytes other = fixture_with({{1, 3, petscii("OTHER")}});
        std::filesystem::create_directory(dir.file("sub"));
        const auto lay_out = [&] {
            write_bytes(dir.file("a.d64"), fixture());
            for (const char* name : {"b.d64", "a.out.d64", "sub/a.d64"}) {
                write_bytes(dir.file(name), other);
            }
            write_bytes(dir.file("c.d64.gz"), zlib_gzip(other));
            write_bytes(dir.file("notes.d64"), petscii("some notes\n"));
            std::filesystem::remove(dir.file("same.d64"));
            std::error_code ignored;
            std::filesystem::create_hard_link(dir.file("a.d64"), dir.file("same.d64"), ignored);
        };
        lay_out();
        if (!path_exists(dir.file("same.d64"))) continue;  // no hard links here
        Args args = {"-tokoala"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string warning =
            c.warned ? expected_replaces_image(c.args.back()) + "\n" : std::string();
        expect_run(run_in(dir, args, c.input), c.out, warning, c.status);
        if (c.written != nullptr && std::string(c.written) != "c.d64.gz") {
            EXPECT_EQ(read_bytes(dir.file(c.written)), rewritten);
        }
        // Both streams into one: the warning stands before the question.
        lay_out();
        const ToolResult merged = run_in(dir, args, c.input, true);
        EXPECT_EQ(merged.out.rfind(warning, 0), 0u) << merged.out;
    }
}
