// DllRegisterServer / DllUnregisterServer on Windows: the classes and the AppID in the system
// registry, and the type library of resource TYPELIB 1.
#include <string>

#include <orvi/AudioFile4.h>

#include "com/Text.h"
#include "com/TypeLibrary.h"
#include "platform/Registry.h"
#include "server/DllEntry.h"
#include "server/ServerClasses.h"

namespace orvi::server {
namespace {

using namespace platform::win32;

constexpr wchar_t kAppName[] = L"OrviAudioFile4";
constexpr wchar_t kAppIdDllKey[] = L"AppID\\OrviAudioFile4.DLL";
constexpr wchar_t kThreadingModel[] = L"apartment";

std::wstring wide(const char16_t* text) { return com::ole(text); }
std::wstring appIdKey() { return L"AppID\\" + GuidText(APPID_OrviAudioFile4); }
std::wstring classKey(const ServerClass& cls) { return L"CLSID\\" + GuidText(cls.clsid); }

// Stops at the first failing step and keeps its result.
class Steps {
public:
    // The argument is evaluated before the call, so a step written after a failure would still run
    // and only its result be dropped. Callers therefore test result() before a step that depends
    // on the earlier ones, as writeAppId does.
    Steps& operator()(HRESULT hr)
    {
        if (SUCCEEDED(result_)) result_ = hr;
        return *this;
    }
    HRESULT result() const { return result_; }

private:
    HRESULT result_ = S_OK;
};

HRESULT writeAppId()
{
    const std::wstring appId = GuidText(APPID_OrviAudioFile4);
    Steps steps;
    steps(SetClassesValue(appIdKey(), nullptr, kAppName));
    if (SUCCEEDED(steps.result())) steps(SetClassesValue(kAppIdDllKey, L"AppID", appId));
    return steps.result();
}

HRESULT writeClass(const ServerClass& cls, const std::wstring& module)
{
    const std::wstring clsid = GuidText(cls.clsid);
    const std::wstring progId = wide(cls.progId);
    const std::wstring viProgId = wide(cls.versionIndependentProgId);
    const std::wstring friendly = wide(cls.friendlyName);
    const std::wstring key = classKey(cls);
    // The class key is replaced whole, so nothing of an older registration stays under it.
    HRESULT hr = DeleteClassesTree(key);
    // Rows are written from top to bottom, and a null name means the key's default value. A path
    // may appear twice to get two values, as InprocServer32 does for the module's path and its
    // threading model.
    const std::pair<std::wstring, std::pair<const wchar_t*, std::wstring>> values[] = {
        {progId, {nullptr, friendly}},
        {progId + L"\\CLSID", {nullptr, clsid}},
        {viProgId, {nullptr, friendly}},
        {viProgId + L"\\CLSID", {nullptr, clsid}},
        {viProgId + L"\\CurVer", {nullptr, progId}},
        {key, {nullptr, friendly}},
        {key, {L"AppID", GuidText(APPID_OrviAudioFile4)}},
        {key + L"\\ProgID", {nullptr, progId}},
        {key + L"\\VersionIndependentProgID", {nullptr, viProgId}},
        {key + L"\\InprocServer32", {nullptr, module}},
        {key + L"\\InprocServer32", {L"ThreadingModel", kThreadingModel}},
        {key + L"\\TypeLib", {nullptr, GuidText(LIBID_OrviAudioFile4)}},
    };
    for (const auto& [path, value] : values) {
        // Tested before each write, so the first failure, that of the delete above included, is
        // returned and no later row is written. The last row's result is tested after the loop.
        if (FAILED(hr)) return hr;
        hr = SetClassesValue(path, value.first, value.second);
    }
    if (FAILED(hr)) return hr;
    // Programmable is a key without a value, so it cannot be a row of the table.
    return CreateClassesKey(key + L"\\Programmable");
}

HRESULT removeClass(const ServerClass& cls)
{
    // The class key goes first; a failure leaves the names that follow it in place and is
    // returned.
    HRESULT hr = DeleteClassesTree(classKey(cls));
    if (SUCCEEDED(hr)) hr = DeleteClassesTree(wide(cls.progId));
    if (SUCCEEDED(hr)) hr = DeleteClassesTree(wide(cls.versionIndependentProgId));
    return hr;
}

HRESULT removeAppId()
{
    HRESULT hr = DeleteClassesTree(appIdKey());
    return SUCCEEDED(hr) ? DeleteClassesTree(kAppIdDllKey) : hr;
}

}  // namespace

HRESULT RegisterServerModule()
{
    // In the DLL this is the DLL's own path; with the server linked into a program it is the
    // program's.
    const std::wstring module = ModuleFileName(ModuleHandle());
    if (module.empty()) return E_UNEXPECTED;
    HRESULT hr = writeAppId();
    for (int i = 0; i < kServerClassCount && SUCCEEDED(hr); ++i) hr = writeClass(serverClasses()[i], module);
    // The type library is registered last, and only when the AppID and both classes were written.
    return SUCCEEDED(hr) ? com::RegisterModuleTypeLib(module) : hr;
}

HRESULT UnregisterServerModule()
{
    // Removal needs the path too, for the type library. It is tested first, so without a path
    // nothing is removed.
    const std::wstring module = ModuleFileName(ModuleHandle());
    if (module.empty()) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    for (int i = 0; i < kServerClassCount && SUCCEEDED(hr); ++i) hr = removeClass(serverClasses()[i]);
    if (SUCCEEDED(hr)) hr = com::UnregisterModuleTypeLib(module);
    // The AppID goes last, so after an earlier failure the classes still registered find the AppID
    // they name.
    return SUCCEEDED(hr) ? removeAppId() : hr;
}

}  // namespace orvi::server

STDAPI DllRegisterServer()
{
    // Destroyed only after RegisterServerModule has returned, so it covers every registry write.
    orvi::platform::win32::SystemLocaleScope locale;
    return orvi::server::RegisterServerModule();
}

STDAPI DllUnregisterServer()
{
    orvi::platform::win32::SystemLocaleScope locale;
    return orvi::server::UnregisterServerModule();
}
