// Helpers shared by the test programs.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvi/AudioFile4.h>

#include "com/Text.h"

namespace orvi::test {

// A fresh directory under the build tree for one test, removed at exit of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::string fixture(const std::string& name);  // path inside tests/fixtures

// The template with every placeholder replaced, in one pass from the left, so that a value
// (a temporary path, say) is never searched for placeholders itself.
std::string substitute(const std::string& templ,
                       const std::vector<std::pair<std::string, std::string>>& values);
// A tool's command with $F standing for the quoted path.
std::string withPath(const std::string& command, const std::string& path);
// A tool's command with $W standing for the quoted WAVE source and $F for the quoted file.
std::string withFiles(const std::string& command, const std::string& wave, const std::string& file);

// Runs a shell command; returns its exit status and, when out is given, its standard output.
int run(const std::string& command, std::string* out = nullptr);
// The text as one word of a shell command, in single quotes.
std::string shellQuoted(const std::string& text);
bool haveTool(const std::string& name);
// A Python interpreter that imports mutagen (the system's, ahead of one on PATH); empty when none.
const std::string& mutagenPython();
// The tools of the list that are missing, as "a, b"; empty when all are there. "mutagen" stands
// for mutagenPython().
std::string missingTools(std::initializer_list<std::string_view> tools);

// A BSTR owned for the scope.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const std::string& utf8);
    explicit Bstr(const char16_t* text);
    ~Bstr();
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return b_; }
    BSTR* out();
    std::string utf8() const;

private:
    BSTR b_ = nullptr;
};

std::string toUtf8(const OLECHAR* text);

// The width of a picture in pixels; -1 when there is no picture.
LONG PictureWidth(IPictureDisp* picture);
// A picture without pixels; the caller releases it.
IPictureDisp* NewEmptyPicture();
#ifdef _WIN32
inline std::string toUtf8(const char16_t* text) { return toUtf8(com::ole(text)); }
#endif

// Every byte a handler's Read(buffer, count) hands out, asked for `piece` bytes at a time,
// until it gives none.
template <class Handler>
std::vector<std::uint8_t> readAll(Handler& handler, long piece = 4096)
{
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(piece));
    for (int guard = 0; guard < 1000000; ++guard) {
        const auto n = handler.Read(buffer.data(), static_cast<LONG>(piece));
        if (n <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

#ifdef _WIN32
// The system's class table finds the first registration of a class, so a test that serves a
// linked class itself takes the program's registration away while it does. Withdraw answers
// whether the class was published.
bool WithdrawLinkedClass(REFCLSID clsid);
void RepublishLinkedClass(REFCLSID clsid);
#endif

}  // namespace orvi::test

#ifdef _WIN32
inline HRESULT CLSIDFromProgID(const char16_t* progId, CLSID* clsid) { return ::CLSIDFromProgID(orvi::com::ole(progId), clsid); }
#endif

// Skips the test, naming what is missing, unless every tool of the list is there:
// ORVI_SKIP_WITHOUT_TOOLS({"ffmpeg", "sox"}), or with a list kept in a variable.
#define ORVI_SKIP_WITHOUT_TOOLS(...)                                                     \
    do {                                                                                 \
        if (const std::string orvi_missing = ::orvi::test::missingTools(__VA_ARGS__);     \
            !orvi_missing.empty())                                                       \
            GTEST_SKIP() << orvi_missing << " missing";                                  \
    } while (false)
