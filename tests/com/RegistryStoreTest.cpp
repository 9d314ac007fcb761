/*
 * Checks the file-backed registry: its key and value functions, the text format, how the file is
 * replaced and located, and how class lookup uses it. Most tests start with a RegistryScope, which
 * points the store at a file in a temporary directory, so each of them begins empty. The get
 * helper folds the result code and the value into one string, which lets a test compare either in
 * a single line.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <orvi/AudioFile4.h>

#include "com/ClassRegistry.h"
#include "com/InprocServer.h"
#include "com/RegistryStore.h"
#include "com/RegistryScope.h"

namespace {

using orvi::test::RegistryScope;

// A failure comes back as a marker in angle brackets, "<missing>" for an absent key or value and
// "<error>" for anything else. A null name asks for the key's default value.
std::u16string get(const char16_t* key, const char16_t* name)
{
    BSTR value = nullptr;
    HRESULT hr = RegGetValue(key, name, &value);
    if (hr != S_OK) return u"<" + std::u16string(hr == REGDB_E_KEYMISSING ? u"missing" : u"error") + u">";
    std::u16string out(value, SysStringLen(value));
    SysFreeString(value);
    return out;
}

TEST(RegistryStore, ValuesSurviveTheFile)
{
    RegistryScope scope;
    EXPECT_EQ(get(u"Nothing", nullptr), u"<missing>");  // no file yet: an empty store
    ASSERT_EQ(RegSetValue(u"OrviTest.Thing\\CLSID", nullptr, u"{1E0C7D11-51A4-4B7E-9F10-330A6C2D7101}"), S_OK);
    ASSERT_EQ(RegSetValue(u"CLSID\\{X}\\InprocServer32", u"ThreadingModel", u"apartment"), S_OK);
    // An empty name means the default value as well: it is read back below with a null name.
    ASSERT_EQ(RegSetValue(u"CLSID\\{X}\\InprocServer32", u"", u"/lib/x.so"), S_OK);
    EXPECT_TRUE(std::filesystem::exists(scope.path()));

    EXPECT_EQ(get(u"OrviTest.Thing\\CLSID", nullptr), u"{1E0C7D11-51A4-4B7E-9F10-330A6C2D7101}");
    // Key and value names match without regard to case.
    EXPECT_EQ(get(u"clsid\\{x}\\inprocserver32", u"threadingmodel"), u"apartment");
    // The root's name may be given in front of the path and leads to the same key.
    EXPECT_EQ(get(u"HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32", nullptr), u"/lib/x.so");
    EXPECT_EQ(get(u"CLSID\\{X}", nullptr), u"<missing>");  // key exists, no default value
    EXPECT_EQ(RegKeyExists(u"CLSID\\{X}"), S_OK);
    // S_FALSE is a success code, so callers must compare with S_OK and not use SUCCEEDED.
    EXPECT_EQ(RegKeyExists(u"CLSID\\{Y}"), S_FALSE);

    ASSERT_EQ(RegSetValue(u"CLSID\\{X}\\InprocServer32", u"ThreadingModel", u"both"), S_OK);
    EXPECT_EQ(get(u"CLSID\\{X}\\InprocServer32", u"ThreadingModel"), u"both");
}

TEST(RegistryStore, AwkwardTextRoundTrips)
{
    RegistryScope scope;
    // Line breaks, brackets, separators, quotes of the format's own signs and characters outside
    // the basic plane must not be mistaken for structure when the file is read back.
    const char16_t* values[] = {u"line1\nline2\r\n", u"a=b\\c", u"", u"[not a key]", u"@=x", u"caf\u00e9 \u6f22 \U0001F3B5"};
    const char16_t* names[] = {u"=", u"@", u"[x]", u";comment", u"back\\slash", u"plain"};
    // Name i goes with value i, all under one key, so a badly escaped entry could also damage its
    // neighbours.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(RegSetValue(u"K\\Sub", names[i], values[i]), S_OK);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(get(u"K\\Sub", names[i]), values[i]) << i;

    orvi::com::RegistryKey root;
    ASSERT_EQ(orvi::com::registry().load(root), S_OK);
    std::string text = orvi::com::serializeRegistry(root);
    // Parsing the text and writing it again must give the same bytes, so repeated saves do not
    // alter a store.
    EXPECT_EQ(orvi::com::serializeRegistry(orvi::com::parseRegistry(text)), text);
}

TEST(RegistryStore, DeleteTreeKeepsTheParent)
{
    RegistryScope scope;
    RegSetValue(u"CLSID\\{A}\\InprocServer32", nullptr, u"a");
    RegSetValue(u"CLSID\\{A}\\ProgID", nullptr, u"p");
    RegSetValue(u"CLSID\\{B}", nullptr, u"b");
    // Removes the key with its subkeys; the lower-case letter shows that deletion ignores case as
    // well.
    ASSERT_EQ(RegDeleteTree(u"CLSID\\{a}"), S_OK);
    EXPECT_EQ(RegKeyExists(u"CLSID\\{A}\\ProgID"), S_FALSE);
    EXPECT_EQ(RegKeyExists(u"CLSID\\{A}"), S_FALSE);
    EXPECT_EQ(RegKeyExists(u"CLSID"), S_OK);
    EXPECT_EQ(get(u"CLSID\\{B}", nullptr), u"b");
    // Deleting a key that is already gone is not an error, but S_FALSE tells it apart from a real
    // deletion.
    EXPECT_EQ(RegDeleteTree(u"CLSID\\{A}"), S_FALSE);
    // An empty path would stand for the whole store, so it is refused.
    EXPECT_EQ(RegDeleteTree(u""), E_INVALIDARG);
    EXPECT_EQ(RegCreateKey(u"AppID"), S_OK);
    EXPECT_EQ(RegKeyExists(u"AppID"), S_OK);
}

TEST(RegistryStore, RewritesByRenameAndLeavesNoTemporaryFile)
{
    RegistryScope scope;
    RegSetValue(u"K", nullptr, u"1");
    struct stat before {};
    ASSERT_EQ(::stat(scope.path().c_str(), &before), 0);
    RegSetValue(u"K", nullptr, u"2");
    struct stat after {};
    ASSERT_EQ(::stat(scope.path().c_str(), &after), 0);
    // A new inode number shows that the second save put another file in place and did not write
    // into the old one.
    EXPECT_NE(before.st_ino, after.st_ino);
    for (const auto& entry : std::filesystem::directory_iterator(scope.dir().path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(RegistryStore, UnwritableStoreFailsCleanly)
{
    RegistryScope scope;
    // A plain file stands where the store's path needs a directory, so neither reading nor
    // creating the store can work, whatever the user's rights.
    orvi::test::writeFile(scope.dir().file("file"), {'x'});
    ::setenv("ORVI_REGISTRY", scope.dir().file("file/registry").c_str(), 1);
    EXPECT_EQ(RegSetValue(u"K", nullptr, u"1"), REGDB_E_WRITEREGDB);
    // A store that cannot be read counts as an error, unlike one that does not exist yet, which
    // counts as empty.
    EXPECT_EQ(get(u"K", nullptr), u"<error>");
}

TEST(RegistryStore, RejectsBadKeyPaths)
{
    RegistryScope scope;
    EXPECT_EQ(RegSetValue(nullptr, nullptr, u"x"), E_INVALIDARG);
    // Separators alone contain no key name.
    EXPECT_EQ(RegSetValue(u"\\\\", nullptr, u"x"), E_INVALIDARG);
    EXPECT_EQ(RegSetValue(u"Bad\nKey", nullptr, u"x"), E_INVALIDARG);
    // The root by itself names no key to create.
    EXPECT_EQ(RegCreateKey(u"HKEY_CLASSES_ROOT"), E_INVALIDARG);
}

// Restores an environment variable at the end of the scope.
class EnvScope {
public:
    // Keeps the pointer and not a copy, so the name must outlive the object; string literals do.
    explicit EnvScope(const char* name) : name_(name)
    {
        // The value is copied because a later setenv may invalidate the pointer from getenv. An
        // unset variable leaves saved_ empty, and that is how the destructor knows to unset it.
        if (const char* v = std::getenv(name)) saved_ = v;
    }
    ~EnvScope()
    {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(RegistryStore, DefaultPathFollowsXdg)
{
    // All three are saved before the first change and come back even if a check fails.
    EnvScope registry("ORVI_REGISTRY"), config("XDG_CONFIG_HOME"), home("HOME");
    ::unsetenv("ORVI_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(orvi::com::registry().path(), "/somewhere/config/orvi/registry");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/someone", 1);
    // Without XDG_CONFIG_HOME the path is built from HOME and its .config directory.
    EXPECT_EQ(orvi::com::registry().path(), "/home/someone/.config/orvi/registry");
    ::setenv("ORVI_REGISTRY", "/explicit/store", 1);
    // The explicit variable gives the full file path and wins although HOME is still set.
    EXPECT_EQ(orvi::com::registry().path(), "/explicit/store");
}

// The same GUID as in the key text of the next test; the two must be changed together.
constexpr CLSID kRegisteredOnly = {0x1E0C7D11, 0x51A4, 0x4B7E, {0x9F, 0x10, 0x33, 0x0A, 0x6C, 0x2D, 0x71, 0x10}};

// Builds one class entry in the store step by step, checking after each step what class lookup
// makes of it.
TEST(RegistryStore, ProgIdsAndServersFromTheStore)
{
    RegistryScope scope;
    const char16_t* key = u"CLSID\\{1E0C7D11-51A4-4B7E-9F10-330A6C2D7110}";
    RegSetValue(u"OrviTest.Registered\\CLSID", nullptr, u"{1E0C7D11-51A4-4B7E-9F10-330A6C2D7110}");
    RegSetValue((std::u16string(key) + u"\\ProgID").c_str(), nullptr, u"OrviTest.Registered.1");
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"OrviTest.Registered", &clsid), S_OK);
    EXPECT_EQ(clsid, kRegisteredOnly);
    EXPECT_EQ(CLSIDFromProgID(u"OrviTest.Missing", &clsid), CO_E_CLASSSTRING);
    // A key of this name does exist by now, but it has no CLSID subkey, so it is no ProgID.
    EXPECT_EQ(CLSIDFromProgID(u"CLSID", &clsid), CO_E_CLASSSTRING);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kRegisteredOnly, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"OrviTest.Registered.1");
    CoTaskMemFree(progId);

    IUnknown* obj = nullptr;
    // The class has a ProgID but no server entry, which counts as not registered.
    EXPECT_EQ(CoCreateInstance(kRegisteredOnly, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&obj)),
              REGDB_E_CLASSNOTREG);
    std::u16string server = std::u16string(key) + u"\\InprocServer32";
    // The entry now exists but names a file that does not, so the error changes to a missing
    // library.
    RegSetValue(server.c_str(), nullptr, u"/nonexistent/libnothing.so");
    EXPECT_EQ(CoCreateInstance(kRegisteredOnly, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&obj)),
              CO_E_DLLNOTFOUND);
    std::string runtime = std::string(ORVI_BINARY_DIR) + "/lib/libOrviCom.so";  // a library without the entry point
    // Widening byte by byte gives the right path as long as it is ASCII.
    RegSetValue(server.c_str(), nullptr, std::u16string(runtime.begin(), runtime.end()).c_str());
    EXPECT_EQ(CoCreateInstance(kRegisteredOnly, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&obj)),
              CO_E_ERRORINDLL);
    // None of the three failed calls may leave a pointer behind.
    EXPECT_EQ(obj, nullptr);
}

}  // namespace
