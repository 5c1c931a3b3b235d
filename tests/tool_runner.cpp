#include "tool_runner.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef NAMSWAP_DEFAULT_BINARY
#define NAMSWAP_DEFAULT_BINARY "namswap"
#endif

namespace {

std::vector<std::string> split_words(const std::string& text)
{
    std::istringstream stream(text);
    return {std::istream_iterator<std::string>(stream), std::istream_iterator<std::string>()};
}

}  // namespace

std::string lf_lines(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        result += text[i];
    }
    return result;
}

std::string tool_binary()
{
    const char* binary = std::getenv("NAMSWAP_BINARY");
    return binary != nullptr && *binary != '\0' ? binary : NAMSWAP_DEFAULT_BINARY;
}

bool tool_is_launched()
{
    const char* launcher = std::getenv("NAMSWAP_LAUNCHER");
    return launcher != nullptr && *launcher != '\0';
}

std::vector<std::string> tool_command(const std::vector<std::string>& args)
{
    std::vector<std::string> words;
    if (const char* launcher = std::getenv("NAMSWAP_LAUNCHER")) words = split_words(launcher);
    words.push_back(tool_binary());
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

RunningTool start_tool(const ToolCall& call)
{
    RunningTool tool;
    tool.call = call;
    std::vector<std::string> argv_text = call.wrapper;
    for (const std::string& word : tool_command(call.args)) argv_text.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : argv_text) argv.push_back(word.data());
    argv.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return tool;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(call.merge_streams ? out_pipe[1] : err_pipe[1], STDERR_FILENO);
        for (int fd :
             {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        if (!call.cwd.empty() && chdir(call.cwd.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : call.env) setenv(name.c_str(), value.c_str(), 1);
        // LeakSanitizer cannot work under a tracer; the other sanitizers still watch the tool.
        const bool traced = std::any_of(call.wrapper.begin(), call.wrapper.end(),
                                        [](const std::string& word) { return word == "strace"; });
        if (traced) {
            const char* options = std::getenv("ASAN_OPTIONS");
            const std::string kept = options != nullptr ? std::string(options) + ":" : "";
            setenv("ASAN_OPTIONS", (kept + "detect_leaks=0").c_str(), 1);
        }
        // As a user's shell starts it, whatever the test process ignores.
        for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
        if (call.file_size_limit) {
            const rlimit limit{*call.file_size_limit, *call.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    // The input is small; a tool that never reads it must not block the test.
    signal(SIGPIPE, SIG_IGN);
    if (call.input) {
        const std::string& input = *call.input;
        std::size_t sent = 0;
        fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
        while (sent < input.size()) {
            const ssize_t n = write(in_pipe[1], input.data() + sent, input.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    }
    close(in_pipe[1]);
    tool.pid = pid;
    tool.out_fd = out_pipe[0];
    tool.err_fd = err_pipe[0];
    return tool;
}

ToolResult finish_tool(RunningTool* tool)
{
    ToolResult result;
    if (tool->pid <= 0) return result;
    pollfd fds[2] = {{tool->out_fd, POLLIN, 0}, {tool->err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, tool->call.timeout_ms) <= 0) {
            kill(tool->pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int wait_status = 0;
    waitpid(tool->pid, &wait_status, 0);
    tool->pid = -1;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    if (tool_is_launched() && !tool->call.raw_line_ends) {
        result.out = lf_lines(result.out);
        result.err = lf_lines(result.err);
    }
    return result;
}

ToolResult run_tool(const ToolCall& call)
{
    RunningTool tool = start_tool(call);
    return finish_tool(&tool);
}

ToolResult run_in(const TempDir& dir, const std::vector<std::string>& args,
                  std::optional<std::string> input, bool merge)
{
    ToolCall call;
    call.args = args;
    call.input = std::move(input);
    call.cwd = dir.path;
    call.merge_streams = merge;
    return run_tool(call);
}

bool running_as_root() { return geteuid() == 0; }

bool run_unprivileged(const TempDir& dir, ToolCall* call)
{
    if (!running_as_root()) return true;
    std::error_code ignored;
    bool given = lchown(dir.path.c_str(), THROWAWAY_UID, THROWAWAY_GID) == 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path, ignored)) {
        given = lchown(entry.path().c_str(), THROWAWAY_UID, THROWAWAY_GID) == 0 && given;
    }
    call->wrapper = {"setpriv", "--reuid=" + std::to_string(THROWAWAY_UID),
                     "--regid=" + std::to_string(THROWAWAY_GID), "--clear-groups", "--"};
    return given;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "namswap-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
}

TempDir::~TempDir()
{
    if (path.empty()) return;
    std::error_code ignored;
    // Tests may leave read-only entries behind; make them removable first.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

// In one read of the whole size: a byte at a time is slow under the sanitizers, and the
// collection tests read hundreds of images.
Bytes read_bytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return {};
    const std::streamoff size = file.tellg();
    if (size < 0) {  // no size to tell: a pipe, a device
        std::ifstream stream(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
    Bytes bytes(static_cast<std::size_t>(size));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

void write_bytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

bool path_exists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<std::string> list_folder(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool strace_available() { return std::system("command -v strace >/dev/null 2>&1") == 0; }

std::string tool_lines(const std::string& err)
{
    std::istringstream lines(err);
    std::string line;
    std::string kept;
    while (std::getline(lines, line)) {
        if (line.rfind("strace: ", 0) != 0) kept += line + "\n";
    }
    if (!err.empty() && err.back() != '\n' && !kept.empty()) kept.pop_back();
    return kept;
}

std::vector<std::string> temporary_files(const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& name : list_folder(folder)) {
        if (name.rfind(".namswap-", 0) == 0) found.push_back(name);
    }
    return found;
}
