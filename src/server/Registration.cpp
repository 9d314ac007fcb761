// DllRegisterServer / DllUnregisterServer: the classes, the AppID and the type library
// in the registry store.
#include <string>

#include <orvi/AudioFile4.h>

#include "com/Guid.h"
#include "com/RegistryStore.h"
#include "com/Text.h"
#include "platform/BinaryPath.h"
#include "server/ServerClasses.h"

namespace orvi::server {
namespace {

using com::RegistryKey;

constexpr char16_t kAppName[] = u"OrviAudioFile4";
constexpr char16_t kAppIdDllKey[] = u"AppID\\OrviAudioFile4.DLL";
constexpr char16_t kTypeLibHelp[] = u"OrviAudioFile4 1.0 Type Library";
constexpr char16_t kTypeLibVersion[] = u"1.0";
// In COM's apartment model an object is called on the thread of the single-threaded apartment it
// lives in.
constexpr char16_t kThreadingModel[] = u"apartment";

std::u16string appIdKey() { return u"AppID\\" + com::guidToString(APPID_OrviAudioFile4); }
std::u16string typeLibKey() { return u"TypeLib\\" + com::guidToString(LIBID_OrviAudioFile4); }
std::u16string classKey(const ServerClass& cls) { return u"CLSID\\" + com::guidToString(cls.clsid); }

// The absolute path under which this library was loaded.
std::u16string modulePath()
{
    // The function serves only as an address inside this library, from which the path of the
    // binary holding it is looked up.
    return com::fromUtf8(platform::BinaryPathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
}

std::u16string directoryOf(const std::u16string& path)
{
    // "/usr/lib/a.so" gives "/usr/lib", without the last slash; a bare file name gives an empty
    // string.
    auto slash = path.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// Restores the thread's locale on every way out.
class SystemLocaleScope {
public:
    SystemLocaleScope() : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~SystemLocaleScope() { SetThreadLocale(saved_); }
    // A copy would set the saved locale a second time when it is destroyed.
    SystemLocaleScope(const SystemLocaleScope&) = delete;
    SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

private:
    LCID saved_;
};

// Writes two keys that lead to each other: the one named by the GUID holds the application's name,
// the one named after the module holds the GUID.
HRESULT writeAppId(RegistryKey& root)
{
    std::u16string appId = com::guidToString(APPID_OrviAudioFile4);
    root.create(appIdKey()).setValue(u"", kAppName);
    root.create(kAppIdDllKey).setValue(u"AppID", appId);
    return S_OK;
}

HRESULT writeClass(RegistryKey& root, const ServerClass& cls, const std::u16string& module)
{
    std::u16string clsid = com::guidToString(cls.clsid);
    std::u16string progId = cls.progId;
    std::u16string viProgId = cls.versionIndependentProgId;

    // Both ProgIDs lead to the CLSID. The version-independent one also names the current version:
    // OrviAudioFile4.AudioFile4 has CurVer OrviAudioFile4.AudioFile4.1.
    root.create(progId).setValue(u"", cls.friendlyName);
    root.create(progId + u"\\CLSID").setValue(u"", clsid);
    root.create(viProgId).setValue(u"", cls.friendlyName);
    root.create(viProgId + u"\\CLSID").setValue(u"", clsid);
    root.create(viProgId + u"\\CurVer").setValue(u"", progId);

    // The class key is replaced whole, so nothing of an older registration stays under it.
    std::u16string key = classKey(cls);
    // Has to come before create, as the reference taken there is used for all the values and
    // subkeys that follow.
    root.remove(key);
    RegistryKey& classRoot = root.create(key);
    classRoot.setValue(u"", cls.friendlyName);
    classRoot.setValue(u"AppID", com::guidToString(APPID_OrviAudioFile4));
    classRoot.create(u"ProgID").setValue(u"", progId);
    classRoot.create(u"VersionIndependentProgID").setValue(u"", viProgId);
    classRoot.create(u"Programmable");
    RegistryKey& server = classRoot.create(u"InprocServer32");
    server.setValue(u"", module);
    server.setValue(u"ThreadingModel", kThreadingModel);
    classRoot.create(u"TypeLib").setValue(u"", com::guidToString(LIBID_OrviAudioFile4));
    return S_OK;
}

HRESULT writeTypeLib(RegistryKey& root, const std::u16string& module)
{
    // Everything is written under the version's subkey, so other versions of the same library ID
    // can stand beside it; removeTypeLib relies on this.
    RegistryKey& version = root.create(typeLibKey() + u"\\" + kTypeLibVersion);
    version.setValue(u"", kTypeLibHelp);
    version.create(u"FLAGS").setValue(u"", u"0");
    version.create(u"HELPDIR").setValue(u"", directoryOf(module));
    version.create(u"0\\win32").setValue(u"", module);
    return S_OK;
}

HRESULT removeClass(RegistryKey& root, const ServerClass& cls)
{
    root.remove(classKey(cls));
    root.remove(cls.progId);
    root.remove(cls.versionIndependentProgId);
    return S_OK;
}

HRESULT removeTypeLib(RegistryKey& root)
{
    root.remove(typeLibKey() + u"\\" + kTypeLibVersion);
    // The library's own key goes only when no version is left under it. With 1.0 and 2.0 present,
    // removing 1.0 leaves the key and 2.0 in place.
    if (RegistryKey* lib = root.find(typeLibKey()); lib && lib->subkeys.empty()) root.remove(typeLibKey());
    return S_OK;
}

HRESULT removeAppId(RegistryKey& root)
{
    root.remove(appIdKey());
    root.remove(kAppIdDllKey);
    return S_OK;
}

HRESULT registerServer()
{
    std::u16string module = modulePath();
    // Tested before the first update, so the store is untouched when the library's path cannot be
    // found.
    if (module.empty()) return E_UNEXPECTED;
    com::RegistryStore& store = com::registry();
    HRESULT hr = store.update(writeAppId);
    if (FAILED(hr)) return hr;
    for (int i = 0; i < kServerClassCount; ++i) {
        // The lambda refers to i and module in this frame, so update has to run it before it
        // returns. A failed update ends the registration, and the later ones are not started.
        hr = store.update([&](RegistryKey& root) { return writeClass(root, serverClasses()[i], module); });
        if (FAILED(hr)) return hr;
    }
    return store.update([&](RegistryKey& root) { return writeTypeLib(root, module); });
}

HRESULT unregisterServer()
{
    com::RegistryStore& store = com::registry();
    // The classes and the type library go in one update. removeClass has no failure to report, so
    // its result is not looked at.
    HRESULT hr = store.update([](RegistryKey& root) {
        for (int i = 0; i < kServerClassCount; ++i) removeClass(root, serverClasses()[i]);
        return removeTypeLib(root);
    });
    if (FAILED(hr)) return hr;
    // The AppID goes last and only after the first update succeeded, so classes that could not be
    // removed still find the AppID they name.
    return store.update(removeAppId);
}

}  // namespace
}  // namespace orvi::server

extern "C" HRESULT DllRegisterServer()
{
    // A named object, so it lives until registerServer has returned and the whole registration
    // runs under the system locale.
    orvi::server::SystemLocaleScope locale;
    return orvi::server::registerServer();
}

extern "C" HRESULT DllUnregisterServer()
{
    orvi::server::SystemLocaleScope locale;
    return orvi::server::unregisterServer();
}
