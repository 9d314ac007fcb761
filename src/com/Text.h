// Small text helpers of the runtime: UTF-16 <-> UTF-8 and case-blind comparison.
#pragma once
#include <string>
#include <string_view>

namespace orvi::com {

std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);  // invalid sequences become U+FFFD
bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b);  // ASCII letters fold
char16_t foldCase(char16_t c);

}  // namespace orvi::com
