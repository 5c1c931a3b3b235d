// Console, file and signal services on Windows. Paths are in the ANSI code page, as the C
// runtime's fopen and the narrow command line give them.
#include <conio.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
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

// The failed write is reported: a console tool here has no signal to end by.
void end_if_reader_gone(int, const Failure&) {}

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

namespace {

// The Windows error behind a failed C runtime call: the one the runtime kept, or else the
// nearest to its errno, so that every Failure's error is a Windows error code.
int runtime_error()
{
    if (_doserrno != 0) return static_cast<int>(_doserrno);
    switch (errno) {
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case EACCES:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_WRITE_FAULT;
    }
}

}  // namespace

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
    return system_failure(Step::write_output, "", first_error != 0 ? first_error : ERROR_WRITE_FAULT);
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

// ---- Handles -------------------------------------------------------------------------------

namespace {

// An open file handle that is closed when it goes out of scope; close() closes it sooner and
// tells whether the system reported a failure.
struct Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;

    Handle() = default;
    explicit Handle(HANDLE opened) : handle(opened) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle(other.handle) { other.handle = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            discard();
            handle = other.handle;
            other.handle = INVALID_HANDLE_VALUE;
        }
        return *this;
    }
    ~Handle() { discard(); }

    bool is_open() const { return handle != INVALID_HANDLE_VALUE; }
    // False, with the last error set, when the close failed.
    bool close()
    {
        const HANDLE closing = handle;
        handle = INVALID_HANDLE_VALUE;
        return closing == INVALID_HANDLE_VALUE || CloseHandle(closing) != 0;
    }

private:
    void discard()
    {
        if (handle == INVALID_HANDLE_VALUE) return;
        const DWORD saved = GetLastError();
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        SetLastError(saved);
    }
};

int last_error() { return static_cast<int>(GetLastError()); }

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// ---- Files ---------------------------------------------------------------------------------

// Paths are in the active code page, as the narrow command line gives them: UTF-8 through the
// manifest on Windows 10 1903 and later, the ANSI code page before; the A calls take them so.

std::string system_error_text(int error)
{
    char* buffer = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD length = FormatMessageA(flags, nullptr, static_cast<DWORD>(error), 0,
                                        reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length)
                                                       : "Error " + std::to_string(error);
    if (buffer != nullptr) LocalFree(buffer);
    // The system's texts end with a full stop and a line end; the tool adds its own stop.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

PathPresence path_presence(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathPresence::absent;
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return folder ? PathPresence::folder : PathPresence::present;
    }
    // A symbolic link or junction is followed when opened.
    const Handle file{CreateFileA(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (file.is_open()) return folder ? PathPresence::folder : PathPresence::present;
    return is_missing(GetLastError()) ? PathPresence::dangling_link : PathPresence::present;
}

const char* path_separators() { return "/\\"; }

// Windows has no names for a process's own descriptors.
int own_descriptor(const std::string&) { return -1; }

Result check_source_file(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (is_missing(error)) return reason_failure(Step::check_source, path, Reason::missing);
        return system_failure(Step::check_source, path, static_cast<int>(error));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    const Handle file{CreateFileA(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file.is_open()) return system_failure(Step::check_source, path, last_error());
    return std::nullopt;
}

namespace {

// The size of an open handle's file; false for anything but a file on a disk.
Result handle_size(HANDLE file, const std::string& path, std::uintmax_t* size)
{
    if (GetFileType(file) != FILE_TYPE_DISK) {
        return reason_failure(Step::read_source, path, Reason::not_regular);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) == 0) {
        return system_failure(Step::read_source, path, last_error());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return reason_failure(Step::read_source, path, Reason::not_regular);
    }
    *size = static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return std::nullopt;
}

Handle open_for_reading(const std::string& path)
{
    // Backup semantics let a folder open, so that it is told apart rather than refused.
    return Handle{CreateFileA(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
}

}  // namespace

Result source_file_size(const std::string& path, std::uintmax_t* size)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return system_failure(Step::read_source, path, last_error());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return reason_failure(Step::read_source, path, Reason::not_regular);
    }
    const Handle file = open_for_reading(path);
    if (!file.is_open()) return system_failure(Step::read_source, path, last_error());
    return handle_size(file.handle, path, size);
}

Result read_source_file(const std::string& path, std::uint8_t* bytes, std::size_t length)
{
    Handle file = open_for_reading(path);
    if (!file.is_open()) return system_failure(Step::read_source, path, last_error());
    std::uintmax_t size = 0;
    if (const Result failed = handle_size(file.handle, path, &size)) return failed;
    std::size_t got = 0;
    while (got < length) {
        const std::size_t left = length - got;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD read = 0;
        if (ReadFile(file.handle, bytes + got, chunk, &read, nullptr) == 0) {
            return system_failure(Step::read_source, path, last_error());
        }
        if (read == 0) return reason_failure(Step::read_source, path, Reason::changed);
        got += read;
    }
    // One byte more shows a file that grew since its size was taken.
    std::uint8_t extra = 0;
    DWORD read = 0;
    if (ReadFile(file.handle, &extra, 1, &read, nullptr) == 0) {
        return system_failure(Step::read_source, path, last_error());
    }
    if (read != 0) return reason_failure(Step::read_source, path, Reason::changed);
    if (!file.close()) return system_failure(Step::read_source, path, last_error());
    return std::nullopt;
}

Result write_descriptor(int descriptor, const std::string& path, const std::uint8_t* bytes,
                        std::size_t length)
{
    // Text mode would turn each line feed of the image into two bytes.
    _doserrno = 0;
    if (_setmode(descriptor, _O_BINARY) == -1) {
        return system_failure(Step::write_destination, path, runtime_error());
    }
    while (length > 0) {
        const unsigned chunk = length > 0x40000000 ? 0x40000000u : static_cast<unsigned>(length);
        const int written = _write(descriptor, bytes, chunk);
        if (written <= 0) {
            return system_failure(Step::write_destination, path, runtime_error());
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return std::nullopt;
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
        if (WriteFile(file, bytes, chunk, &written, nullptr) == 0) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes += written;
        length -= written;
    }
    return true;
}

// A device such as NUL can't be replaced by a move, and holds nothing a failed write could spoil.
Result write_directly(const std::string& path, const std::uint8_t* bytes, std::size_t length)
{
    Handle file{CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file.is_open()) return system_failure(Step::create_destination, path, last_error());
    if (!write_all(file.handle, bytes, length) || !file.close()) {
        return system_failure(Step::write_destination, path, last_error());
    }
    return std::nullopt;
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

// Makes the temporary file in the target's folder; its name is the handler's to remove.
Handle create_temp_file(const std::string& target, std::string* temp)
{
    // In the same folder, so that the move stays on one volume and is a rename. The name is
    // short whatever the destination's, so a long destination name still leaves room for it.
    const std::size_t separator = last_separator(target);
    if (separator == std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return Handle{};
    }
    const std::string stem = target.substr(0, separator + 1) + ".namswap-" +
                             std::to_string(GetCurrentProcessId()) + "-";
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        *temp = stem + std::to_string(attempt);
        if (temp->size() >= sizeof temp_path) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return Handle{};
        }
        std::memcpy(temp_path, temp->c_str(), temp->size() + 1);
        Handle file{CreateFileA(temp->c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.is_open()) {
            InterlockedExchange(&temp_named, 1);
            return file;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return Handle{};
}

// The steps after the temporary file is made; the first that fails is the Failure.
Result write_steps(Handle* file, const std::string& path, const std::string& temp,
                   const std::string& target, DWORD old_attributes, const std::uint8_t* bytes,
                   std::size_t length)
{
    if (!write_all(file->handle, bytes, length)) {
        return system_failure(Step::write_destination, path, last_error());
    }
    if (FlushFileBuffers(file->handle) == 0) {
        return system_failure(Step::flush_destination, path, last_error());
    }
    if (!file->close()) return system_failure(Step::write_destination, path, last_error());
    if (old_attributes != 0 && SetFileAttributesA(temp.c_str(), old_attributes) == 0) {
        return system_failure(Step::create_destination, path, last_error());
    }
    if (MoveFileExA(temp.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return system_failure(Step::rename_destination, path, last_error());
    }
    return std::nullopt;
}

}  // namespace

Result replace_file(const std::string& path, const std::uint8_t* bytes, std::size_t length)
{
    std::string target = full_path(path);
    DWORD old_attributes = 0;
    {
        const Handle old{CreateFileA(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
        if (old.is_open()) {
            if (GetFileType(old.handle) != FILE_TYPE_DISK) return write_directly(path, bytes, length);
            BY_HANDLE_FILE_INFORMATION info{};
            if (GetFileInformationByHandle(old.handle, &info) == 0) {
                return system_failure(Step::create_destination, path, last_error());
            }
            target = final_path(old.handle, target);
            if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                return reason_failure(Step::create_destination, path, Reason::is_folder);
            }
            if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
                return system_failure(Step::create_destination, path, ERROR_ACCESS_DENIED);
            }
            old_attributes = info.dwFileAttributes & KEPT_ATTRIBUTES;
        } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
            // No such folder, no access, or in use.
            return system_failure(Step::create_destination, path, last_error());
        }
    }

    std::string temp;
    Handle file = create_temp_file(target, &temp);
    if (!file.is_open()) {
        return system_failure(Step::create_destination, path, last_error());
    }
    const Result failed = write_steps(&file, path, temp, target, old_attributes, bytes, length);
    InterlockedExchange(&temp_named, 0);
    if (failed) {
        file.close();
        DeleteFileA(temp.c_str());
    }
    return failed;
}
