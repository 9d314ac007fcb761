// Win32 form of the ANSI code page conversion: the system's tables through
// WideCharToMultiByte and MultiByteToWideChar.
#include "platform/CodePage.h"

#include <atomic>
#include <cstdlib>

#include "com/Text.h"
#include "platform/Win32Api.h"

namespace orvi::platform {
namespace {

std::atomic<UINT> g_override{0};

// ORVI_ANSI_CODEPAGE overrides the system's code page, as in the POSIX form.
UINT environmentCodePage()
{
    const char* text = std::getenv("ORVI_ANSI_CODEPAGE");
    if (text && *text) {
        char* end = nullptr;
        unsigned long value = std::strtoul(text, &end, 10);
        if (*end == '\0' && value > 0 && value < 65536) return static_cast<UINT>(value);
    }
    return win32::AnsiCodePage();
}

// An unknown code page falls back to the system's rather than losing all text.
UINT usableCodePage()
{
    const UINT cp = AnsiCodePage();
    return win32::IsValidCodePage(cp) ? cp : win32::AnsiCodePage();
}

}  // namespace

UINT AnsiCodePage()
{
    UINT set = g_override.load();
    return set ? set : environmentCodePage();
}

void SetAnsiCodePage(UINT codePage) { g_override = codePage; }

std::string toAnsi(const OLECHAR* text, std::size_t length)
{
    if (!text || length == 0) return {};
    return win32::ToMultiByte(usableCodePage(), com::u16(text), length);
}

std::string toAnsi(std::u16string_view text) { return toAnsi(com::ole(text.data()), text.size()); }

std::u16string fromAnsi(const char* bytes, std::size_t length)
{
    return fromCodePage(std::string_view(bytes ? bytes : "", bytes ? length : 0), 0);
}

std::u16string fromAnsi(std::string_view bytes) { return fromCodePage(bytes, 0); }

std::u16string fromCodePage(std::string_view text, UINT codePage)
{
    if (text.empty()) return {};
    const UINT cp = codePage && win32::IsValidCodePage(codePage) ? codePage : usableCodePage();
    return win32::FromMultiByte(cp, text.data(), text.size());
}

}  // namespace orvi::platform
