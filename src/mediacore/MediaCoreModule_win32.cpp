// OrviMediaCore.dll: DllMain, the class factories of the media objects and their registration
// with the library's type library (resource TYPELIB 1).
// Its classes register themselves in the library's class table when it is loaded.
#include <orvi/AudioFile4.h>

#include "com/ClassRegistry.h"
#include "com/Text.h"
#include "com/TypeLibrary.h"
#include "platform/Registry.h"

namespace {

using namespace orvi::platform::win32;

// Decides what this library serves: a class in the class table but not in this list is refused by
// DllGetClassObject and passed over by registration.
const CLSID* const kMediaCoreClasses[] = {
    &CLSID_MediaAudioFormat, &CLSID_MediaMpeg3Format,    &CLSID_MediaAacFormat, &CLSID_MediaOggVorbisFormat,
    &CLSID_MediaAudioBuffer, &CLSID_MediaAudioConverter, &CLSID_ExtraData,
};
// Tells COM to create and call the objects in a single-threaded apartment; calls from other
// apartments are marshalled.
constexpr wchar_t kThreadingModel[] = L"apartment";

// Set at process attach and read by the two registration functions to find this library's own
// path. A null handle would name the host's executable instead.
HMODULE g_module = nullptr;

bool servedHere(REFCLSID clsid)
{
    for (const CLSID* served : kMediaCoreClasses)
        if (*served == clsid) return true;
    return false;
}

std::wstring classKey(REFCLSID clsid) { return L"CLSID\\" + GuidText(clsid); }

// Writes the links COM follows both ways: from either ProgID to the class ID, and from the class
// ID to its ProgIDs and the module path. A null value name stands for the key's default value.
HRESULT writeClass(const orvi::com::BuiltinClass& cls, const std::wstring& module)
{
    const std::wstring clsid = GuidText(cls.clsid);
    const std::wstring progId = orvi::com::ole(cls.progId);
    const std::wstring viProgId = orvi::com::ole(cls.versionIndependentProgId);
    const std::wstring key = classKey(cls.clsid);
    // Clears the class key first so that no subkeys of an earlier registration remain beside the
    // new values.
    HRESULT hr = DeleteClassesTree(key);
    const std::pair<std::wstring, std::pair<const wchar_t*, std::wstring>> values[] = {
        {progId, {nullptr, progId}},
        {progId + L"\\CLSID", {nullptr, clsid}},
        {viProgId, {nullptr, progId}},
        {viProgId + L"\\CLSID", {nullptr, clsid}},
        {viProgId + L"\\CurVer", {nullptr, progId}},
        {key, {nullptr, progId}},
        {key + L"\\ProgID", {nullptr, progId}},
        {key + L"\\VersionIndependentProgID", {nullptr, viProgId}},
        {key + L"\\InprocServer32", {nullptr, module}},
        {key + L"\\InprocServer32", {L"ThreadingModel", kThreadingModel}},
    };
    for (const auto& [path, value] : values) {
        // Tested before each write, so a failed delete or an earlier failed write ends the loop;
        // the last write's result is returned below.
        if (FAILED(hr)) return hr;
        hr = SetClassesValue(path, value.first, value.second);
    }
    return hr;
}

HRESULT removeClass(const orvi::com::BuiltinClass& cls)
{
    HRESULT hr = DeleteClassesTree(classKey(cls.clsid));
    if (SUCCEEDED(hr)) hr = DeleteClassesTree(orvi::com::ole(cls.progId));
    if (SUCCEEDED(hr)) hr = DeleteClassesTree(orvi::com::ole(cls.versionIndependentProgId));
    return hr;
}

// Each served class with its ProgIDs, in the table's order; stops at the first failure.
template <class Step>
HRESULT forEachServedClass(Step step)
{
    // Stays S_OK when no class qualifies, so an empty pass counts as success.
    HRESULT hr = S_OK;
    for (const orvi::com::BuiltinClass& cls : orvi::com::BuiltinClasses()) {
        // Both steps use the two ProgIDs as key names, so a class without either of them is
        // skipped.
        if (!servedHere(cls.clsid) || !cls.progId || !cls.versionIndependentProgId) continue;
        hr = step(cls);
        if (FAILED(hr)) break;
    }
    return hr;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        // DllMain does nothing for thread attach and detach, so those notifications are switched
        // off.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Checked before the class table is asked, because the table may hold classes that this
    // library does not serve.
    if (!servedHere(clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    return orvi::com::BuiltinClassObject(clsid, riid, ppv, CLASS_E_CLASSNOTAVAILABLE);
}

// The media objects keep no count of themselves, so the library stays loaded once it is.
STDAPI DllCanUnloadNow() { return S_FALSE; }

STDAPI DllRegisterServer()
{
    SystemLocaleScope locale;
    const std::wstring module = ModuleFileName(g_module);
    // Without a path there is nothing to write under InprocServer32, so this fails before the
    // registry is touched.
    if (module.empty()) return E_UNEXPECTED;
    const HRESULT hr = forEachServedClass([&](const orvi::com::BuiltinClass& cls) { return writeClass(cls, module); });
    // The type library is registered last, and only when every class was written.
    return SUCCEEDED(hr) ? orvi::com::RegisterModuleTypeLib(module) : hr;
}

STDAPI DllUnregisterServer()
{
    SystemLocaleScope locale;
    const std::wstring module = ModuleFileName(g_module);
    if (module.empty()) return E_UNEXPECTED;
    const HRESULT hr = forEachServedClass(removeClass);
    // The type library goes only after all class keys were removed; otherwise the first failure is
    // returned.
    return SUCCEEDED(hr) ? orvi::com::UnregisterModuleTypeLib(module) : hr;
}
