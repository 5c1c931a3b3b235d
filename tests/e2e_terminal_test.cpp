// The overwrite question on a real terminal: a pseudo-terminal stands in for the console.
#include <gtest/gtest.h>

#include <string>

#include "expected_texts.hpp"
#include "pty_runner.hpp"
#include "tool_runner.hpp"

namespace {

const tcflag_t LINE_MODE = ICANON | ECHO | ISIG;

}  // namespace

TEST(TerminalEndToEnd, OneKeyWithoutEchoOrEnterAndTheTerminalRestored)
{
    if (tool_is_launched()) GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    const struct {
        std::string key;
        int status;
        std::string answer;
    } cases[] = {
        {"y", 0, expected_answer(true) + expected_progress()},
        {"Y", 0, expected_answer(true) + expected_progress()},
        {"n", 5, expected_answer(false)},
        {"\r", 5, expected_answer(false)},
        {"\x03", 5, expected_answer(false)},  // Ctrl-C is a key, not an interrupt
        {"\x1a", 5, expected_answer(false)},  // and Ctrl-Z a key, not a stop
        // Typed ahead of the tool's read: the first byte answers, the rest is not left for
        // the shell to read.
        {"yes", 0, expected_answer(true) + expected_progress()},
        {"\x1b[A", 5, expected_answer(false)},  // an arrow key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key " + std::to_string(static_cast<int>(c.key[0])));
        TempDir dir;
        write_bytes(dir.file("in.d64"), blank_image());
        const Bytes old(10, 0xEE);
        write_bytes(dir.file("out.d64"), old);
        // Standard output and error go to a pipe, so the terminal shows only what it echoes.
        PtyCall call{{"in.d64", "out.d64"}, dir.path, {}};
        call.output_to_pipe = true;
        call.key = c.key;
        const PtyRun run = run_on_pty(call);
        ASSERT_EQ(run.settings_before.c_lflag & LINE_MODE, LINE_MODE);
        const bool went_raw =
            run.key_typed && (run.settings_at_key.c_lflag & (ECHO | ISIG)) == 0;
        ASSERT_TRUE(went_raw);
        const std::string prompt = expected_question();
        EXPECT_EQ(run.before_key, prompt);
        EXPECT_EQ(run.out, prompt + c.answer);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.echoed, "");
        EXPECT_EQ(run.unread, "");
        EXPECT_EQ(run.settings_after.c_lflag, run.settings_before.c_lflag);
        EXPECT_EQ(run.settings_after.c_iflag, run.settings_before.c_iflag);
        EXPECT_EQ(read_bytes(dir.file("out.d64")), c.status == 0 ? blank_image() : old);
    }
}
