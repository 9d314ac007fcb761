// The system registry under HKEY_CLASSES_ROOT, for the Windows servers' registration.
#pragma once
#ifdef _WIN32
#include <string>
#include <string_view>

#include <orvi/Types.h>

namespace orvi::platform::win32 {

// Creates the key (and those above it) and sets its default value (name null) or a named value.
HRESULT SetClassesValue(const std::wstring& key, const wchar_t* name, const std::wstring& value);
HRESULT CreateClassesKey(const std::wstring& key);
// Removes the key with everything under it; S_OK when it was absent.
HRESULT DeleteClassesTree(const std::wstring& key);
// The value, or nothing when the key or the value is absent.
bool ReadClassesValue(const std::wstring& key, const wchar_t* name, std::wstring& value);
bool ClassesKeyHasSubkeys(const std::wstring& key);

// The full path of a loaded module.
std::wstring ModuleFileName(HMODULE module);
std::wstring GuidText(REFGUID guid);

// Sets the thread's locale to the system default and restores it on every way out.
class SystemLocaleScope {
public:
    SystemLocaleScope() : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~SystemLocaleScope() { SetThreadLocale(saved_); }
    SystemLocaleScope(const SystemLocaleScope&) = delete;
    SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

private:
    LCID saved_;
};

}  // namespace orvi::platform::win32
#endif
