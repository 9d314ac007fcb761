// The system's ANSI code page: 8-bit text of tags and file names is converted with it.
// The code page comes from ORVI_ANSI_CODEPAGE (default 1252, on Windows the system's) unless a
// program sets it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include <orvi/Types.h>

namespace orvi::platform {

constexpr UINT kDefaultAnsiCodePage = 1252;

UINT AnsiCodePage();
// Overrides the code page for the process; 0 returns to the environment's setting.
void SetAnsiCodePage(UINT codePage);

// Characters the code page cannot represent become '?'.
std::string toAnsi(const OLECHAR* text, std::size_t length);
std::string toAnsi(std::u16string_view text);
// Bytes that are not valid text in the code page become '?'.
std::u16string fromAnsi(const char* bytes, std::size_t length);
std::u16string fromAnsi(std::string_view bytes);
// The same with a code page that the text names itself (0: the ANSI code page).
std::u16string fromCodePage(std::string_view bytes, UINT codePage);

#ifndef _WIN32
// The iconv name of a code page number, e.g. 1252 -> "CP1252", 65001 -> "UTF-8".
std::string codePageCharset(UINT codePage);
// Whether the code page's bytes below 0x80 are ASCII and its other characters take bytes of
// 0x80 and above only (ASCII text then converts without iconv).
bool KeepsAscii(UINT codePage);
#endif

}  // namespace orvi::platform
