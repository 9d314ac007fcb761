/*
 * Implements the operating system calls on Windows: UTF-8 paths are widened for the wide-character
 * calls, and most failures are translated from the Win32 error into errno, so that callers read
 * the same kind of reason as elsewhere. Interruptions are guarded by a lock, not by signal masks.
 * InterruptionsHeld takes it shared while a temporary file is made and recorded; the console
 * handler takes it exclusively, runs the cleanup given to onInterruption and ends the process
 * without releasing it. The console's code page, saved by useBinaryStandardStreams, is restored on
 * a normal exit and on an interrupted one.
 */
#include "System.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

namespace orviaudio::sys {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kInterruptedExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT

void (*g_cleanup)() = nullptr;
// Held shared by any number of InterruptionsHeld objects at once, and exclusively by the console
// handler.
SRWLOCK g_interruptions = SRWLOCK_INIT;
// The page to restore at the end; 0 while none has been saved or when there is no console.
UINT g_consoleCodePage = 0;

std::wstring wide(const std::string& utf8)
{
    // A length of 0 is an error for MultiByteToWideChar, so empty text is answered here.
    if (utf8.empty()) return {};
    // The first call only measures. As the length is given, n counts no terminator: the two bytes
    // of "ä" give n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string utf8(const wchar_t* text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // With length -1 the count includes the terminator, so 0 is a failure and 1 an empty text. For
    // "ab" n is 3, and the terminator is cut off again below.
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

// errno for the thread's last Win32 error, so that callers read one kind of reason.
void setErrnoFromLastError()
{
    // Has to come directly after the failed call, before another Win32 call replaces the thread's
    // last error.
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: errno = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_DIRECTORY: errno = EISDIR; break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER: errno = EINVAL; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: errno = ENOMEM; break;
    // An error without a counterpart still sets errno, so no older value is taken for the reason.
    default: errno = EIO; break;
    }
}

PathStatus statusOfHandle(HANDLE handle)
{
    PathStatus status;
    status.exists = true;
    // Only `exists` is set for these; device and node stay 0, which sameFile takes as no identity.
    if (GetFileType(handle) != FILE_TYPE_DISK) return status;  // a pipe, a console, a device
    status.regular = true;
    // Some handles of files answer no more than their type (Wine's standard handles).
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info)) {
        status.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        status.regular = !status.directory;
        // The high half is widened before the shift, which would otherwise exceed its 32 bits.
        // High 1 and low 0 give 4294967296 bytes.
        status.size = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
        status.device = info.dwVolumeSerialNumber;
        status.node = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    }
    return status;
}

std::string uniqueSuffix()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator for each thread needs no lock. The process and thread ids in the seed set
    // concurrent runs apart even if random_device repeats itself.
    thread_local std::mt19937 random{std::random_device{}() ^ GetCurrentProcessId() ^ GetCurrentThreadId()};
    std::string suffix(6, 'a');
    // sizeof counts the terminating null, so 1 is taken off to draw from the 36 characters only.
    for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
    return suffix;
}

// The system calls this on a thread of its own, so it can wait for the lock while other threads
// finish making and recording their temporary files.
BOOL WINAPI cleanUpAndExit(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        // Held until the process is gone: no temporary file is made after the cleanup.
        AcquireSRWLockExclusive(&g_interruptions);
        if (g_cleanup) g_cleanup();
        // ExitProcess does not run atexit functions, so the code page is put back here too.
        if (g_consoleCodePage != 0) SetConsoleOutputCP(g_consoleCodePage);
        ExitProcess(kInterruptedExit);
    }
    // Other events, such as logging off, pass to the next handler.
    return FALSE;
}

}  // namespace

std::vector<std::string> commandArguments(int, char**)
{
    int count = 0;
    // The arguments of main are in the process's code page and may have lost characters, so the
    // wide command line is split anew. Index 0 is the program's name. If splitting fails the list
    // stays empty.
    LPWSTR* wideArgs = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wideArgs && i < count; ++i) args.push_back(utf8(wideArgs[i]));
    LocalFree(wideArgs);
    return args;
}

void useBinaryStandardStreams()
{
    // In text mode a byte 0x0A would go out as 0x0D 0x0A, and 0x1A could end the input early;
    // either would corrupt audio.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // The console shows the UTF-8 text; it gets its own code page back when the program ends.
    g_consoleCodePage = GetConsoleOutputCP();
    // The restoring function is registered only when the switch to UTF-8 succeeded.
    if (g_consoleCodePage != 0 && SetConsoleOutputCP(CP_UTF8)) std::atexit([] { SetConsoleOutputCP(g_consoleCodePage); });
    // The progress bar redraws its line with terminal sequences.
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails when stderr is redirected, and nothing is changed then.
    if (GetConsoleMode(console, &mode)) SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so one function answers for
// files and folders.
PathStatus statusOf(const std::string& path)
{
    // No access asked: devices and files open by others answer too.
    HANDLE handle = CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFromLastError();
        return {};
    }
    PathStatus status = statusOfHandle(handle);
    CloseHandle(handle);
    return status;
}

PathStatus standardOutputStatus()
{
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    // The handle is null when the process has no standard output. It belongs to the process, so it
    // is not closed after use.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
    return statusOfHandle(handle);
}

bool isReadable(const std::string& path) { return _waccess(wide(path).c_str(), 4) == 0; }

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

std::string inFolder(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    return folder + (isSeparator(folder.back()) ? "" : "\\") + name;
}

std::FILE* openFile(const std::string& path, const char* mode)
{
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

std::FILE* openExistingForWriting(const std::string& path, bool truncate)
{
    // Neither disposition creates a file, so a missing one fails with ENOENT.
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                truncate ? TRUNCATE_EXISTING : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFromLastError();
        return nullptr;
    }
    // Ownership moves from the handle to the descriptor and then to the FILE. Each failure
    // therefore closes only the outermost owner reached so far, which closes what it wraps.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (!file) _close(fd);
    return file;
}

// Files take the permissions of their folder here; the temporary folder is the user's own.
std::string createUniqueFile(const std::string& prefix, const std::string& suffix, NewFileAccess)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix + uniqueSuffix() + suffix;
        // CREATE_NEW checks and creates in one step, so two processes cannot both get the same
        // name.
        HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            return path;
        }
        // Only a name already taken is worth another try; a missing folder, for example, would
        // fail all 100 times.
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    setErrnoFromLastError();
    return {};
}

bool removeFile(const std::string& path)
{
    if (DeleteFileW(wide(path).c_str())) return true;
    setErrnoFromLastError();
    return false;
}

GrowingFile::~GrowingFile()
{
    if (isOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool GrowingFile::open(const std::string& path)
{
    // The writer still has the file open, so sharing for writing must be allowed or this open
    // fails. Sharing for deletion lets the file be removed while it is being read.
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFromLastError();
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

std::int64_t GrowingFile::read(void* buffer, std::size_t size)
{
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with got at 0, which is the end written so far and
    // not an error.
    if (ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(size), &got, nullptr)) return got;
    setErrnoFromLastError();
    return -1;
}

bool GrowingFile::rewind()
{
    LARGE_INTEGER start{};
    return SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), start, nullptr, FILE_BEGIN) != 0;
}

bool replaceFile(const std::string& from, const std::string& to)
{
    // Copying is not allowed for, so a move to another volume fails. Write-through delays the
    // return until the move is on disk.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    setErrnoFromLastError();
    return false;
}

void setMode(const std::string&, unsigned) {}

std::string temporaryFolder()
{
    wchar_t folder[MAX_PATH + 2] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    // A result larger than the buffer is the size needed, not a length, and the buffer then holds
    // no path.
    if (n == 0 || n > MAX_PATH + 1) return ".";
    // The path comes with a trailing separator, which is dropped: "C:\Temp\" becomes "C:\Temp".
    // "C:\" stays whole, since "C:" alone means the current folder of that drive.
    std::string path = utf8(folder);
    while (path.size() > 3 && isSeparator(path.back())) path.pop_back();
    return path;
}

std::string makeTemporaryFolder(const std::string& prefix)
{
    const std::string base = inFolder(temporaryFolder(), prefix);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = base + uniqueSuffix();
        // Fails when the name exists, so a returned folder is new and empty.
        if (CreateDirectoryW(wide(path).c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    setErrnoFromLastError();
    return {};
}

void onInterruption(void (*cleanup)())
{
    g_cleanup = cleanup;
    SetConsoleCtrlHandler(cleanUpAndExit, TRUE);
}

// Widening the path allocates memory, which is possible here because the handler runs on an
// ordinary thread.
void removeFileNow(const char* path) { DeleteFileW(wide(path).c_str()); }

// Waits for good once the handler has the lock, so no file is made after the cleanup. A thread
// must not nest two of these objects: the lock is not recursive.
InterruptionsHeld::InterruptionsHeld() { AcquireSRWLockShared(&g_interruptions); }

InterruptionsHeld::~InterruptionsHeld() { ReleaseSRWLockShared(&g_interruptions); }

bool makeFolders(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(wide(path)), ec);
    if (!ec) return true;
    // On Windows the error code carries a Win32 value, so it is put back as the last error for the
    // usual translation.
    SetLastError(static_cast<DWORD>(ec.value()));
    setErrnoFromLastError();
    return false;
}

void removeFolderTree(const std::string& path)
{
    std::error_code ec;
    // The overload with an error code does not throw for entries it cannot remove. Links are
    // removed themselves, not what they lead to.
    std::filesystem::remove_all(std::filesystem::path(wide(path)), ec);
}

}  // namespace orviaudio::sys
