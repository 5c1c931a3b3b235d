// Console services on Linux, macOS and the BSDs.
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console.hpp"
#include "platform/file_path.hpp"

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

    // Raw enough for one key: no line editing, no echo, and Ctrl-C arrives as a byte
    // instead of ending the process with the terminal left raw.
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return read_byte();
    const int key = read_byte();
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return key;
}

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
    pid_t pid = 0;
    const int result = posix_spawnp(&pid, opener, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

void prepare_console() {}

// Names are bytes here, as the kernel takes them.
std::filesystem::path file_path(const std::string& path) { return path; }
