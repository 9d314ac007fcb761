/*
 * Converts GUIDs to and from the 38-character form with braces and dashes, writing uppercase hex
 * and reading either case. The parser moves one shared position through the text, and its helpers
 * give up at the first character that doesn't fit. The global functions add HRESULTs and null
 * handling on top, and CLSIDFromString falls back to a ProgID lookup.
 */
#include "com/Guid.h"

#include <orvi/Com.h>

namespace orvi::com {
namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

// Writes the highest digit first and keeps leading zeros, so each group has a fixed width: 0x1F
// with four digits uses shifts 12, 8, 4 and 0 and gives 001F.
void appendHex(std::u16string& out, std::uint64_t value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads `digits` hex digits at `pos`, advancing it.
std::optional<std::uint64_t> readHex(std::u16string_view text, std::size_t& pos, int digits)
{
    std::uint64_t value = 0;
    for (int i = 0; i < digits; ++i, ++pos) {
        if (pos >= text.size()) return std::nullopt;
        int d = hexValue(text[pos]);
        if (d < 0) return std::nullopt;
        // Each digit moves the earlier ones up by four bits: "2A" gives 2, then 2 * 16 + 10 = 42.
        value = value << 4 | static_cast<unsigned>(d);
    }
    return value;
}

bool expect(std::u16string_view text, std::size_t& pos, char16_t c)
{
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::u16string guidToString(REFGUID guid)
{
    std::u16string out = u"{";
    appendHex(out, guid.Data1, 8);
    out += u'-';
    appendHex(out, guid.Data2, 4);
    out += u'-';
    appendHex(out, guid.Data3, 4);
    out += u'-';
    // The fourth group is the first two bytes of Data4 and the last group the other six, written
    // in memory order.
    appendHex(out, guid.Data4[0], 2);
    appendHex(out, guid.Data4[1], 2);
    out += u'-';
    for (int i = 2; i < 8; ++i) appendHex(out, guid.Data4[i], 2);
    out += u'}';
    return out;
}

std::optional<GUID> parseGuid(std::u16string_view text)
{
    // Two braces, four dashes and 32 hex digits make 38. As the length is fixed and the steps
    // below consume every character, nothing can follow the closing brace.
    if (text.size() != 38) return std::nullopt;
    std::size_t pos = 0;
    GUID guid{};
    if (!expect(text, pos, u'{')) return std::nullopt;
    auto d1 = readHex(text, pos, 8);
    if (!d1 || !expect(text, pos, u'-')) return std::nullopt;
    auto d2 = readHex(text, pos, 4);
    if (!d2 || !expect(text, pos, u'-')) return std::nullopt;
    auto d3 = readHex(text, pos, 4);
    if (!d3 || !expect(text, pos, u'-')) return std::nullopt;
    guid.Data1 = static_cast<std::uint32_t>(*d1);
    guid.Data2 = static_cast<std::uint16_t>(*d2);
    guid.Data3 = static_cast<std::uint16_t>(*d3);
    for (int i = 0; i < 8; ++i) {
        // The dash between the fourth and fifth groups falls inside Data4, just before its third
        // byte.
        if (i == 2 && !expect(text, pos, u'-')) return std::nullopt;
        auto byte = readHex(text, pos, 2);
        if (!byte) return std::nullopt;
        guid.Data4[i] = static_cast<std::uint8_t>(*byte);
    }
    if (!expect(text, pos, u'}')) return std::nullopt;
    return guid;
}

}  // namespace orvi::com

using orvi::com::parseGuid;

HRESULT IIDFromString(LPCOLESTR text, IID* iid)
{
    if (!iid) return E_POINTER;
    // Null text is accepted and stands for the all-zero GUID, with S_OK.
    if (!text) {
        *iid = GUID{};
        return S_OK;
    }
    auto guid = parseGuid(text);
    if (!guid) return E_INVALIDARG;
    *iid = *guid;
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid)
{
    if (!clsid) return E_POINTER;
    if (!text) {
        *clsid = GUID{};
        return S_OK;
    }
    if (auto guid = parseGuid(text)) {
        *clsid = *guid;
        return S_OK;
    }
    // Anything else is taken as a ProgID, as hosts expect.
    HRESULT hr = CLSIDFromProgID(text, clsid);
    // Whatever made the lookup fail, callers see CO_E_CLASSSTRING, since the text was neither a
    // GUID nor a known ProgID.
    return SUCCEEDED(hr) ? hr : CO_E_CLASSSTRING;
}

// The buffer size is counted in characters, and 39 are needed with the terminator. A null or
// smaller buffer is left untouched and the result is 0; otherwise the result includes the
// terminator, which the copy takes from c_str().
int StringFromGUID2(REFGUID guid, LPOLESTR out, int max)
{
    std::u16string text = orvi::com::guidToString(guid);
    int needed = static_cast<int>(text.size()) + 1;
    if (!out || max < needed) return 0;
    std::char_traits<char16_t>::copy(out, text.c_str(), needed);
    return needed;
}
