/*
 * Gives the tests their common tools: temporary folders, file access, shell commands, searches for
 * outside programs, string conversion and picture helpers. Command templates are filled in with
 * quoted paths by substitute, and run executes a finished command line; its exit code is also how
 * the searches for tools get their answer. On Windows, a gtest environment registers the linked
 * classes with the system before the tests start, and a mutex guards the cookies needed to
 * withdraw them again.
 */
#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#ifdef _WIN32
#include <atomic>
#include <mutex>
#include <process.h>

#include <gtest/gtest.h>

#include "com/ClassRegistry.h"
#include "com/ComObject.h"
#endif

#include "com/Text.h"
#include "platform/File.h"

namespace orvi::test {

#ifdef _WIN32
namespace {

// The registration cookie of each linked class in the system's class table.
std::mutex g_publishedMutex;
std::vector<std::pair<CLSID, DWORD>> g_published;

HRESULT publish(REFCLSID clsid)
{
    com::ComPtr<IClassFactory> factory(com::BuiltinClassFactory(clsid), false);
    if (!factory) return E_OUTOFMEMORY;
    DWORD cookie = 0;
    // REGCLS_MULTIPLEUSE lets one registration serve repeated CoCreateInstance calls. The system's
    // table holds its own reference to the factory, so the local one can go at the end of this
    // function.
    const HRESULT hr = CoRegisterClassObject(clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) return hr;
    std::lock_guard lock(g_publishedMutex);
    g_published.emplace_back(clsid, cookie);
    return S_OK;
}

// The classes of the linked libraries are found by CoCreateInstance through the system's class
// table; the test threads share the multithreaded apartment.
class LinkedClasses : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        for (const com::BuiltinClass& cls : com::BuiltinClasses()) ASSERT_EQ(S_OK, publish(cls.clsid));
    }
};

// Runs during static initialization, so the environment is known before main starts the tests.
// gtest owns the object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_linkedClasses = ::testing::AddGlobalTestEnvironment(new LinkedClasses);

}  // namespace

bool WithdrawLinkedClass(REFCLSID clsid)
{
    DWORD cookie = 0;
    {
        // Finding and erasing the entry under one lock keeps two threads from taking the same
        // cookie. The lock is released before the call into COM.
        std::lock_guard lock(g_publishedMutex);
        for (auto it = g_published.begin(); it != g_published.end(); ++it) {
            if (it->first != clsid) continue;
            cookie = it->second;
            g_published.erase(it);
            break;
        }
    }
    // A cookie still at 0 means the class was not in the list, and the result is false.
    return cookie != 0 && CoRevokeClassObject(cookie) == S_OK;
}

void RepublishLinkedClass(REFCLSID clsid) { EXPECT_EQ(S_OK, publish(clsid)); }
#endif

TempDir::TempDir()
{
    std::string base = std::string(ORVI_BINARY_DIR) + "/test-tmp";
    std::filesystem::create_directories(base);
#ifdef _WIN32
    static std::atomic<unsigned> serial{0};
    // The process number and a serial shared by all threads form the name. create_directory
    // returns false for a folder that already exists, perhaps left by an earlier process with the
    // same number, and the next serial is tried; after 1002 taken names the constructor throws.
    for (int attempt = 0; path_.empty(); ++attempt) {
        std::string name = base + "/t-" + std::to_string(_getpid()) + "-" + std::to_string(serial++);
        if (std::filesystem::create_directory(name)) path_ = name;
        else if (attempt > 1000) throw std::runtime_error("cannot make a temporary folder");
    }
#else
    std::string templ = base + "/t-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a terminating
    // zero, and the folder's real name is read back from it.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
#endif
}

TempDir::~TempDir()
{
    // With an error code remove_all does not throw on a file system error, which would end the
    // program if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string fixture(const std::string& name) { return std::string(ORVI_FIXTURES) + "/" + name; }

std::string substitute(const std::string& templ,
                       const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string out;
    // Goes through the template once and does not look into inserted values, so a path that itself
    // contains $F is not expanded again. At each position the first matching pair wins. An empty
    // key is skipped: it would match everywhere without moving forward, and the loop would not
    // end.
    for (std::size_t at = 0; at < templ.size();) {
        bool replaced = false;
        for (const auto& [key, value] : values) {
            if (!key.empty() && templ.compare(at, key.size(), key) == 0) {
                out += value;
                at += key.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += templ[at++];
    }
    return out;
}

std::string withPath(const std::string& command, const std::string& path)
{
    return substitute(command, {{"$F", shellQuoted(path)}});
}

std::string withFiles(const std::string& command, const std::string& wave, const std::string& file)
{
    return substitute(command, {{"$W", shellQuoted(wave)}, {"$F", shellQuoted(file)}});
}

int run(const std::string& command, std::string* out)
{
#ifdef _WIN32
    FILE* p = _popen(command.c_str(), "rb");
#else
    FILE* p = popen(command.c_str(), "r");
#endif
    if (!p) return -1;
    char buf[4096];
    size_t n;
    // Output is read to the end even when the caller does not want it; otherwise a command that
    // prints a lot could block on a full pipe.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (out) out->append(buf, n);
#ifdef _WIN32
    return _pclose(p);
#else
    int status = pclose(p);
    // The exit code has a meaning only after a normal exit, so a shell ended by a signal gives -1,
    // like a command that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool haveTool(const std::string& name) { return run("command -v " + name + " >/dev/null 2>&1") == 0; }

const std::string& mutagenPython()
{
    // The search starts processes, so it runs once and later calls reuse the answer. An empty
    // string means that neither interpreter can import the module.
    static const std::string python = [] {
        for (const char* candidate : {"/usr/bin/python3", "python3"})
            if (run(std::string(candidate) + " -c 'import mutagen' 2>/dev/null") == 0) return std::string(candidate);
        return std::string();
    }();
    return python;
}

std::string missingTools(std::initializer_list<std::string_view> tools)
{
    std::string missing;
    for (std::string_view tool : tools) {
        // mutagen is a Python module and not a program, so it is looked for by importing it.
        const bool there = tool == "mutagen" ? !mutagenPython().empty() : haveTool(std::string(tool));
        if (!there) missing += (missing.empty() ? "" : ", ") + std::string(tool);
    }
    return missing;
}

Bstr::Bstr(const std::string& utf8)
{
    std::u16string w = com::fromUtf8(utf8);
    b_ = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

Bstr::Bstr(const char16_t* text) : b_(SysAllocString(text)) {}

Bstr::~Bstr() { SysFreeString(b_); }

BSTR* Bstr::out()
{
    // A COM out parameter is overwritten without freeing its old value, so the string held until
    // now is freed first. This makes the object reusable for several calls.
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
}

std::string Bstr::utf8() const { return toUtf8(b_); }

std::string toUtf8(const OLECHAR* text) { return orvi::platform::toPath(text); }

LONG PictureWidth(IPictureDisp* picture)
{
    if (!picture) return -1;
    IPicture* p = nullptr;
    if (FAILED(picture->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&p))) || !p) return -1;
    // Stays -1 if the size cannot be read, so a failure cannot pass for a picture of width 0.
    LONG width = -1;
#ifdef _WIN32
    // The system's pictures measure themselves in HIMETRIC; the bitmap tells the pixels.
    OLE_HANDLE handle = 0;
    BITMAP bitmap{};
    if (SUCCEEDED(p->get_Handle(&handle)) && handle &&
        GetObjectW(reinterpret_cast<HGDIOBJ>(static_cast<UINT_PTR>(handle)), sizeof bitmap, &bitmap))
        width = bitmap.bmWidth;
#else
    p->get_Width(&width);
#endif
    // Balances the reference that QueryInterface added; the caller's own reference is left alone.
    p->Release();
    return width;
}

IPictureDisp* NewEmptyPicture()
{
    // The caller receives the new reference and must release it. The results of the creating calls
    // are not looked at, so a failure shows only as a null pointer.
    IPictureDisp* picture = nullptr;
#ifdef _WIN32
    PICTDESC none{};
    none.cbSizeofstruct = sizeof none;
    none.picType = PICTYPE_NONE;
    OleCreatePictureIndirect(&none, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(&picture));
#else
    CoCreateInstance(CLSID_MediaPicture, nullptr, CLSCTX_ALL, IID_IPictureDisp, reinterpret_cast<void**>(&picture));
#endif
    return picture;
}

}  // namespace orvi::test
