#include "platform/Win32Api.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace orvi::platform::win32 {
namespace {

HANDLE handleOf(Handle h) { return static_cast<HANDLE>(h); }

// A failed query returns INVALID_FILE_ATTRIBUTES, which has all bits set, so it must be ruled out
// before a single bit means anything.
DWORD attributesOf(const std::string& path) { return ::GetFileAttributesW(WidePath(path).c_str()); }

}  // namespace

std::wstring WidePath(std::string_view utf8)
{
    if (utf8.empty()) return {};
    // The first call measures and the second fills. An explicit length means that no terminator is
    // counted, and the view need not have one.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Utf8Path(const wchar_t* wide)
{
    if (!wide || !*wide) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // Length -1 makes the count include the terminator: "C:" gives 3, and the final resize drops
    // it to 2.
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

namespace {

// Deleting and renaming stay possible while the file is open, as on POSIX systems.
DWORD shareMode(unsigned share)
{
    DWORD mode = FILE_SHARE_DELETE;
    if (share & 1) mode |= FILE_SHARE_READ;
    if (share & 2) mode |= FILE_SHARE_WRITE;
    return mode;
}

}  // namespace

Handle OpenFile(const std::string& path, bool write, bool create, unsigned share)
{
    const DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
    HANDLE h = ::CreateFileW(WidePath(path).c_str(), access, shareMode(share), nullptr,
                             create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (::GetFileType(h) != FILE_TYPE_DISK || (attributesOf(path) & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(h);
        return nullptr;
    }
    return h;
}

Handle CreateNewFile(const std::string& path, unsigned share, bool& exists)
{
    HANDLE h = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, shareMode(share), nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    exists = h == INVALID_HANDLE_VALUE &&
             (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// A null handle counts as closed successfully.
bool CloseFile(Handle file) { return !file || ::CloseHandle(handleOf(file)); }

bool ReadFile(Handle file, void* buffer, std::uint32_t count, std::uint32_t& got)
{
    DWORD n = 0;
    const bool ok = ::ReadFile(handleOf(file), buffer, count, &n, nullptr);
    got = n;
    return ok;
}

bool ReadFileAt(Handle file, std::uint64_t offset, void* buffer, std::uint32_t count, std::uint32_t& got)
{
    OVERLAPPED at{};
    // The 64-bit offset is split in halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1. On a
    // synchronous handle the read still moves the file pointer to just after the bytes read.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const bool ok = ::ReadFile(handleOf(file), buffer, count, &n, &at);
    got = n;
    // A read with an explicit offset at or past the end fails with ERROR_HANDLE_EOF, whereas a
    // plain read succeeds with 0 bytes. Both are reported alike, as success with got 0.
    return ok || ::GetLastError() == ERROR_HANDLE_EOF;
}

bool WriteFile(Handle file, const void* buffer, std::uint32_t count, std::uint32_t& put)
{
    DWORD n = 0;
    const bool ok = ::WriteFile(handleOf(file), buffer, count, &n, nullptr);
    put = n;
    return ok;
}

std::int64_t SetFilePointer(Handle file, std::int64_t offset, int origin)
{
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER now;
    const DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
    if (!::SetFilePointerEx(handleOf(file), distance, &now, method)) return -1;
    return now.QuadPart;
}

std::int64_t FileSize(Handle file)
{
    LARGE_INTEGER size;
    return ::GetFileSizeEx(handleOf(file), &size) ? size.QuadPart : -1;
}

// The file is cut or extended at its current pointer, so SetFilePointer has to come first.
bool SetEndOfFile(Handle file) { return ::SetEndOfFile(handleOf(file)); }

bool FlushFile(Handle file) { return ::FlushFileBuffers(handleOf(file)); }

bool LockWholeFile(Handle file)
{
    OVERLAPPED at{};
    // Without the fail-immediately flag this waits until another holder releases its lock. The
    // range starts at 0 and has the largest length, so it also covers bytes added later.
    return ::LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at);
}

bool PathExists(const std::string& path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool IsDirectory(const std::string& path)
{
    const DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::int64_t PathFileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    return static_cast<std::int64_t>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

bool DeletePath(const std::string& path) { return ::DeleteFileW(WidePath(path).c_str()); }

bool MovePathReplacing(const std::string& from, const std::string& to)
{
    // Write-through delays the return until the move has reached the disk. Copying is not allowed
    // as a fallback, so a move of a file to another volume fails.
    return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool IsReadOnlyPath(const std::string& path)
{
    const DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

bool SetReadOnly(const std::string& path, bool readOnly)
{
    const DWORD a = attributesOf(path);
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    DWORD wanted = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD{FILE_ATTRIBUTE_READONLY});
    // Clearing the only attribute leaves 0, which names no attribute; FILE_ATTRIBUTE_NORMAL is the
    // value for a file with none.
    if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileAttributesW(WidePath(path).c_str(), wanted);
}

bool MakeDirectory(const std::string& path)
{
    // A name that already exists counts as success; a missing parent folder is a failure.
    return ::CreateDirectoryW(WidePath(path).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

std::uint32_t AnsiCodePage() { return ::GetACP(); }

bool IsValidCodePage(std::uint32_t codePage) { return ::IsValidCodePage(codePage); }

std::string ToMultiByte(std::uint32_t codePage, const char16_t* text, std::size_t length)
{
    if (!text || length == 0) return {};
    // wchar_t has 16 bits on Windows, so the same units and the same count serve for both types.
    const auto* wide = reinterpret_cast<const wchar_t*>(text);
    const int count = static_cast<int>(length);
    // UTF-8 and UTF-7 take no default character.
    const bool unicode = codePage == CP_UTF8 || codePage == CP_UTF7;
    // The call fails if a default character is passed for these two code pages, hence the null.
    const char* question = unicode ? nullptr : "?";
    const int n = ::WideCharToMultiByte(codePage, 0, wide, count, nullptr, 0, question, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(codePage, 0, wide, count, out.data(), n, question, nullptr);
    return out;
}

std::u16string FromMultiByte(std::uint32_t codePage, const char* bytes, std::size_t length)
{
    if (!bytes || length == 0) return {};
    const int count = static_cast<int>(length);
    const int n = ::MultiByteToWideChar(codePage, 0, bytes, count, nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    ::MultiByteToWideChar(codePage, 0, bytes, count, reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
}

Handle LoadModule(const std::string& path) { return ::LoadLibraryW(WidePath(path).c_str()); }

void* FindExport(Handle module, const char* name)
{
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

void ReleaseModule(Handle module)
{
    if (module) ::FreeLibrary(static_cast<HMODULE>(module));
}

std::string ModulePathOf(const void* address)
{
    HMODULE module = nullptr;
    // The flags make the second argument an address inside the module, not a name, and leave the
    // reference count alone, so the handle must not be freed here.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &module))
        return {};
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A result equal to the buffer size means the path was cut off. The first 260 units hold
        // up to 259 characters and the terminator; a longer path is tried again with 520, and so
        // on.
        if (n < path.size()) return Utf8Path(path.data());
        path.resize(path.size() * 2);
    }
}

}  // namespace orvi::platform::win32
