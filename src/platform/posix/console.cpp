// The console on POSIX systems: one key read from a raw terminal, the web page opened by the
// desktop's opener, and standard output and error written by the tool itself.
#include "platform/console.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/system.hpp"

extern char** environ;

namespace {

int read_byte()
{
    unsigned char byte = 0;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && errno == EINTR) continue;
        return -1;
    }
}

}  // namespace

int read_key()
{
    termios saved{};
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved) != 0) return read_byte();
    // Setting what the terminal already holds stops a tool in the background, as the kernel
    // stops any that would change the terminal there, until the shell brings it to the
    // foreground; in a group no shell can bring back (an orphaned one) it fails instead of
    // waiting, and so does the read. The settings are read again: the shell's may differ.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &saved) != 0 || tcgetattr(STDIN_FILENO, &saved) != 0) {
        return read_byte();
    }

    // Raw enough for one key: no line editing, no echo, and Ctrl-C and Ctrl-Z arrive as
    // bytes instead of signals.
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (!enter_key_mode(saved, raw)) return read_byte();
    const int key = read_byte();
    // The rest of what came with the key ("es" of "yes", "[A" of an arrow key) would
    // otherwise be read by the shell once the tool has ended.
    tcflush(STDIN_FILENO, TCIFLUSH);
    leave_key_mode();
    return key;
}

namespace {

#ifdef POSIX_SPAWN_SETSID
// A session of its own, so that the hang-up sent to the tool's session when the tool leads it
// and ends (a terminal window started with the tool as its command) does not reach the opener.
bool spawn_detached(const char* program, char* const argv[],
                    const posix_spawn_file_actions_t* actions)
{
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return false;
    // The opener gets the default handling of what the tool ignores for itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int result = posix_spawnp(&pid, program, actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return result == 0;
}
#else
// Without POSIX_SPAWN_SETSID the child calls setsid itself; a pipe closed by a successful exec
// tells whether the opener could be started.
bool spawn_detached(const char* program, char* const argv[], const posix_spawn_file_actions_t*)
{
    int ends[2];
    if (pipe(ends) != 0) return false;
    FileHandle reader{ends[0]};
    FileHandle writer{ends[1]};
    fcntl(fd_of(writer), F_SETFD, FD_CLOEXEC);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The child's copy of the reader, which only the parent reads.
        discard(reader.close(Step::read_source, ""));
        setsid();
        signal(SIGXFSZ, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        if (in >= 0) dup2(in, STDIN_FILENO);
        if (out >= 0) dup2(out, STDOUT_FILENO);
        execvp(program, argv);
        const int failure = errno;
        if (write(fd_of(writer), &failure, sizeof failure) < 0) _exit(127);
        _exit(127);
    }
    // Only the child's copy of the writer, closed by its exec, may keep the pipe open.
    discard(writer.close(Step::write_output, ""));
    int failure = 0;
    ssize_t got = 0;
    do {
        got = read(fd_of(reader), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    return got == 0;
}
#endif

}  // namespace

bool open_web_page(const std::string& url)
{
#ifdef __APPLE__
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    // Started directly, with the address as its only argument: no shell reads it. The opener
    // and the browser it may start outlive the tool, so they get no share of its standard
    // input and output: a pipe reading the tool's output ends when the tool does, and the
    // output carries only the tool's own text. Standard error stays, for the opener's reasons
    // when it finds no browser.
    std::string address = url;
    char* argv[] = {const_cast<char*>(opener), address.data(), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const bool started = spawn_detached(opener, argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

namespace {

// Standard output's text not yet written. It is written as the C library's stream would write
// it, in blocks of the size the system prefers for the file (a terminal's at each line's end),
// so the calls and their sizes are what they were before the tool wrote it itself.
struct TextOutput {
    std::string held;
    std::size_t block = 0;  // 0 until the first text
    bool by_line = false;
    int first_error = 0;  // the first failed write's, which a flush reports
};

TextOutput text_output;

// Writes the bytes whole: 0, or the system's error. A signal that interrupts the write, or
// cuts it short, is handled and the write taken up where it stopped; a blocked write to a
// pipe goes on waiting for its reader.
int write_whole(int fd, const char* bytes, std::size_t length)
{
    std::size_t put = 0;
    while (put < length) {
        const ssize_t n = write(fd, bytes + put, length - put);
        if (n > 0) {
            put += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 ? errno : EIO;
        }
    }
    return 0;
}

// The first length bytes held. Text that could not be written is gone, as a stream's buffer
// goes; the text after it is still tried.
void write_held(std::size_t length)
{
    const int error = write_whole(STDOUT_FILENO, text_output.held.data(), length);
    if (error != 0 && text_output.first_error == 0) text_output.first_error = error;
    text_output.held.erase(0, length);
}

// A character device may be a terminal, whose lines a person waits for; a block is at most
// the library's own buffer.
void choose_blocks()
{
    text_output.block = BUFSIZ;
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0) return;
    text_output.by_line = S_ISCHR(info.st_mode) && isatty(STDOUT_FILENO) != 0;
    if (info.st_blksize > 0 && static_cast<std::size_t>(info.st_blksize) < BUFSIZ) {
        text_output.block = static_cast<std::size_t>(info.st_blksize);
    }
}

}  // namespace

void write_text_output(const std::string& text)
{
    if (text_output.block == 0) choose_blocks();
    std::string& held = text_output.held;
    held += text;
    if (text_output.by_line) {
        const std::size_t end = held.rfind('\n');
        if (end != std::string::npos) write_held(end + 1);
    }
    if (held.size() >= text_output.block) {
        write_held(held.size() - held.size() % text_output.block);
    }
}

// Text and bytes are the same on this system.
void write_binary_output(const std::string& bytes) { write_text_output(bytes); }

void write_error_output(const std::string& text)
{
    // Its failure has no stream left to be told on.
    write_whole(STDERR_FILENO, text.data(), text.size());
}

Result flush_text_output()
{
    if (!text_output.held.empty()) write_held(text_output.held.size());
    if (text_output.first_error == 0) return std::nullopt;
    return system_failure(Step::write_output, "", text_output.first_error);
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

std::size_t stderr_columns()
{
    winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void prepare_console() {}
