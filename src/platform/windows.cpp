// Console, file and signal services on Windows. Paths are in the ANSI code page, as the C
// runtime's fopen and the narrow command line give them.
#include <conio.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <vector>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/signals.hpp"

namespace {

// The temporary file a console control event removes. The handler runs in a thread of its
// own; the file is opened with delete sharing, so the removal takes effect as the process ends.
char temp_path[MAX_PATH * 4];
volatile LONG temp_named = 0;

BOOL WINAPI on_console_event(DWORD)
{
    if (InterlockedCompareExchange(&temp_named, 0, 0) != 0) DeleteFileA(temp_path);
    return FALSE;  // the next handler, the system's own, ends the process
}

}  // namespace

// A console's settings are not changed by reading a key, so only the temporary file needs
// removing; Windows has no signal for a file size limit.
void install_signal_handlers() { SetConsoleCtrlHandler(on_console_event, TRUE); }

// A write to a pipe whose reader has gone fails here anyway.
void ignore_lost_output_reader() {}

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

PathPresence path_presence(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathPresence::absent;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return PathPresence::present;
    // A symbolic link or junction is followed when opened.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileA(path.c_str(), 0, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return PathPresence::present;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? PathPresence::dangling_link
               : PathPresence::present;
}

// Windows has no names for a process's own descriptors.
int own_descriptor(const std::string&) { return -1; }

bool write_descriptor(int descriptor, const std::uint8_t* bytes, std::size_t length)
{
    // Text mode would turn each line feed of the image into two bytes.
    if (_setmode(descriptor, _O_BINARY) == -1) return false;
    while (length > 0) {
        const unsigned chunk = length > 0x40000000 ? 0x40000000u : static_cast<unsigned>(length);
        const int written = _write(descriptor, bytes, chunk);
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

namespace {

// Attributes a replacing file takes over; read-only files are refused, never replaced.
constexpr DWORD KEPT_ATTRIBUTES =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr int MAX_NAME_TRIES = 100;

bool write_all(HANDLE file, const std::uint8_t* bytes, std::size_t length)
{
    while (length > 0) {
        const DWORD chunk = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
        DWORD written = 0;
        if (WriteFile(file, bytes, chunk, &written, nullptr) == 0 || written == 0) return false;
        bytes += written;
        length -= written;
    }
    return true;
}

// A device such as NUL can't be replaced by a move, and holds nothing a failed write could spoil.
bool write_directly(const std::string& path, const std::uint8_t* bytes, std::size_t length)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool written = write_all(file, bytes, length);
    return CloseHandle(file) != 0 && written;
}

std::string full_path(const std::string& path)
{
    const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::vector<char> buffer(needed + 1);
    const DWORD got = GetFullPathNameA(path.c_str(), needed + 1, buffer.data(), nullptr);
    return got == 0 || got > needed ? path : std::string(buffer.data(), got);
}

// The file an open handle reaches once links and junctions are followed.
std::string final_path(HANDLE file, const std::string& fallback)
{
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    const DWORD needed = GetFinalPathNameByHandleA(file, nullptr, 0, flags);
    if (needed == 0) return fallback;
    std::vector<char> buffer(needed + 1);
    const DWORD got = GetFinalPathNameByHandleA(file, buffer.data(), needed + 1, flags);
    return got == 0 || got > needed ? fallback : std::string(buffer.data(), got);
}

std::size_t last_separator(const std::string& path) { return path.find_last_of("\\/"); }

}  // namespace

bool replace_file(const std::string& path, const std::uint8_t* bytes, std::size_t length)
{
    std::string target = full_path(path);
    DWORD old_attributes = 0;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE old = CreateFileA(path.c_str(), 0, share, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (old != INVALID_HANDLE_VALUE) {
        if (GetFileType(old) != FILE_TYPE_DISK) {
            CloseHandle(old);
            return write_directly(path, bytes, length);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = GetFileInformationByHandle(old, &info) != 0;
        target = final_path(old, target);
        CloseHandle(old);
        if (!known) return false;
        if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
            return false;
        }
        old_attributes = info.dwFileAttributes & KEPT_ATTRIBUTES;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;  // no such folder, no access, or in use
    }

    // In the same folder, so that the move stays on one volume and is a rename. The name is
    // short whatever the destination's, so a long destination name still leaves room for it.
    const std::size_t separator = last_separator(target);
    if (separator == std::string::npos) return false;
    const std::string stem = target.substr(0, separator + 1) + ".namswap-" +
                             std::to_string(GetCurrentProcessId()) + "-";
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < MAX_NAME_TRIES && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = stem + std::to_string(attempt);
        if (temp.size() >= sizeof temp_path) return false;
        std::memcpy(temp_path, temp.c_str(), temp.size() + 1);
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            InterlockedExchange(&temp_named, 1);
        } else if (GetLastError() != ERROR_FILE_EXISTS) {
            return false;
        }
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = write_all(file, bytes, length) && FlushFileBuffers(file) != 0;
    ok = CloseHandle(file) != 0 && ok;
    if (ok && old_attributes != 0) ok = SetFileAttributesA(temp.c_str(), old_attributes) != 0;
    ok = ok && MoveFileExA(temp.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    InterlockedExchange(&temp_named, 0);
    if (!ok) DeleteFileA(temp.c_str());
    return ok;
}
