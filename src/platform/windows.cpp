// Console services on Windows.
#include <conio.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/console.hpp"
#include "platform/file_path.hpp"

int read_key()
{
    if (_isatty(_fileno(stdin)) != 0) return _getch();  // no echo, no Enter; Ctrl-C is 3
    unsigned char byte = 0;
    return _read(_fileno(stdin), &byte, 1) == 1 ? byte : -1;
}

bool open_web_page(const std::string& url)
{
    // The address is the tool's fixed setting, never outside input, so the command
    // interpreter may read it.
    const std::string command = "start " + url;
    return std::system(command.c_str()) != -1;
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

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

// argv and fopen use the active code page: UTF-8 through the manifest on Windows 10 1903 and
// later, the ANSI code page before. std::filesystem would take narrow text as neither.
std::filesystem::path file_path(const std::string& path)
{
    if (GetACP() == CP_UTF8) return std::filesystem::u8path(path);
    const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                           nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
    return wide;
}
