/*
 * Converts text between UTF-8 and UTF-16 and formats times for display. Both directions pass
 * through single code points: fromUtf8() feeds decodeUtf8() into appendUtf16(), and toUtf8() joins
 * surrogate pairs before appendUtf8(). Bad input never makes a conversion fail. Text builds on
 * these two to own a BSTR.
 */
#include "Text.h"

#include <cstdio>

namespace orviaudio {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c < 0xE000; }

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Above U+FFFF the code point is split into a surrogate pair: U+1F600 less 0x10000 is 0xF600,
// which gives 0xD83D and 0xDE00.
void appendUtf16(OleString& out, char32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<OLECHAR>(0xD800 + (cp >> 10));
        out += static_cast<OLECHAR>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<OLECHAR>(cp);
    }
}

// The code point of the sequence at s[i], or U+FFFD for one invalid byte; advances i.
char32_t decodeUtf8(const std::string& s, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    // least is the smallest code point that needs this length; it rejects overlong forms such as
    // C0 80 for zero.
    char32_t cp = 0, least = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + length > s.size()) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) {
            // Skips the lead byte only, so the byte that broke the sequence is decoded by itself:
            // C3 41 gives U+FFFD and then "A".
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || isHighSurrogate(cp) || isLowSurrogate(cp)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return cp;
}

}  // namespace

std::string toUtf8(const OLECHAR* text, std::size_t length)
{
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t cp = text[i];
        if (isHighSurrogate(cp) && i + 1 < length && isLowSurrogate(text[i + 1])) {
            // Reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (isHighSurrogate(cp) || isLowSurrogate(cp)) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

OleString fromUtf8(const std::string& text)
{
    OleString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) appendUtf16(out, decodeUtf8(text, i));
    return out;
}

Text::Text(const std::string& utf8)
{
    const OleString wide = fromUtf8(utf8);
    // The explicit length keeps embedded zeros, which utf8() reads back through SysStringLen.
    b_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

BSTR* Text::out()
{
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
}

std::string Text::utf8() const { return b_ ? toUtf8(b_, SysStringLen(b_)) : std::string(); }

}  // namespace orviaudio

namespace orviaudio {

std::string clockTime(double ms)
{
    // Rounds to whole milliseconds: 3723004.6 prints as 1:02:03.005. Negative, huge and NaN values
    // fail the range test and print as zero, which also keeps the cast within range.
    const long long total = ms > 0 && ms < 1e15 ? static_cast<long long>(ms + 0.5) : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", total / 3600000, total / 60000 % 60, total / 1000 % 60,
                  total % 1000);
    return text;
}

}  // namespace orviaudio
