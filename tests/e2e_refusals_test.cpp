// What the tool refuses, and the words and status it refuses with, leaving every file as it
// was: a command line it cannot run, sources of no kind, too large, a FIFO, a folder or
// unreadable, and destinations it cannot write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "e2e_fixture.hpp"
#include "expected_texts.hpp"

TEST(RefusalsEndToEnd, CommandLineErrorsGoThroughTheErrorExit)
{
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{}, expected_no_source()},
        {{"-nice"}, expected_no_source()},
        {{"-list"}, expected_no_source()},
        {{"-koala", "12.d64"}, expected_no_source()},
        {{"-koala", "1541.d64"}, expected_number_too_high()},
        {{"-tokoala", "-5", "in.d64"}, expected_negative_number()},
        {{"-from", "abc", "in.d64"}, expected_not_a_number()},
        {{"-from", "0x", "-to", "1", "in.d64"}, expected_not_a_number()},
        {{"in.d64", "-to"}, expected_number_missing("-to")},
        {{"-from", "65", "in.d64"}, expected_from_to_apart()},
        {{"-x", "in.d64"}, expected_unknown_option("-x")},
        {{"--", "in.d64"}, expected_unknown_option("--")},
        {{"-dryrun", "-"}, expected_stream_in_collection("-dryrun")},
        {{"-nice", "in.d64", "-", "-into", "out"}, expected_stream_in_collection("-into")},
        {{"-import", "-", "-"}, expected_input_twice()},
        {{"in.d64", "a.d64", "b.d64"}, expected_unknown_parameter()},
        {{"nothere.d64"}, expected_not_found("nothere.d64")},
        // A path through a file names no file either.
        {{"in.d64/x.d64"}, expected_not_found("in.d64/x.d64")},
        {{"-list", "in.d64/x.d64"}, expected_not_found("in.d64/x.d64")},
        {{"-nice", "in.d64/x.d64", "out.d64"}, expected_not_found("in.d64/x.d64")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        write_bytes(dir.file("in.d64"), fixture());
        expect_run(run_in(dir, c.args), expected_fail_stdout(), c.message, 1);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64"}));
    }
}

// Any size but those of the kinds is refused before anything is asked or written, whatever
// the file's name says.
TEST(RefusalsEndToEnd, OtherSizesAreRefusedAndNothingWritten)
{
    const std::size_t sizes[] = {0,      91392,  174847, 174849, 175530, 180000,
                                 196607, 333744, 349697, 819199};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        TempDir dir;
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
        write_bytes(dir.file("bad.d64"), bytes);
        write_bytes(dir.file("bad.out.d64"), Bytes(10, 0xEE));
        const std::string refusal = expected_no_image("bad.d64", size) + "\n";
        expect_run(run_in(dir, {"-nice", "bad.d64", "new.d64"}), "", refusal, 1);
        // The derived destination exists: neither its name nor the question comes first.
        expect_run(run_in(dir, {"bad.d64"}, "y"), "", refusal, 1);
        expect_run(run_in(dir, {"-list", "bad.d64"}), "", refusal, 1);
        EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"bad.d64", "bad.out.d64"}));
        EXPECT_EQ(read_bytes(dir.file("bad.d64")), bytes);
        EXPECT_EQ(read_bytes(dir.file("bad.out.d64")), Bytes(10, 0xEE));
    }
}

TEST(RefusalsEndToEnd, SourceOf2GiBIsRefusedBeforeAnyAllocation)
{
    TempDir dir;
    write_bytes(dir.file("huge.d64"), fixture());
    std::error_code code;
    std::filesystem::resize_file(dir.file("huge.d64"), std::uintmax_t{1} << 31, code);  // sparse
    if (code) GTEST_SKIP() << "no 2 GiB file here: " << code.message();
    expect_run(run_in(dir, {"huge.d64", "out.d64"}), "",
               expected_no_image("huge.d64", 2147483648) + "\n", 1);
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"huge.d64"}));
}

// A FIFO is refused by what it is, without being opened: opening it would wait for a writer.
TEST(RefusalsEndToEnd, FifoSourceIsRefusedWithoutWaiting)
{
    if (tool_is_launched()) GTEST_SKIP() << "FIFOs are a POSIX matter";
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.d64").c_str(), 0600), 0);
    write_bytes(dir.file("pipe.out.d64"), Bytes(10, 0xEE));
    for (const Args& args : {Args{"pipe.d64"}, Args{"-list", "pipe.d64"}}) {
        SCOPED_TRACE(args[0]);
        ToolCall call;
        call.args = args;
        call.input = "y";
        call.cwd = dir.path;
        call.timeout_ms = 5000;
        expect_run(run_tool(call), "", expected_not_regular("pipe.d64") + "\n",
                   1);
    }
    EXPECT_EQ(read_bytes(dir.file("pipe.out.d64")), Bytes(10, 0xEE));
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"pipe.d64", "pipe.out.d64"}));
}

TEST(RefusalsEndToEnd, SourceThatIsAFolderIsRefused)
{
    TempDir dir;
    write_bytes(dir.file("keep"), Bytes{});
    std::filesystem::create_directory(dir.file("folder.d64"));
    const ToolResult result = run_in(dir, {"folder.d64", "out.d64"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("ERROR: ", 0), 0u) << result.err;
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"folder.d64", "keep"}));
    expect_run(result, "", expected_not_regular("folder.d64") + "\n", 1);
}

// A source that is there but cannot be read says why; "not found" is for what is not there.
// The tool runs as a throwaway user when the tests run as root, whom modes do not stop.
TEST(RefusalsEndToEnd, UnreadableSourceSaysWhy)
{
    if (tool_is_launched()) GTEST_SKIP() << "file modes and links are a POSIX matter";
    const struct {
        const char* source;
        std::string reason;
    } cases[] = {
        {"secret.d64", PERMISSION_DENIED},     // mode 0200
        {"locked/in.d64", PERMISSION_DENIED},  // in a folder of mode 0000
        {"loop.d64", LINK_LOOP},
    };
    for (const auto& c : cases) {
        for (const Args& args : {Args{c.source}, Args{"-list", c.source}}) {
            SCOPED_TRACE(args.front());
            TempDir dir;
            write_bytes(dir.file("secret.d64"), fixture());
            std::filesystem::create_directory(dir.file("locked"));
            write_bytes(dir.file("locked/in.d64"), fixture());
            std::filesystem::create_symlink("loop.d64", dir.file("loop.d64"));
            ToolCall call{args, std::nullopt, dir.path, {}};
            ASSERT_TRUE(run_unprivileged(dir, &call));
            ASSERT_EQ(chmod(dir.file("secret.d64").c_str(), 0200), 0);
            ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
            expect_run(run_tool(call), expected_fail_stdout(),
                       expected_unreadable(c.source, c.reason), 1);
            EXPECT_EQ(list_folder(dir.path),
                      (std::vector<std::string>{"locked", "loop.d64", "secret.d64"}));
        }
    }
}

TEST(RefusalsEndToEnd, UnwritableDestinationIsAnErrorNotASuccess)
{
    TempDir dir;
    write_bytes(dir.file("in.d64"), fixture());
    const std::string dest = "missing/out.d64";
    const ToolResult result = run_in(dir, {"-tokoala", "in.d64", dest});
    const std::string reason = system_reason(result.err, write_error_start(dest), NO_SUCH_FILE);
    expect_run(result, expected_progress("."), expected_write_error(dest, reason) + "\n", 1);
    EXPECT_EQ(list_folder(dir.path), (std::vector<std::string>{"in.d64"}));
}

TEST(RefusalsEndToEnd, FailedWriteIsAnError)
{
    if (tool_is_launched()) GTEST_SKIP() << "/dev/full is a Linux device";
    if (!path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    write_bytes(dir.file("in.d64"), fixture());
    // The device opens for writing and then refuses every byte: a short write.
    expect_run(run_in(dir, {"in.d64", "/dev/full"}, "y"),
               expected_overwritten() + expected_progress(),
               expected_write_error("/dev/full", NO_SPACE) + "\n", 1);
}
