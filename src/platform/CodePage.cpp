/*
 * Converts text between UTF-16 and an 8-bit code page, either the process-wide one or one the
 * caller names. The process-wide number is the override if set, else the environment's, else the
 * default. ASCII text is copied unit by unit where the page allows it; other text goes through the
 * calling thread's pair of iconv descriptors, kept open until a different page is needed. One loop
 * serves both directions and puts a question mark wherever iconv stops on bad input. If not even
 * the default page opens, only the ASCII characters survive.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace orvi::platform {
namespace {

// 0 means no override, so the environment decides.
std::atomic<UINT> g_override{0};

UINT environmentCodePage()
{
    const char* text = std::getenv("ORVI_ANSI_CODEPAGE");
    if (!text || !*text) return kDefaultAnsiCodePage;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    // The whole text must be a number from 1 to 65535: "1252x", "0" and "65536" all give the
    // default.
    return (*end == '\0' && value > 0 && value < 65536) ? static_cast<UINT>(value) : kDefaultAnsiCodePage;
}

// The byte order is named because plain "UTF-16" may make iconv write a byte order mark into the
// output.
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// One converter pair per thread (iconv descriptors carry state), reopened when the code page changes.
class Converters {
public:
    ~Converters() { close(); }

    bool ready(UINT codePage)
    {
        if (codePage == codePage_ && toAnsi_ != invalid() && fromAnsi_ != invalid()) return true;
        close();
        std::string charset = codePageCharset(codePage);
        toAnsi_ = ::iconv_open(charset.c_str(), kUtf16);
        fromAnsi_ = ::iconv_open(kUtf16, charset.c_str());
        if (toAnsi_ == invalid() || fromAnsi_ == invalid()) {
            // One of the two may have opened; it is closed here before the fallback overwrites the
            // handles.
            close();
            // An unknown code page falls back to the default rather than losing all text.
            if (codePage == kDefaultAnsiCodePage) return false;
            // Recurses once at most, since a failure of the default page returns just above.
            return ready(kDefaultAnsiCodePage);
        }
        codePage_ = codePage;
        return true;
    }
    iconv_t toAnsi() const { return toAnsi_; }
    iconv_t fromAnsi() const { return fromAnsi_; }

private:
    // iconv_open reports failure as -1, so that value, not null, marks a closed handle.
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    void close()
    {
        if (toAnsi_ != invalid()) ::iconv_close(toAnsi_);
        if (fromAnsi_ != invalid()) ::iconv_close(fromAnsi_);
        toAnsi_ = fromAnsi_ = invalid();
        codePage_ = 0;
    }

    UINT codePage_ = 0;
    iconv_t toAnsi_ = invalid();
    iconv_t fromAnsi_ = invalid();
};

Converters& converters()
{
    thread_local Converters c;
    return c;
}

// Runs iconv over the input; on a unit it cannot convert it writes `replacement` and skips
// `skip(in, left)` bytes of input.
template <class Skip>
std::string convert(iconv_t cd, const char* in, std::size_t inLeft, std::string_view replacement, Skip skip)
{
    std::string out;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[1024];
    while (inLeft > 0) {
        char* inPtr = const_cast<char*>(in);
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t rc = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // iconv moves the pointers even when it fails, so what it converted before the stop is
        // kept ahead of the error check.
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        in = inPtr;
        if (rc != static_cast<std::size_t>(-1)) continue;
        // The buffer was merely full: the next round continues at the first unconverted byte with
        // an empty buffer.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut short at the end): replace one unit and go on.
        std::size_t n = std::min(skip(in, inLeft), inLeft);
        // Goes out as is, so the caller must pass it already encoded in the target charset.
        out.append(replacement);
        in += n;
        inLeft -= n;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft);  // flush any shift state
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    return out;
}

std::size_t utf16UnitBytes(const char* in, std::size_t left)
{
    if (left >= 4) {
        char16_t first;
        char16_t second;
        std::memcpy(&first, in, 2);
        std::memcpy(&second, in + 2, 2);
        // A surrogate pair is one character and gets one '?': U+1F600, stored as D83D DE00, skips
        // 4 bytes. A lone surrogate skips 2.
        if (first >= 0xD800 && first < 0xDC00 && second >= 0xDC00 && second < 0xE000) return 4;
    }
    return 2;
}

std::string asciiOnly(const OLECHAR* text, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

template <class Unit>
bool allAscii(const Unit* text, std::size_t length)
{
    // Where char is signed, a byte such as 0xE9 is negative and would pass as below 0x80 without
    // the unsigned cast.
    return std::all_of(text, text + length, [](Unit unit) { return static_cast<std::make_unsigned_t<Unit>>(unit) < 0x80; });
}

}  // namespace

// Text of ASCII alone converts without iconv, whose first use loads its modules.
bool KeepsAscii(UINT codePage)
{
    // False does not refuse a page: ASCII text in 932, for one, simply goes through iconv.
    switch (codePage) {
    case 437: case 737: case 775: case 850: case 852: case 855: case 857: case 858: case 860:
    case 861: case 862: case 863: case 865: case 866: case 869: case 874:
    case 936: case 949: case 950: case 20127: case 20866: case 21866: case 51932: case 54936:
    case 65001:
        return true;
    default:
        // 1258 composes characters across bytes; 864 maps '%' to the Arabic percent sign.
        return (codePage >= 1250 && codePage <= 1257) || (codePage >= 28591 && codePage <= 28605);
    }
}

std::string codePageCharset(UINT codePage)
{
    switch (codePage) {
    case 65001: return "UTF-8";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 51932: return "EUC-JP";
    case 54936: return "GB18030";
    default: break;
    }
    // 28591 gives ISO-8859-1 and 28605 gives ISO-8859-15.
    if (codePage >= 28591 && codePage <= 28605) return "ISO-8859-" + std::to_string(codePage - 28590);
    return "CP" + std::to_string(codePage);
}

UINT AnsiCodePage()
{
    // Loaded once, so that a concurrent change between test and return cannot let 0 out.
    UINT set = g_override.load();
    return set ? set : environmentCodePage();
}

void SetAnsiCodePage(UINT codePage) { g_override = codePage; }

std::string toAnsi(const OLECHAR* text, std::size_t length)
{
    if (!text || length == 0) return {};
    // Read once, so the ASCII test and the converter agree on the page even if another thread
    // changes it.
    const UINT codePage = AnsiCodePage();
    if (KeepsAscii(codePage) && allAscii(text, length)) return std::string(text, text + length);
    Converters& c = converters();
    if (!c.ready(codePage)) return asciiOnly(text, length);
    return convert(c.toAnsi(), reinterpret_cast<const char*>(text), length * sizeof(OLECHAR), "?", utf16UnitBytes);
}

std::string toAnsi(std::u16string_view text) { return toAnsi(text.data(), text.size()); }

std::u16string fromAnsi(const char* bytes, std::size_t length)
{
    // A null pointer counts as empty text whatever the length says.
    return fromCodePage(std::string_view(bytes ? bytes : "", bytes ? length : 0), 0);
}

std::u16string fromAnsi(std::string_view bytes) { return fromCodePage(bytes, 0); }

std::u16string fromCodePage(std::string_view text, UINT codePage)
{
    std::u16string out;
    const char* bytes = text.data();
    const std::size_t length = text.size();
    if (length == 0) return out;
    if (!codePage) codePage = AnsiCodePage();
    if (KeepsAscii(codePage) && allAscii(bytes, length)) return std::u16string(bytes, bytes + length);
    Converters& c = converters();
    if (!c.ready(codePage)) {
        for (std::size_t i = 0; i < length; ++i)
            out += static_cast<unsigned char>(bytes[i]) < 0x80 ? static_cast<char16_t>(bytes[i]) : u'?';
        return out;
    }
    const char16_t question = u'?';
    // The '?' is passed as the two bytes of a native char16_t, matching kUtf16. Bad input is
    // skipped a single byte at a time, so conversion resumes at the very next byte.
    std::string raw = convert(c.fromAnsi(), bytes, length,
                              std::string_view(reinterpret_cast<const char*>(&question), sizeof question),
                              [](const char*, std::size_t) { return std::size_t{1}; });
    out.resize(raw.size() / sizeof(char16_t));
    // The raw bytes are already in native order; copying them avoids reading char16_t through a
    // char buffer.
    std::memcpy(out.data(), raw.data(), out.size() * sizeof(char16_t));
    return out;
}

}  // namespace orvi::platform
