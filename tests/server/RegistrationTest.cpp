/*
 * Drives the server's registration entry points and compares the registry store with a table of
 * expected keys and values. Each test creates a RegistryScope before it touches the registry, and
 * the scope must stay alive while the test reads entries back. The table from expectedEntries() is
 * used in both directions: after registration its rows must be present, after unregistration its
 * keys must be gone. The last test goes one step further and obtains objects through what was
 * registered.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"
#include "com/InprocServer.h"
#include "com/RegistryScope.h"
#include "com/RegistryStore.h"

namespace {

using orvi::com::ComPtr;
using orvi::test::RegistryScope;

constexpr char16_t kAudioFile4[] = u"CLSID\\{A3C38F87-1238-4FAE-884E-CBB89A7820A8}";
constexpr char16_t kTagEditor[] = u"CLSID\\{B69CAE1A-4B8B-4472-A6C2-D83994D2993A}";
constexpr char16_t kAppId[] = u"{4C92962F-E579-4599-B4B5-7740AC8790BD}";

// Yields nullopt for a value that is not there, which differs from a value holding an empty
// string.
std::optional<std::u16string> valueOf(const std::u16string& key, const char16_t* name = u"")
{
    return orvi::com::registry().value(key, name);
}

bool exists(const std::u16string& key) { return orvi::com::registry().keyExists(key); }

// Asks the dynamic loader which file holds DllGetClassObject, so the expected module path follows
// the library actually loaded, wherever the build put it. Each byte becomes one char16_t, so the
// text is a proper UTF-16 path for ASCII names.
std::u16string libraryPath()
{
    Dl_info info{};
    EXPECT_TRUE(::dladdr(reinterpret_cast<void*>(&DllGetClassObject), &info));
    std::string path = info.dli_fname;
    return std::u16string(path.begin(), path.end());
}

struct Entry {
    std::u16string key;
    const char16_t* name;  // empty: the default value
    std::optional<std::u16string> value;
};

// A row with nullopt demands a key that exists without a default value. The AppID and the type
// library share one GUID, so `app` stands in both places.
std::vector<Entry> expectedEntries()
{
    std::u16string a = kAudioFile4, t = kTagEditor, app = kAppId;
    std::u16string module = libraryPath();
    return {
        {u"OrviAudioFile4.AudioFile4.1", u"", u"CAudioFile4 Object"},
        {u"OrviAudioFile4.AudioFile4.1\\CLSID", u"", u"{A3C38F87-1238-4FAE-884E-CBB89A7820A8}"},
        {u"OrviAudioFile4.AudioFile4", u"", u"CAudioFile4 Object"},
        {u"OrviAudioFile4.AudioFile4\\CLSID", u"", u"{A3C38F87-1238-4FAE-884E-CBB89A7820A8}"},
        {u"OrviAudioFile4.AudioFile4\\CurVer", u"", u"OrviAudioFile4.AudioFile4.1"},
        {a, u"", u"CAudioFile4 Object"},
        {a, u"AppID", app},
        {a + u"\\ProgID", u"", u"OrviAudioFile4.AudioFile4.1"},
        {a + u"\\VersionIndependentProgID", u"", u"OrviAudioFile4.AudioFile4"},
        {a + u"\\Programmable", u"", std::nullopt},
        {a + u"\\InprocServer32", u"", module},
        {a + u"\\InprocServer32", u"ThreadingModel", u"apartment"},
        {a + u"\\TypeLib", u"", app},
        {u"OrviAudioFile4.AudioFile4TagEditor.1", u"", u"CAudioFile4TagEditor Object"},
        {u"OrviAudioFile4.AudioFile4TagEditor.1\\CLSID", u"", u"{B69CAE1A-4B8B-4472-A6C2-D83994D2993A}"},
        {u"OrviAudioFile4.AudioFile4TagEditor", u"", u"CAudioFile4TagEditor Object"},
        {u"OrviAudioFile4.AudioFile4TagEditor\\CLSID", u"", u"{B69CAE1A-4B8B-4472-A6C2-D83994D2993A}"},
        {u"OrviAudioFile4.AudioFile4TagEditor\\CurVer", u"", u"OrviAudioFile4.AudioFile4TagEditor.1"},
        {t, u"", u"CAudioFile4TagEditor Object"},
        {t, u"AppID", app},
        {t + u"\\ProgID", u"", u"OrviAudioFile4.AudioFile4TagEditor.1"},
        {t + u"\\VersionIndependentProgID", u"", u"OrviAudioFile4.AudioFile4TagEditor"},
        {t + u"\\Programmable", u"", std::nullopt},
        {t + u"\\InprocServer32", u"", module},
        {t + u"\\InprocServer32", u"ThreadingModel", u"apartment"},
        {t + u"\\TypeLib", u"", app},
        {u"AppID\\" + app, u"", u"OrviAudioFile4"},
        {u"AppID\\OrviAudioFile4.DLL", u"", std::nullopt},
        {u"AppID\\OrviAudioFile4.DLL", u"AppID", app},
        {u"TypeLib\\" + app + u"\\1.0", u"", u"OrviAudioFile4 1.0 Type Library"},
        {u"TypeLib\\" + app + u"\\1.0\\0\\win32", u"", module},
    };
}

// Keeps the low byte of each unit. This exactly undoes the widening in libraryPath(), so the
// result can be used as a file name again.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(Registration, WritesTheClassAppIdAndTypeLibraryEntries)
{
    RegistryScope scope;
    // A known locale set beforehand shows whether registration gives the thread back the locale it
    // had; the user default is put back after the check.
    SetThreadLocale(0x0409);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x0409u);
    SetThreadLocale(LOCALE_USER_DEFAULT);
    EXPECT_TRUE(std::filesystem::exists(narrow(libraryPath())));
    for (const Entry& e : expectedEntries()) {
        EXPECT_TRUE(exists(e.key)) << narrow(e.key);
        EXPECT_EQ(valueOf(e.key, e.name), e.value) << narrow(e.key) << " " << narrow(e.name);
    }
    ASSERT_EQ(DllRegisterServer(), S_OK);  // again: the same entries, nothing doubled
    orvi::com::RegistryKey root;
    orvi::com::registry().load(root);
    // Of this key's two values in the table only AppID has a name. A second registration that
    // appended instead of overwriting would raise the count above 1.
    EXPECT_EQ(root.find(kAudioFile4)->values.size(), 1u);
}

TEST(Registration, ReplacesAStaleClassKey)
{
    RegistryScope scope;
    // LocalServer32 is not among the entries that registration writes. Overwriting the known
    // values would leave it in place, so it disappears only if the old class key is removed with
    // its subkeys.
    std::u16string stale = std::u16string(kAudioFile4) + u"\\LocalServer32";
    RegSetValue(stale.c_str(), nullptr, u"/old/server");
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_FALSE(exists(stale));
}

TEST(Registration, UnregisterRemovesEntriesButNotTheRoots)
{
    RegistryScope scope;
    // An unrelated class and app under the same parents, to show that unregistering takes out the
    // server's own keys and not its neighbours.
    const char16_t* other = u"CLSID\\{1E0C7D11-51A4-4B7E-9F10-330A6C2D7199}";
    RegSetValue(other, nullptr, u"another class");
    RegSetValue(u"AppID\\{1E0C7D11-51A4-4B7E-9F10-330A6C2D7199}", nullptr, u"another app");
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    for (const Entry& e : expectedEntries()) EXPECT_FALSE(exists(e.key)) << narrow(e.key);
    // The table names only the 1.0 key and what lies below it; the GUID key above must go as well.
    EXPECT_FALSE(exists(u"TypeLib\\" + std::u16string(kAppId)));
    EXPECT_TRUE(exists(u"CLSID"));
    EXPECT_TRUE(exists(u"AppID"));
    EXPECT_EQ(valueOf(other), u"another class");
    EXPECT_TRUE(exists(u"AppID\\{1E0C7D11-51A4-4B7E-9F10-330A6C2D7199}"));

    EXPECT_EQ(DllUnregisterServer(), S_OK);  // nothing left to remove
}

TEST(Registration, FailsWhenTheStoreCannotBeWritten)
{
    RegistryScope scope;
    // A regular file stands where the store's path needs a folder, so the store cannot be created
    // there, whatever rights the user has.
    orvi::test::writeFile(scope.dir().file("file"), {'x'});
    ::setenv("ORVI_REGISTRY", scope.dir().file("file/registry").c_str(), 1);
    SetThreadLocale(0x0409);
    EXPECT_EQ(DllRegisterServer(), REGDB_E_WRITEREGDB);
    // The locale has to be restored on the failure path too.
    EXPECT_EQ(GetThreadLocale(), 0x0409u);
    SetThreadLocale(LOCALE_USER_DEFAULT);
}

TEST(Registration, RegisteredLibraryServesThroughTheRegistry)
{
    RegistryScope scope;
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(orvi::com::InprocServerClassObject(CLSID_AudioFile4TagEditor, IID_IClassFactory, factory.putVoid()), S_OK);
    ComPtr<IAudioFile4TagEditor> editor;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAudioFile4TagEditor, editor.putVoid()), S_OK);

    // A class that only the registry knows, served by this library: it answers for its two classes only.
    const CLSID foreign = {0x1E0C7D11, 0x51A4, 0x4B7E, {0x9F, 0x10, 0x33, 0x0A, 0x6C, 0x2D, 0x71, 0x98}};
    // This text must spell the same GUID as `foreign`, or the lookup would find nothing and fail
    // for another reason.
    std::u16string key = u"CLSID\\{1E0C7D11-51A4-4B7E-9F10-330A6C2D7198}\\InprocServer32";
    // With the path pointing at this library the class is found in the registry, so the refusal
    // comes from the library itself. An unregistered class would give REGDB_E_CLASSNOTREG instead.
    RegSetValue(key.c_str(), nullptr, libraryPath().c_str());
    ComPtr<IUnknown> obj;
    EXPECT_EQ(CoCreateInstance(foreign, nullptr, CLSCTX_ALL, IID_IUnknown, obj.putVoid()), CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace
