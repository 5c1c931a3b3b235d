#include "pty_runner.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>

#include <poll.h>
#include <sys/resource.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include "tool_runner.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto PTY_TIMEOUT = std::chrono::seconds(20);

// Appends what fd has to read, waiting at most wait_ms for it; false when nothing came.
bool read_some(int fd, std::string* text, int wait_ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0 || (p.revents & POLLIN) == 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;  // a terminal whose other end has closed reads as EIO
    text->append(buffer, static_cast<std::size_t>(n));
    return true;
}

void read_ready(int fd, std::string* text)
{
    while (read_some(fd, text, 0)) {
    }
}

// Once no process holds the other end, poll returns at once: with the last bytes, or with
// the hang-up alone.
void read_to_end(int fd, std::string* text)
{
    while (read_some(fd, text, 1000)) {
    }
}

// A key typed while the terminal is still in line mode would wait for a whole line.
bool reads_single_keys(int terminal)
{
    termios now{};
    return tcgetattr(terminal, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0;
}

}  // namespace

PtyRun run_on_pty(const PtyCall& call)
{
    PtyRun run;
    termios raw{};
    cfmakeraw(&raw);
    // The test keeps the tool's end (slave) open too, so that the settings can still be read
    // after the tool has gone.
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, call.raw_terminal ? &raw : nullptr, nullptr) != 0) {
        return run;
    }
    tcgetattr(slave, &run.settings_before);
    int out_pipe[2] = {-1, -1};
    if (call.output_to_pipe && pipe(out_pipe) != 0) {
        close(slave);
        close(master);
        return run;
    }
    std::vector<std::string> words = tool_command(call.args);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        if (!call.cwd.empty() && chdir(call.cwd.c_str()) != 0) _exit(126);
        // A session of its own with the terminal as its controlling one, so that Ctrl-C
        // would be a signal if the tool left ISIG on.
        if (login_tty(slave) != 0) _exit(126);
        // A quit signal would leave a core file among the files a test compares.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
        if (call.output_to_pipe) {
            dup2(out_pipe[1], STDOUT_FILENO);
            dup2(out_pipe[1], STDERR_FILENO);
            close(out_pipe[0]);
            close(out_pipe[1]);
        }
        for (const auto& [name, value] : call.env) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (call.output_to_pipe) close(out_pipe[1]);
    const int out_fd = call.output_to_pipe ? out_pipe[0] : master;
    const auto deadline = Clock::now() + PTY_TIMEOUT;
    int wait_status = 0;
    bool ended = pid < 0;
    const auto has_ended = [&] {
        if (!ended && waitpid(pid, &wait_status, WNOHANG) == pid) ended = true;
        return ended;
    };

    if (call.key || call.signal != 0) {
        bool ready = false;
        while (!has_ended() && Clock::now() < deadline) {
            read_some(out_fd, &run.out, 5);
            if (run.out.find(call.key_after_text) != std::string::npos &&
                reads_single_keys(slave)) {
                ready = true;
                break;
            }
        }
        if (ready) {
            tcgetattr(slave, &run.settings_at_key);
            read_ready(out_fd, &run.out);
            run.before_key = run.out;
            if (call.signal != 0) {
                run.signal_sent = kill(pid, call.signal) == 0;
            } else {
                const std::string& key = *call.key;
                const ssize_t sent = write(master, key.data(), key.size());
                run.key_typed = sent == static_cast<ssize_t>(key.size());
            }
        }
        if (!run.key_typed && !run.signal_sent && !ended) kill(pid, SIGKILL);
    }
    while (!has_ended()) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            ended = true;
            break;
        }
        read_some(out_fd, &run.out, 20);
    }
    tcgetattr(slave, &run.settings_after);
    // Raw, the terminal gives all it holds, a line not yet ended included.
    termios drain = run.settings_after;
    cfmakeraw(&drain);
    drain.c_cc[VMIN] = 0;
    drain.c_cc[VTIME] = 0;
    if (tcsetattr(slave, TCSANOW, &drain) == 0) read_ready(slave, &run.unread);
    // With its last holder gone, the terminal gives what it still holds and then EIO.
    close(slave);
    read_to_end(out_fd, &run.out);
    if (call.output_to_pipe) {
        read_to_end(master, &run.echoed);
        close(out_pipe[0]);
    }
    close(master);
    run.after_key = run.out.substr(run.before_key.size());
    run.status = pid > 0 && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.signal = pid > 0 && WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    return run;
}
