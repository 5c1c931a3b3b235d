// What differs between the native build and a Windows build run through a launcher: image
// bytes that a text-mode C runtime would change, file names beyond ASCII, the key fed through
// a pipe, line ends of the console text, and the web page request of the PETSCII screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "expected_texts.hpp"
#include "tool_runner.hpp"

namespace {

// Bytes a text-mode stream rewrites or stops at: line feed, carriage return, Ctrl-Z.
const Bytes TEXT_MODE_BYTES = {0x0A, 0x0D, 0x1A, 0x0D, 0x0A, 0x00, 0xFF};

// A formatted image whose every sector off the directory track holds TEXT_MODE_BYTES over and
// over, with one entry whose name holds line feeds, and extra bytes beyond track 35 as an
// image with error information has.
Bytes text_mode_trap_image()
{
    Bytes image = formatted_image(D64_ERRORS_SIZE);
    const std::size_t track_18 = offset_of(18, 0);
    const std::size_t track_19 = offset_of(19, 0);
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (i < track_18 || i >= track_19) image[i] = TEXT_MODE_BYTES[i % TEXT_MODE_BYTES.size()];
    }
    set_entry(image, 18, 1, 0, PRG, {0x0A, 'A', 0x0A, 0x0D, 0x1A, 'B', 0x0A});
    return image;
}

std::string fake_opener_log(const TempDir& dir) { return dir.file("opened.txt"); }

// An xdg-open that notes its arguments: the native build starts it directly, and Wine's
// browser bridge starts the host's xdg-open for a Windows "start" of an address.
std::vector<std::pair<std::string, std::string>> fake_opener_env(const TempDir& dir)
{
    const std::string opener = dir.file("bin/xdg-open");
    std::filesystem::create_directories(dir.file("bin"));
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << fake_opener_log(dir)
                          << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    return {{"PATH", dir.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
}

// The opener runs after the tool has gone on; give it time to leave its note.
std::string wait_for_opener(const TempDir& dir, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const Bytes log = read_bytes(fake_opener_log(dir));
        if (!log.empty() && log.back() == '\n') return std::string(log.begin(), log.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const Bytes log = read_bytes(fake_opener_log(dir));
    return std::string(log.begin(), log.end());
}

}  // namespace

TEST(PlatformEndToEnd, ImageBytesThatTextModeWouldChangeAreCopiedExactly)
{
    TempDir dir;
    const Bytes source = text_mode_trap_image();
    write_bytes(dir.file("trap.d64"), source);

    // Line feeds in the name become carriage returns; nothing else may move.
    const ToolResult result =
        run_tool({{"-from", "10", "-to", "13", "trap.d64", "new.d64"}, {}, dir.path, {}});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected_progress("..."));
    EXPECT_EQ(result.err, "");
    Bytes expected = source;
    set_entry(expected, 18, 1, 0, PRG, {0x0D, 'A', 0x0D, 0x0D, 0x1A, 'B', 0x0D});
    EXPECT_EQ(read_bytes(dir.file("new.d64")), expected);
    EXPECT_EQ(read_bytes(dir.file("trap.d64")), source);
}

// A Windows build takes its arguments in the system's code page, which its manifest makes
// UTF-8: the name must open the file, name the derived file and show in the message unchanged.
TEST(PlatformEndToEnd, FileNamesWithBlanksAndUmlautsPassThroughUnchanged)
{
    TempDir dir;
    const Bytes source = text_mode_trap_image();
    write_bytes(dir.file("Spüle 1.d64"), source);

    const ToolResult result = run_tool({{"Spüle 1.d64"}, {}, dir.path, {}});
    const ToolResult missing = run_tool({{"Größe.d64"}, {}, dir.path, {}});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected_destination_set("Spüle 1.out.d64") + expected_progress());
    EXPECT_EQ(read_bytes(dir.file("Spüle 1.out.d64")), source);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, expected_not_found("Größe.d64"));
}

TEST(PlatformEndToEnd, OverwritePromptTakesTheFirstByteOfStandardInput)
{
    struct Case {
        const char* name;
        std::string input;
        int status;
    };
    const Case cases[] = {
        {"y", "y", 0},
        {"Y then Enter as a Windows pipe sends it", "Y\r\n", 0},
        {"Enter as a Windows pipe sends it", "\r\n", 5},
        {"Ctrl-Z, end of input in text mode", "\x1ay", 5},
        {"n", "n", 5},
        {"no input", "", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Bytes source = text_mode_trap_image();
        const Bytes old_dest = formatted_image();
        write_bytes(dir.file("trap.d64"), source);
        write_bytes(dir.file("trap.out.d64"), old_dest);

        const ToolResult result = run_tool({{"-nice", "trap.d64"}, c.input, dir.path, {}});

        const std::string told = expected_destination_set("trap.out.d64");
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, "");
        if (c.status == 0) {
            EXPECT_EQ(result.out, told + expected_overwritten() + expected_progress());
            EXPECT_EQ(read_bytes(dir.file("trap.out.d64")), source);
        } else {
            EXPECT_EQ(result.out, told + expected_aborted());
            EXPECT_EQ(read_bytes(dir.file("trap.out.d64")), old_dest);
        }
    }
}

// A Windows build keeps the C runtime's text mode, so its text redirected to a file has the
// system's own line ends; the native build writes bare line feeds.
TEST(PlatformEndToEnd, LineEndsFollowTheSystemTheBuildIsFor)
{
    TempDir dir;
    ToolCall call{{"-examples"}, {}, dir.path, {}};
    call.raw_line_ends = true;
    const ToolResult raw = run_tool(call);
    call.args = {};
    const ToolResult raw_error = run_tool(call);

    ASSERT_EQ(raw.status, 0);
    ASSERT_EQ(raw_error.status, 1);
    for (const std::string& text : {raw.out, raw_error.out}) {
        ASSERT_NE(text.find('\n'), std::string::npos);
        if (!tool_is_launched()) {
            EXPECT_EQ(text.find('\r'), std::string::npos);
            continue;
        }
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + 1)) {
            ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "bare line feed at " << at;
        }
    }
    EXPECT_EQ(raw_error.err, expected_no_source());
}

TEST(PlatformEndToEnd, PetsciiScreenAskedForMoreInfoRequestsThePage)
{
    TempDir dir;
    const ToolResult result =
        run_tool({{"-petscii"}, std::string("i"), dir.path, fake_opener_env(dir)});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string last_line = expected_petscii_key_line() + "\n";
    ASSERT_GE(result.out.size(), last_line.size());
    EXPECT_EQ(result.out.substr(result.out.size() - last_line.size()), last_line);
    EXPECT_EQ(wait_for_opener(dir, std::chrono::seconds(20)), expected_page_url() + "\n");
}

TEST(PlatformEndToEnd, PetsciiScreenLeftWithEnterRequestsNoPage)
{
    TempDir dir;
    const ToolResult result =
        run_tool({{"-petscii"}, std::string("\r\n"), dir.path, fake_opener_env(dir)});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(wait_for_opener(dir, std::chrono::seconds(2)), "");
}
