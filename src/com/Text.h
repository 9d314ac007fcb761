// Small text helpers of the runtime: UTF-16 <-> UTF-8 and case-blind comparison.
#pragma once
#include <string>
#include <string_view>

#include <orvi/Com.h>

namespace orvi::com {

std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);  // invalid sequences become U+FFFD
bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b);  // ASCII letters fold
char16_t foldCase(char16_t c);

// OLECHAR is char16_t here and wchar_t, also UTF-16, on Windows: the component's strings and
// the host's strings are the same memory, seen through these without a copy.
static_assert(sizeof(OLECHAR) == sizeof(char16_t));
inline const char16_t* u16(const OLECHAR* text) { return reinterpret_cast<const char16_t*>(text); }
inline const OLECHAR* ole(const char16_t* text) { return reinterpret_cast<const OLECHAR*>(text); }
inline OLECHAR* ole(char16_t* text) { return reinterpret_cast<OLECHAR*>(text); }
// A BSTR as text; a null BSTR reads as empty.
inline std::u16string_view bstrView(const OLECHAR* text)
{
    return text ? std::u16string_view(u16(text), SysStringLen(const_cast<OLECHAR*>(text))) : std::u16string_view();
}

}  // namespace orvi::com

#ifdef _WIN32
// The component's UTF-16 text handed to the system's string functions as it is.
inline BSTR SysAllocString(const char16_t* text) { return ::SysAllocString(orvi::com::ole(text)); }
inline BSTR SysAllocStringLen(const char16_t* text, UINT length) { return ::SysAllocStringLen(orvi::com::ole(text), length); }
#endif
