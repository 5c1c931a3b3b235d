// Console and file services on Linux, macOS and the BSDs.
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include "platform/console.hpp"
#include "platform/files.hpp"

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

namespace {

// As the kernel's own limit on links followed in one path lookup.
constexpr int MAX_LINK_HOPS = 40;

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a write through path lands on: symbolic links followed to the last one's target,
// which need not exist yet (a new file is then created there, as opening the link would).
bool resolve_links(const std::string& path, std::string* resolved)
{
    std::string current = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            *resolved = current;
            return true;
        }
        std::vector<char> target(256);
        ssize_t got = 0;
        for (;;) {
            got = readlink(current.c_str(), target.data(), target.size());
            if (got < 0) return false;
            if (static_cast<std::size_t>(got) < target.size()) break;
            target.resize(target.size() * 2);
        }
        const std::string next(target.data(), static_cast<std::size_t>(got));
        current = !next.empty() && next[0] == '/' ? next : folder_of(current) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

bool write_all(int fd, const std::uint8_t* bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// A device or a pipe can't be replaced by a rename, and holds nothing a failed write could spoil.
bool write_directly(const std::string& path, const std::uint8_t* bytes, std::size_t length)
{
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return false;
    const bool written = write_all(fd, bytes, length);
    return close(fd) == 0 && written;
}

mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

bool replace_file(const std::string& path, const std::uint8_t* bytes, std::size_t length)
{
    std::string target;
    if (!resolve_links(path, &target)) return false;
    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return false;
    if (exists && !S_ISREG(old.st_mode)) return write_directly(target, bytes, length);
    // The rename below needs only the folder's permission; a write-protected file stays so.
    if (exists && access(target.c_str(), W_OK) != 0) return false;

    // In the same folder, so that the rename stays on one file system and is atomic.
    const std::string folder = folder_of(target);
    std::string temp = folder + "/." + name_of(target) + ".namswap-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    if (exists) {
        // Only root (or the owner, for the group) may hand the new file over; when it stays
        // the caller's, set-user and set-group bits are not carried to it.
        const bool owner_kept = fchown(fd, old.st_uid, old.st_gid) == 0;
        ok = fchmod(fd, old.st_mode & (owner_kept ? 07777 : 0777)) == 0;
    } else {
        ok = fchmod(fd, new_file_mode()) == 0;
    }
    ok = ok && write_all(fd, bytes, length) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        const int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return false;
    }
    // The new name reaches the disk with the folder; a folder that can't be synced (some
    // network file systems) still holds the complete file.
    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder_fd >= 0) {
        fsync(folder_fd);
        close(folder_fd);
    }
    return true;
}
