// The Win32 calls of the Windows form behind plain C++ types. The system's headers declare
// their own GUID, HRESULT and integer widths, so they stay inside Win32Api_win32.cpp and the
// code that uses the component's declarations calls these instead.
#pragma once
#ifdef _WIN32
#include <cstdint>
#include <string>
#include <string_view>

namespace orvi::platform::win32 {

using Handle = void*;  // null when a call failed

// Paths are UTF-8.
std::wstring WidePath(std::string_view utf8);
std::string Utf8Path(const wchar_t* wide);

// Files; share is a mask of 1 (others may read) and 2 (others may write).
Handle OpenFile(const std::string& path, bool write, bool create, unsigned share);
// Creates a new empty file and opens it for reading and writing, shared as OpenFile shares;
// null when it cannot be made, with `exists` set when that is because the path is taken.
Handle CreateNewFile(const std::string& path, unsigned share, bool& exists);
// False when the system reports a failure (a write that could not be completed).
bool CloseFile(Handle file);
bool ReadFile(Handle file, void* buffer, std::uint32_t count, std::uint32_t& got);
bool ReadFileAt(Handle file, std::uint64_t offset, void* buffer, std::uint32_t count, std::uint32_t& got);
bool WriteFile(Handle file, const void* buffer, std::uint32_t count, std::uint32_t& put);
// origin: 0 begin, 1 current, 2 end. The new position, -1 on an error.
std::int64_t SetFilePointer(Handle file, std::int64_t offset, int origin);
std::int64_t FileSize(Handle file);
bool SetEndOfFile(Handle file);
bool FlushFile(Handle file);
// Locks the whole file for this process until CloseFile.
bool LockWholeFile(Handle file);

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
std::int64_t PathFileSize(const std::string& path);
bool DeletePath(const std::string& path);
bool MovePathReplacing(const std::string& from, const std::string& to);
bool IsReadOnlyPath(const std::string& path);
bool SetReadOnly(const std::string& path, bool readOnly);
bool MakeDirectory(const std::string& path);
std::uint32_t CurrentProcessId();

// Code pages.
std::uint32_t AnsiCodePage();
bool IsValidCodePage(std::uint32_t codePage);
// Units that cannot be converted become '?'.
std::string ToMultiByte(std::uint32_t codePage, const char16_t* text, std::size_t length);
std::u16string FromMultiByte(std::uint32_t codePage, const char* bytes, std::size_t length);

// Modules.
Handle LoadModule(const std::string& path);
void* FindExport(Handle module, const char* name);
void ReleaseModule(Handle module);
// The full path of the module that holds this address; empty when unknown.
std::string ModulePathOf(const void* address);

}  // namespace orvi::platform::win32
#endif
