// The overwrite question on a real terminal: a pseudo-terminal stands in for the console.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tool_runner.hpp"

namespace {

struct TerminalRun {
    std::string out;      // standard output and standard error, which go to a pipe
    std::string echoed;   // what the terminal showed of the key
    std::string shown_before_key;  // the output already there when the key was typed
    int status = -1;      // -1 when the tool was ended by a signal or did not end
    bool went_raw = false;
    termios before{};
    termios after{};
};

std::string read_ready(int fd)
{
    std::string text;
    char buffer[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Starts the tool with the terminal as its standard input, waits until it has switched
// the terminal out of line mode, types key, and collects what follows.
TerminalRun run_on_terminal(const TempDir& dir, const std::vector<std::string>& args,
                            const std::string& key)
{
    TerminalRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
    const std::string slave_name = ptsname(master);
    tcgetattr(master, &run.before);
    int out[2];
    if (pipe(out) != 0) return run;

    std::vector<std::string> words = {tool_binary()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        setsid();  // the terminal becomes the controlling one, so Ctrl-C could signal
        const int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0 || chdir(dir.path.c_str()) != 0) _exit(126);
        dup2(slave, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(slave);
        close(out[0]);
        close(out[1]);
        close(master);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    termios now{};
    while (std::chrono::steady_clock::now() < deadline) {
        run.out += read_ready(out[0]);
        if (tcgetattr(master, &now) == 0 && (now.c_lflag & ICANON) == 0) {
            run.went_raw = true;
            run.after = now;
            run.out += read_ready(out[0]);
            run.shown_before_key = run.out;
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (run.went_raw && write(master, key.data(), key.size()) < 0) run.went_raw = false;
    if (!run.went_raw) kill(pid, SIGKILL);  // it would wait for a whole line

    // The tool must end on the key alone, without Enter.
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    if (run.went_raw) {
        const termios raw = run.after;
        tcgetattr(master, &run.after);
        run.went_raw = (raw.c_lflag & (ECHO | ISIG)) == 0;
    }
    fcntl(master, F_SETFL, O_NONBLOCK);
    run.echoed = read_ready(master);
    close(master);
    return run;
}

const tcflag_t LINE_MODE = ICANON | ECHO | ISIG;

}  // namespace

TEST(Terminal, OneKeyWithoutEchoOrEnterAndTheTerminalRestored)
{
    if (tool_is_launched()) GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    const struct {
        std::string key;
        int status;
        std::string answer;
    } cases[] = {
        {"y", 0, "\nOverwrite activated!\n\nUpdating: "},
        {"Y", 0, "\nOverwrite activated!\n\nUpdating: "},
        {"n", 5, "\nAborted.\n\n"},
        {"\r", 5, "\nAborted.\n\n"},
        {"\x03", 5, "\nAborted.\n\n"},  // Ctrl-C is a key, not an interrupt
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key " + std::to_string(static_cast<int>(c.key[0])));
        TempDir dir;
        write_bytes(dir.file("in.d64"), blank_image());
        const Bytes old(10, 0xEE);
        write_bytes(dir.file("out.d64"), old);
        const TerminalRun run = run_on_terminal(dir, {"in.d64", "out.d64"}, c.key);
        ASSERT_EQ(run.before.c_lflag & LINE_MODE, LINE_MODE);
        ASSERT_TRUE(run.went_raw);
        const std::string prompt =
            "Destination file already exists!\nPress y to overwrite, other to cancel [y/N]";
        EXPECT_EQ(run.shown_before_key, prompt);
        EXPECT_EQ(run.out, prompt + c.answer);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.echoed, "");
        EXPECT_EQ(run.after.c_lflag, run.before.c_lflag);
        EXPECT_EQ(run.after.c_iflag, run.before.c_iflag);
        EXPECT_EQ(read_bytes(dir.file("out.d64")), c.status == 0 ? blank_image() : old);
    }
}
