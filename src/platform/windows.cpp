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

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/signals.hpp"

namespace {

// The temporary files a console control event removes, of copies made in any thread. The
// handler runs in a thread of its own; the files are opened with delete sharing, so the removal
// takes effect as the process ends. Never destroyed: the handler may run while the process
// ends.
std::mutex temp_lock;
std::set<std::string>& temp_files()
{
    static std::set<std::string>* const files = new std::set<std::string>;
    return *files;
}
// Set once a collection starts: an event is then only noted, for the main thread to end by
// once its work is safe; it removes its own temporary files.
volatile LONG deferring = 0;
volatile LONG noted_event = 0;

// The signal number a console event stands for, as the C runtime numbers them.
constexpr LONG SIGNAL_INTERRUPT = 2;
constexpr LONG SIGNAL_TERMINATE = 15;
// The status a process ended by Ctrl+C has.
constexpr UINT ENDED_BY_CONTROL_C = 0xC000013A;

BOOL WINAPI on_console_event(DWORD event)
{
    if (InterlockedCompareExchange(&deferring, 0, 0) != 0) {
        InterlockedExchange(&noted_event, event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT
                                              ? SIGNAL_INTERRUPT
                                              : SIGNAL_TERMINATE);
        return TRUE;
    }
    // Held from here on, so that no copy takes a temporary name the handler has not seen.
    temp_lock.lock();
    for (const std::string& path : temp_files()) DeleteFileA(path.c_str());
    return FALSE;  // the next handler, the system's own, ends the process
}

void forget_temp_file(const std::string& path)
{
    const std::lock_guard<std::mutex> held(temp_lock);
    temp_files().erase(path);
}

}  // namespace

// A console's settings are not changed by reading a key, so only the temporary file needs
// removing; Windows has no signal for a file size limit.
void install_signal_handlers() { SetConsoleCtrlHandler(on_console_event, TRUE); }

void defer_ending_signals() { InterlockedExchange(&deferring, 1); }

int deferred_signal() { return static_cast<int>(InterlockedCompareExchange(&noted_event, 0, 0)); }

void end_by_deferred_signal(int)
{
    std::fflush(stdout);
    temp_lock.lock();
    for (const std::string& path : temp_files()) DeleteFileA(path.c_str());
    ExitProcess(ENDED_BY_CONTROL_C);
}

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
    const int error = first_error != 0 ? first_error : ERROR_WRITE_FAULT;
    return system_failure(Step::write_output, "", error);
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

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

bool is_missing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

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

Result path_presence(const std::string& path, PathPresence* presence)
{
    *presence = PathPresence::absent;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (is_missing(error)) return std::nullopt;
        return system_failure(Step::check_destination, path, static_cast<int>(error));
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    *presence = folder ? PathPresence::folder : PathPresence::present;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return std::nullopt;
    // A symbolic link or junction is followed when opened.
    const Handle file{CreateFileA(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (!file.is_open() && is_missing(GetLastError())) *presence = PathPresence::dangling_link;
    return std::nullopt;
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

bool identity_by_name(const std::string& path, bool follow, FileIdentity* identity, DWORD* error)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const Handle file{CreateFileA(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, flags,
                                  nullptr)};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.is_open() || GetFileInformationByHandle(file.handle, &info) == 0) {
        *error = GetLastError();
        return false;
    }
    identity->type = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !follow
                         ? EntryType::link
                     : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::folder
                                                                               : EntryType::file;
    identity->device = info.dwVolumeSerialNumber;
    identity->inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

}  // namespace

Result identify_file(const std::string& path, FileIdentity* identity)
{
    DWORD error = 0;
    if (identity_by_name(path, true, identity, &error)) return std::nullopt;
    if (is_missing(error)) return reason_failure(Step::check_source, path, Reason::missing);
    return system_failure(Step::check_source, path, static_cast<int>(error));
}

Result read_folder(const std::string& path, std::vector<FolderEntry>* entries)
{
    entries->clear();
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
        return system_failure(Step::read_source, path, static_cast<int>(error));
    }
    Result failed;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = name;
        DWORD error = 0;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            entry.identity.type = EntryType::link;
        } else if (!identity_by_name(path + "\\" + name, false, &entry.identity, &error)) {
            if (is_missing(error)) continue;
            failed = system_failure(Step::read_source, path + "\\" + name, static_cast<int>(error));
            break;
        }
        entries->push_back(entry);
    } while (FindNextFileA(search, &found) != 0);
    const DWORD error = GetLastError();
    FindClose(search);
    if (!failed && error != ERROR_NO_MORE_FILES) {
        failed = system_failure(Step::read_source, path, static_cast<int>(error));
    }
    return failed;
}

Result make_folders(const std::string& path)
{
    if (path.empty() || GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return std::nullopt;
    }
    const std::size_t end = path.find_last_not_of("\\/");
    const std::size_t separator = end == std::string::npos ? end : path.find_last_of("\\/", end);
    if (separator != std::string::npos && separator > 0 && path[separator - 1] != ':') {
        if (const Result failed = make_folders(path.substr(0, separator))) return failed;
    }
    if (CreateDirectoryA(path.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
        return system_failure(Step::create_destination, path, last_error());
    }
    return std::nullopt;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        Handle closing{reinterpret_cast<HANDLE>(value)};
        value = other.value;
        other.value = -1;
    }
    return *this;
}

FileHandle::~FileHandle() { Handle closing{reinterpret_cast<HANDLE>(value)}; }

bool descriptor_is_pipe(int descriptor)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE;
}

namespace {

HANDLE handle_of(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.value); }

struct Identity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    DWORD attributes = 0;
};

bool identity_of(HANDLE file, Identity* identity)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) == 0) return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->index_high = info.nFileIndexHigh;
    identity->index_low = info.nFileIndexLow;
    identity->attributes = info.dwFileAttributes;
    return true;
}

std::uint64_t file_number(const Identity& identity)
{
    return static_cast<std::uint64_t>(identity.index_high) << 32 | identity.index_low;
}

std::int64_t nanoseconds(const LARGE_INTEGER& time) { return time.QuadPart * 100; }

// What tells a change: the size and the times of the last write and the last change.
bool take_stamp(HANDLE file, SourceFile* source)
{
    LARGE_INTEGER size{};
    FILE_BASIC_INFO basic{};
    if (GetFileSizeEx(file, &size) == 0) return false;
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0) return false;
    source->size = static_cast<std::uintmax_t>(size.QuadPart);
    source->modified_ns = nanoseconds(basic.LastWriteTime);
    source->changed_ns = nanoseconds(basic.ChangeTime);
    return true;
}

// The tool's runs on one file lock a byte far past any image's end, so that the lock shuts out
// only each other, never a reader of the file.
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

void lock_file(HANDLE file)
{
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFF;
    at.OffsetHigh = LOCK_OFFSET_HIGH;
    LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}

// Where a read or a write on a synchronous handle happens.
OVERLAPPED at_offset(std::uintmax_t position)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    return at;
}

bool read_at(HANDLE file, std::uintmax_t offset, std::uint8_t* bytes, std::size_t length,
             bool* short_read)
{
    *short_read = false;
    std::size_t got = 0;
    while (got < length) {
        const std::size_t left = length - got;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        OVERLAPPED at = at_offset(offset + got);
        DWORD read = 0;
        if (ReadFile(file, bytes + got, chunk, &read, &at) == 0) {
            if (GetLastError() != ERROR_HANDLE_EOF) return false;
            read = 0;
        }
        if (read == 0) {
            *short_read = true;
            return false;
        }
        got += read;
    }
    return true;
}

bool write_at(HANDLE file, std::uintmax_t offset, const std::uint8_t* bytes, std::size_t length)
{
    std::size_t put = 0;
    while (put < length) {
        const std::size_t left = length - put;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        OVERLAPPED at = at_offset(offset + put);
        DWORD written = 0;
        if (WriteFile(file, bytes + put, chunk, &written, &at) == 0) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        put += written;
    }
    return true;
}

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

// Opens the file under path for reading, told apart from a folder rather than refused with it.
Handle open_for_reading(const std::string& path)
{
    return Handle{CreateFileA(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
}

}  // namespace

Result open_source(const std::string& path, SourceFile* source)
{
    constexpr int MAX_OPENS = 100;
    for (int attempt = 0; attempt < MAX_OPENS; ++attempt) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return system_failure(Step::read_source, path, last_error());
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return reason_failure(Step::read_source, path, Reason::not_regular);
        }
        Handle file = open_for_reading(path);
        if (!file.is_open()) return system_failure(Step::read_source, path, last_error());
        Identity identity;
        if (GetFileType(file.handle) != FILE_TYPE_DISK || !identity_of(file.handle, &identity) ||
            (identity.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return reason_failure(Step::read_source, path, Reason::not_regular);
        }
        lock_file(file.handle);
        // Another run may have replaced the file while this one waited for the lock.
        const Handle again = open_for_reading(path);
        Identity now;
        if (again.is_open() && identity_of(again.handle, &now) &&
            (now.volume != identity.volume || file_number(now) != file_number(identity))) {
            continue;
        }
        if (!take_stamp(file.handle, source)) {
            return system_failure(Step::read_source, path, last_error());
        }
        source->path = path;
        source->file = FileHandle{reinterpret_cast<std::intptr_t>(file.handle)};
        file.handle = INVALID_HANDLE_VALUE;
        return std::nullopt;
    }
    return reason_failure(Step::read_source, path, Reason::changed);
}

Result read_source_at(const SourceFile& source, std::uintmax_t offset, std::uint8_t* bytes,
                      std::size_t length)
{
    bool short_read = false;
    if (read_at(handle_of(source.file), offset, bytes, length, &short_read)) return std::nullopt;
    if (short_read) return reason_failure(Step::read_source, source.path, Reason::changed);
    return system_failure(Step::read_source, source.path, last_error());
}

// A file that is open cannot be moved over here, and the source may be the destination: its
// lock goes with it, a moment before the new file takes its place.
void release_before_replace(SourceFile* source) { source->file = FileHandle{}; }

Result check_source_unchanged(const SourceFile& source)
{
    SourceFile now;
    if (!take_stamp(handle_of(source.file), &now)) {
        return system_failure(Step::read_source, source.path, last_error());
    }
    if (now.size != source.size || now.modified_ns != source.modified_ns ||
        now.changed_ns != source.changed_ns) {
        return reason_failure(Step::read_source, source.path, Reason::changed);
    }
    return std::nullopt;
}

namespace {

// Attributes a replacing file takes over; read-only files are refused, never replaced.
constexpr DWORD KEPT_ATTRIBUTES =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr int MAX_NAME_TRIES = 100;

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

Handle open_to_look(const std::string& path)
{
    return Handle{CreateFileA(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
}

}  // namespace

// The folder is not held open here: Windows names the target by its whole path, which is kept
// in name.
Result check_destination(const std::string& path, Destination* destination)
{
    destination->path = path;
    destination->name = full_path(path);
    if (const Result failed = path_presence(path, &destination->presence)) return failed;
    switch (destination->presence) {
    case PathPresence::absent:
        destination->regular = true;
        return std::nullopt;
    case PathPresence::dangling_link:
        return reason_failure(Step::check_destination, path, Reason::dangling_link);
    case PathPresence::folder:
        return reason_failure(Step::create_destination, path, Reason::is_folder);
    case PathPresence::present:
        break;
    }
    const Handle found = open_to_look(path);
    if (!found.is_open()) return system_failure(Step::check_destination, path, last_error());
    destination->regular = GetFileType(found.handle) == FILE_TYPE_DISK;
    if (!destination->regular) return std::nullopt;
    Identity identity;
    if (!identity_of(found.handle, &identity)) {
        return system_failure(Step::check_destination, path, last_error());
    }
    destination->device = identity.volume;
    destination->inode = file_number(identity);
    destination->name = final_path(found.handle, destination->name);
    return std::nullopt;
}

namespace {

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
    // Numbered through the process, as a collection has many copies in one folder at once.
    static std::atomic<unsigned long> counter{0};
    const std::string stem = target.substr(0, separator + 1) + ".namswap-" +
                             std::to_string(GetCurrentProcessId()) + "-";
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        *temp = stem + std::to_string(counter++);
        if (temp->size() >= MAX_PATH * 4) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return Handle{};
        }
        const std::lock_guard<std::mutex> held(temp_lock);
        Handle file{CreateFileA(temp->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.is_open()) {
            temp_files().insert(*temp);
            return file;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return Handle{};
}

bool copy_contents(HANDLE from, HANDLE to, std::uintmax_t size, bool* reading)
{
    constexpr std::size_t CHUNK = 64 * 1024;
    std::vector<std::uint8_t> buffer(CHUNK);
    for (std::uintmax_t done = 0; done < size;) {
        const std::size_t length =
            size - done < CHUNK ? static_cast<std::size_t>(size - done) : CHUNK;
        bool short_read = false;
        *reading = true;
        if (!read_at(from, done, buffer.data(), length, &short_read)) return false;
        *reading = false;
        if (!write_at(to, done, buffer.data(), length)) return false;
        done += length;
    }
    return true;
}

}  // namespace

Result create_new_file(const Destination& destination, NewFile* copy)
{
    Handle file = create_temp_file(destination.name, &copy->temp_name);
    if (!file.is_open()) {
        return system_failure(Step::create_destination, destination.path, last_error());
    }
    copy->file = FileHandle{reinterpret_cast<std::intptr_t>(file.handle)};
    file.handle = INVALID_HANDLE_VALUE;
    return std::nullopt;
}

Result create_file_from_bytes(const Destination& destination, const std::uint8_t* bytes,
                              std::size_t length, NewFile* file)
{
    if (const Result failed = create_new_file(destination, file)) return failed;
    if (write_at(handle_of(file->file), 0, bytes, length)) return std::nullopt;
    const Failure failure =
        system_failure(Step::write_destination, destination.path, last_error());
    discard_copy(destination, file);
    return failure;
}

Result create_copy(const Destination& destination, const SourceFile& source, NewFile* copy)
{
    if (const Result failed = create_new_file(destination, copy)) return failed;
    bool reading = false;
    if (!copy_contents(handle_of(source.file), handle_of(copy->file), source.size, &reading)) {
        const int error = last_error();
        const Failure failure =
            reading ? system_failure(Step::read_source, source.path, error)
                    : system_failure(Step::write_destination, destination.path, error);
        discard_copy(destination, copy);
        return failure;
    }
    copy->size = source.size;
    return std::nullopt;
}

Result read_copy_at(const NewFile& copy, const Destination& destination, std::uintmax_t offset,
                    std::uint8_t* bytes, std::size_t length)
{
    bool short_read = false;
    if (read_at(handle_of(copy.file), offset, bytes, length, &short_read)) return std::nullopt;
    return system_failure(Step::write_destination, destination.path,
                          short_read ? ERROR_HANDLE_EOF : last_error());
}

Result write_copy_at(const NewFile& copy, const Destination& destination, std::uintmax_t offset,
                     const std::uint8_t* bytes, std::size_t length)
{
    if (write_at(handle_of(copy.file), offset, bytes, length)) return std::nullopt;
    return system_failure(Step::write_destination, destination.path, last_error());
}

void discard_copy(const Destination&, NewFile* copy)
{
    copy->file = FileHandle{};
    if (!copy->temp_name.empty()) {
        DeleteFileA(copy->temp_name.c_str());
        forget_temp_file(copy->temp_name);
    }
    copy->temp_name.clear();
}

namespace {

// The flushed copy closed and moved to the destination's name; on failure it is removed.
Result give_name(const Destination& destination, NewFile* copy)
{
    const std::string& path = destination.path;
    Result failed;
    DWORD old_attributes = 0;
    const bool replacing = destination.presence == PathPresence::present;
    if (replacing) {
        // The file asked about, and no other, is replaced: looked at just before the move.
        const Handle old = open_to_look(destination.name);
        Identity identity;
        if (!old.is_open() || !identity_of(old.handle, &identity) ||
            identity.volume != destination.device || file_number(identity) != destination.inode) {
            failed = reason_failure(Step::rename_destination, path, Reason::destination_changed);
        } else if ((identity.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            failed = system_failure(Step::create_destination, path, ERROR_ACCESS_DENIED);
        } else {
            old_attributes = identity.attributes & KEPT_ATTRIBUTES;
        }
    }
    Handle closing{handle_of(copy->file)};
    copy->file.value = -1;
    if (!failed && !closing.close()) {
        failed = system_failure(Step::write_destination, path, last_error());
    }
    if (!failed && old_attributes != 0 &&
        SetFileAttributesA(copy->temp_name.c_str(), old_attributes) == 0) {
        failed = system_failure(Step::create_destination, path, last_error());
    }
    if (!failed) {
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replacing ? MOVEFILE_REPLACE_EXISTING : 0);
        if (MoveFileExA(copy->temp_name.c_str(), destination.name.c_str(), flags) == 0) {
            const DWORD error = GetLastError();
            failed = !replacing && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
                         ? reason_failure(Step::rename_destination, path, Reason::appeared)
                         : system_failure(Step::rename_destination, path, static_cast<int>(error));
        }
    }
    if (failed) {
        discard_copy(destination, copy);
        return failed;
    }
    forget_temp_file(copy->temp_name);
    copy->temp_name.clear();
    return std::nullopt;
}

}  // namespace

Result commit_copy(Destination* destination, NewFile* copy)
{
    if (FlushFileBuffers(handle_of(copy->file)) == 0) {
        const Failure failed =
            system_failure(Step::flush_destination, destination->path, last_error());
        discard_copy(*destination, copy);
        return failed;
    }
    return give_name(*destination, copy);
}

// ---- Saves made durable together --------------------------------------------------------

// The attributes are taken over at the move, and only each file's own flush reaches the disk
// here.
Result batch_note_destination(SaveBatch*, const Destination&) { return std::nullopt; }

Result finish_copy(const Destination&, NewFile* copy)
{
    copy->finished = true;
    return std::nullopt;
}

Result batch_flush(SaveBatch*, const std::vector<const NewFile*>& copies)
{
    for (const NewFile* copy : copies) {
        if (!copy->file.is_open()) continue;  // discarded
        if (FlushFileBuffers(handle_of(copy->file)) == 0) {
            return system_failure(Step::flush_destination, "", last_error());
        }
    }
    return std::nullopt;
}

Result name_flushed_copy(Destination* destination, NewFile* copy)
{
    return give_name(*destination, copy);
}

// A move with MOVEFILE_WRITE_THROUGH has its new name on the disk when it returns.
Result flush_folders(const std::vector<const Destination*>&) { return std::nullopt; }

// The C runtime's descriptors are not used for the files: handles have no such low limit.
std::size_t raise_open_file_limit() { return 16384; }

// A device such as NUL can't be replaced by a move, and holds nothing a failed write could
// spoil.
Result open_stream_target(int descriptor, const std::string& path, StreamTarget* target)
{
    target->path = path;
    target->descriptor = descriptor;
    if (descriptor >= 0) {
        // Text mode would turn each line feed of the image into two bytes.
        _doserrno = 0;
        if (_setmode(descriptor, _O_BINARY) == -1) {
            return system_failure(Step::write_destination, path, runtime_error());
        }
        return std::nullopt;
    }
    Handle opened{CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!opened.is_open()) return system_failure(Step::create_destination, path, last_error());
    target->opened = FileHandle{reinterpret_cast<std::intptr_t>(opened.handle)};
    opened.handle = INVALID_HANDLE_VALUE;
    return std::nullopt;
}

Result write_stream(const StreamTarget& target, const std::uint8_t* bytes, std::size_t length)
{
    if (target.opened.is_open()) {
        if (write_all(handle_of(target.opened), bytes, length)) return std::nullopt;
        return system_failure(Step::write_destination, target.path, last_error());
    }
    while (length > 0) {
        const unsigned chunk = length > 0x40000000 ? 0x40000000u : static_cast<unsigned>(length);
        _doserrno = 0;
        const int written = _write(target.descriptor, bytes, chunk);
        if (written <= 0) {
            return system_failure(Step::write_destination, target.path, runtime_error());
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return std::nullopt;
}

Result close_stream_target(StreamTarget* target)
{
    if (!target->opened.is_open()) return std::nullopt;
    Handle closing{handle_of(target->opened)};
    target->opened.value = -1;
    if (!closing.close()) {
        return system_failure(Step::write_destination, target->path, last_error());
    }
    return std::nullopt;
}
