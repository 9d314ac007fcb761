// The system registry under HKEY_CLASSES_ROOT.
#include "platform/Registry.h"

#include <vector>

namespace orvi::platform::win32 {
namespace {

HRESULT fromError(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

}  // namespace

HRESULT SetClassesValue(const std::wstring& key, const wchar_t* name, const std::wstring& value)
{
    HKEY opened = nullptr;
    LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                 nullptr, &opened, nullptr);
    if (error != ERROR_SUCCESS) return fromError(error);
    // The size is in bytes and includes the terminating null: "ab" takes 3 * 2 = 6.
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    error = RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
    RegCloseKey(opened);
    return fromError(error);
}

HRESULT CreateClassesKey(const std::wstring& key)
{
    HKEY opened = nullptr;
    LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                                 nullptr, &opened, nullptr);
    if (error == ERROR_SUCCESS) RegCloseKey(opened);
    return fromError(error);
}

HRESULT DeleteClassesTree(const std::wstring& key)
{
    LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    if (error == ERROR_SUCCESS) error = RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    // Either call may find nothing left to delete, the second one because the first removed the
    // key itself; both cases count as success.
    if (error == ERROR_FILE_NOT_FOUND) return S_OK;
    return fromError(error);
}

bool ReadClassesValue(const std::wstring& key, const wchar_t* name, std::wstring& value)
{
    DWORD bytes = 0;
    // The first call has no buffer and only reports the size in bytes. A value that grows before
    // the second call no longer fits and gives false.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return false;
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
        return false;
    // RegGetValueW ends the text with a null, so the copy stops there and leaves the spare
    // elements out.
    value.assign(text.data());
    return true;
}

// A key that cannot be opened or queried gives the same false as one without subkeys.
bool ClassesKeyHasSubkeys(const std::wstring& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    DWORD subkeys = 0;
    const bool ok = RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(opened);
    return ok && subkeys > 0;
}

std::wstring ModuleFileName(HMODULE module)
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        // A path that fills the buffer has been cut short, so it is fetched again with twice the
        // room, 260 then 520 characters. A result of 0 is a failure and gives an empty string.
        const DWORD got = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0) return {};
        if (got < path.size()) return std::wstring(path.data(), got);
        path.resize(path.size() * 2);
    }
}

std::wstring GuidText(REFGUID guid)
{
    wchar_t text[40] = {};
    // The braced form is 38 characters plus the null, which fits in 40.
    StringFromGUID2(guid, text, 40);
    return text;
}

}  // namespace orvi::platform::win32
