// Runs the built tool as a user would: real files in a temporary folder, bytes on standard
// input, and everything it prints and returns captured.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_image.hpp"

struct ToolCall {
    std::vector<std::string> args;
    std::optional<std::string> input;  // none: standard input is empty
    std::string cwd;                   // empty: the test's own folder
    std::vector<std::pair<std::string, std::string>> env;  // set on top of the test's own
    bool raw_line_ends = false;  // keep a launched build's "\r\n" instead of reading it as "\n"
    // Largest file the tool may write, in bytes (RLIMIT_FSIZE); none: no limit. SIGXFSZ keeps
    // its default action: ignoring it is the tool's own business.
    std::optional<unsigned long> file_size_limit = std::nullopt;
    bool merge_streams = false;  // standard error into out as well ("2>&1"); err stays empty
    int timeout_ms = 60000;      // a tool silent for that long is killed (status -1)
    // Words run before the tool's own, which must end by running it with the same process
    // ("sh -c 'ulimit -f 100; exec \"$@\"' sh", "setpriv --reuid=..."); empty: none.
    std::vector<std::string> wrapper = {};
};

struct ToolResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    int signal = 0;   // the signal that ended the tool, 0 when it exited
};

// A tool started by start_tool and not yet waited for.
struct RunningTool {
    int pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    ToolCall call;
};

// Starts the tool as run_tool does, its input already sent, and returns at once.
RunningTool start_tool(const ToolCall& call);
// Collects the output of a started tool until it ends, and its status.
ToolResult finish_tool(RunningTool* tool);

// The binary under test: $NAMSWAP_BINARY, else the one built with the tests. $NAMSWAP_LAUNCHER
// (words separated by blanks) goes before it, e.g. Wine for a Windows build.
std::string tool_binary();
// The words that start the binary under test with args: the launcher's, the binary, args.
std::vector<std::string> tool_command(const std::vector<std::string>& args);
// For a launched build, each "\r\n" of out and err reads as "\n": a Windows build writes its
// text in the C runtime's text mode. A native build's output is given as written.
ToolResult run_tool(const ToolCall& call);

// Whether the binary under test runs through a launcher (a non-native build).
bool tool_is_launched();

// Text with each "\r\n" read as "\n", as run_tool gives a launched build's output.
std::string lf_lines(const std::string& text);

// A fresh folder, removed with everything in it when the test ends.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// The tool run in dir on args, with input (none: empty) on standard input, and with standard
// error into standard output when merge is set.
ToolResult run_in(const TempDir& dir, const std::vector<std::string>& args,
                  std::optional<std::string> input = std::nullopt, bool merge = false);

Bytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);
bool path_exists(const std::string& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> list_folder(const std::string& path);

// CI runs the tests as root, whom file permissions do not stop. A case about them runs the
// tool as this user and group instead, which own nothing else on the system.
constexpr unsigned THROWAWAY_UID = 54321;
constexpr unsigned THROWAWAY_GID = 54321;
bool running_as_root();
// Whether a program can be run in a mount namespace without /proc: as root, in a build
// without the sanitizers, which need /proc (NAMSWAP_SANITIZED, set for the end-to-end tests).
inline bool can_hide_proc()
{
#ifdef NAMSWAP_SANITIZED
    return false;
#else
    return running_as_root();
#endif
}
// When the tests run as root: dir and everything in it given to the throwaway user, and call
// made to run the tool as that user (setpriv). Otherwise call runs as the test's own user.
// False when something could not be given away.
bool run_unprivileged(const TempDir& dir, ToolCall* call);

// Whether strace runs here, for the tests that watch the tool's calls or inject faults.
bool strace_available();

// The tool's error lines without strace's own notes, which share its standard error.
std::string tool_lines(const std::string& err);

// Names in the folder the tool may have left behind as temporary files.
std::vector<std::string> temporary_files(const std::string& folder);
