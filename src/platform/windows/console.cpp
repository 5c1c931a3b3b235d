// The console on Windows: one key read without echo, the web page opened by the command
// interpreter's start, and standard output and error written through the C runtime's streams.
#include "platform/console.hpp"

#include <conio.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "platform/windows/system.hpp"

int read_key()
{
    if (_isatty(_fileno(stdin)) == 0) {
        unsigned char byte = 0;
        return _read(_fileno(stdin), &byte, 1) == 1 ? byte : -1;
    }
    const int key = _getch();  // no echo, no Enter; Ctrl-C is 3
    // Keys typed with it would otherwise be read by the command interpreter.
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    return key;
}

bool open_web_page(const std::string& url)
{
    // The address is the tool's fixed setting, never outside input, so the command
    // interpreter may read it.
    const std::string command = "start " + url;
    return std::system(command.c_str()) != -1;
}

// The C runtime's streams keep their text mode, whose "\r\n" line ends are what other Windows
// programs expect of a redirected listing.
void write_text_output(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// The text written before keeps its "\r\n"; the stream is binary from here on, as nothing but
// these bytes follows them.
void write_binary_output(const std::string& bytes)
{
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void write_error_output(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

Result flush_text_output()
{
    // The first failed flush says why; a later one finds the stream's error flag with nothing
    // left to write.
    static int first_error = 0;
    _doserrno = 0;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed && first_error == 0) first_error = runtime_error();
    if (flushed && std::ferror(stdout) == 0) return std::nullopt;
    const int error = first_error != 0 ? first_error : ERROR_WRITE_FAULT;
    return system_failure(Step::write_output, "", error);
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

// The console window's width, which is what a line may take before it wraps, not the buffer's.
std::size_t stderr_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0) return 0;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

void prepare_console()
{
    // A key fed through a pipe is one byte, not text: in text mode the C runtime would drop a
    // carriage return before a line feed and end the input at Ctrl-Z. Output keeps text mode,
    // so a redirected listing has the "\r\n" line ends other Windows programs expect.
    _setmode(_fileno(stdin), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) != 0) {
        SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}
