#include "pty_runner.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/ioctl.h>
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

// The rest of a child that becomes the tool: standard output and error to the pipe if asked,
// the environment, the program.
[[noreturn]] void exec_tool(const PtyCall& call, const int out_pipe[2], char* const argv[])
{
    if (call.output_to_pipe) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(out_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(out_pipe[1]);
    }
    if (call.open_file_limit != 0) {
        const rlimit files{call.open_file_limit, call.open_file_limit};
        setrlimit(RLIMIT_NOFILE, &files);
    }
    for (const auto& [name, value] : call.env) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    execvp(argv[0], argv);
    _exit(127);
}

bool write_whole(int fd, const void* data, std::size_t size)
{
    return write(fd, data, size) == static_cast<ssize_t>(size);
}

// What a job-control shell does for one job, in the child that leads the terminal's session:
// the tool in a process group of its own, the terminal given to it, taken back with the
// shell's settings when it stops, and given again to continue it in the foreground ('f' on
// command) or not ('b'). Its pid and each stop go to report. Ends as the tool ended.
[[noreturn]] void run_shell_stand_in(const PtyCall& call, const int out_pipe[2],
                                     char* const argv[], int report, int command)
{
    // A shell gives the terminal away and takes it back from the background.
    signal(SIGTTOU, SIG_IGN);
    termios shell_settings{};
    tcgetattr(STDIN_FILENO, &shell_settings);
    const pid_t tool = fork();
    if (tool == 0) {
        close(report);
        close(command);
        // Here too, so that the tool never reads the terminal before it is given to it.
        setpgid(0, 0);
        if (!call.started_in_background) tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        exec_tool(call, out_pipe, argv);
    }
    if (tool < 0) _exit(126);
    setpgid(tool, tool);
    if (!call.started_in_background) tcsetpgrp(STDIN_FILENO, tool);
    if (call.output_to_pipe) {
        close(out_pipe[0]);
        close(out_pipe[1]);
    }
    if (!write_whole(report, &tool, sizeof tool)) kill(tool, SIGKILL);
    int status = 0;
    for (;;) {
        if (waitpid(tool, &status, WUNTRACED) != tool) _exit(126);
        if (!WIFSTOPPED(status)) break;
        PtyStop stop;
        stop.signal = WSTOPSIG(status);
        tcgetattr(STDIN_FILENO, &stop.settings);
        tcsetpgrp(STDIN_FILENO, getpgrp());
        tcsetattr(STDIN_FILENO, TCSANOW, &shell_settings);
        char order = 0;
        if (!write_whole(report, &stop, sizeof stop) || read(command, &order, 1) != 1) {
            kill(tool, SIGKILL);
        } else if (order == 'f') {
            tcsetpgrp(STDIN_FILENO, tool);
        }
        kill(-tool, SIGCONT);
    }
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    const int sig = WTERMSIG(status);
    signal(sig, SIG_DFL);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    raise(sig);
    _exit(127);
}

// Reads what fd gives into data until size bytes have come, reading the tool's output
// meanwhile; false when the time is up or the other end has closed.
bool read_report(int fd, void* data, std::size_t size, int out_fd, std::string* out,
                 std::chrono::steady_clock::time_point deadline)
{
    std::size_t got = 0;
    while (got < size && Clock::now() < deadline) {
        read_ready(out_fd, out);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(fd, static_cast<char*>(data) + got, size - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return got == size;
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
    winsize size{};
    size.ws_row = 24;
    size.ws_col = call.columns;
    if (openpty(&master, &slave, nullptr, call.raw_terminal ? &raw : nullptr,
                call.columns != 0 ? &size : nullptr) != 0) {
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
    int report_pipe[2] = {-1, -1};
    int command_pipe[2] = {-1, -1};
    if (call.job_control && (pipe(report_pipe) != 0 || pipe(command_pipe) != 0)) {
        close(slave);
        close(master);
        return run;
    }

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
        if (call.job_control) {
            close(report_pipe[0]);
            close(command_pipe[1]);
            run_shell_stand_in(call, out_pipe, argv.data(), report_pipe[1], command_pipe[0]);
        }
        exec_tool(call, out_pipe, argv.data());
    }
    if (call.output_to_pipe) close(out_pipe[1]);
    if (call.job_control) {
        close(report_pipe[1]);
        close(command_pipe[0]);
    }
    const int out_fd = call.output_to_pipe ? out_pipe[0] : master;
    const auto deadline = Clock::now() + PTY_TIMEOUT;
    int wait_status = 0;
    bool ended = pid < 0;
    const auto has_ended = [&] {
        if (!ended && waitpid(pid, &wait_status, WNOHANG) == pid) ended = true;
        return ended;
    };
    // Under job control the signals go to the tool, not to the stand-in.
    pid_t tool = pid;
    bool going = !ended;
    if (call.job_control) {
        going = going && read_report(report_pipe[0], &tool, sizeof tool, out_fd, &run.out,
                                     deadline);
    }
    const auto await_single_keys = [&] {
        while (!has_ended() && Clock::now() < deadline) {
            read_some(out_fd, &run.out, 5);
            if (run.out.find(call.key_after_text) != std::string::npos &&
                reads_single_keys(slave)) {
                return true;
            }
        }
        return false;
    };
    const auto await_stop = [&] {
        PtyStop stop;
        if (!read_report(report_pipe[0], &stop, sizeof stop, out_fd, &run.out, deadline)) {
            return false;
        }
        run.stops.push_back(stop);
        return true;
    };
    const auto order = [&](char what) { return write_whole(command_pipe[1], &what, 1); };
    const auto type_key = [&] {
        tcgetattr(slave, &run.settings_at_key);
        read_ready(out_fd, &run.out);
        run.before_key = run.out;
        const std::string& key = *call.key;
        const ssize_t sent = write(master, key.data(), key.size());
        run.key_typed = sent == static_cast<ssize_t>(key.size());
    };

    if (call.job_control) {
        if (going && !call.started_in_background) {
            going = await_single_keys();
            if (going && call.signal != 0) run.signal_sent = kill(tool, call.signal) == 0;
        }
        going = going && (call.signal == 0 || run.signal_sent) && await_stop();
        if (going && call.continue_in_background_first) going = order('b') && await_stop();
        going = going && order('f') && call.key && await_single_keys();
        if (going) type_key();
        if (!run.key_typed && !has_ended()) kill(tool, SIGKILL);
    } else if (call.key || call.signal != 0) {
        if (await_single_keys()) {
            if (call.signal != 0) {
                tcgetattr(slave, &run.settings_at_key);
                read_ready(out_fd, &run.out);
                run.before_key = run.out;
                run.signal_sent = kill(pid, call.signal) == 0;
            } else {
                type_key();
            }
        }
        if (!run.key_typed && !run.signal_sent && !ended) kill(pid, SIGKILL);
    }
    while (!has_ended()) {
        if (call.resize_to != 0 && run.resized_at == std::string::npos &&
            run.out.find(call.resize_after_text) != std::string::npos) {
            // Stopped meanwhile, so that the tool has work left once it knows the new width.
            int stopped = 0;
            if (kill(pid, SIGSTOP) == 0 && waitpid(pid, &stopped, WUNTRACED) == pid &&
                WIFSTOPPED(stopped)) {
                read_ready(out_fd, &run.out);
                size.ws_col = call.resize_to;
                ioctl(master, TIOCSWINSZ, &size);
                run.resized_at = run.out.size();
                kill(pid, SIGCONT);
            }
        }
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
    if (call.job_control) {
        close(report_pipe[0]);
        close(command_pipe[1]);
    }
    run.after_key = run.out.substr(run.before_key.size());
    run.status = pid > 0 && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.signal = pid > 0 && WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    return run;
}
