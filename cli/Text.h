// UTF-8 at the command line, UTF-16 BSTRs at the component's boundary.
#pragma once
#include <string>

#include <orvi/AudioFile4.h>

namespace orviaudio {

// Invalid input (stray bytes, lone surrogates) becomes U+FFFD.
std::string toUtf8(const OLECHAR* text, std::size_t length);
// Text as the system's OLECHAR (UTF-16 in either form).
using OleString = std::basic_string<OLECHAR>;
OleString fromUtf8(const std::string& text);

// A BSTR owned for the scope.
class Text {
public:
    Text() = default;
    explicit Text(const std::string& utf8);
    ~Text() { SysFreeString(b_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    BSTR get() const { return b_; }
    // Frees the string and hands out the slot for an out-parameter.
    BSTR* out();
    std::string utf8() const;

private:
    BSTR b_ = nullptr;
};

}  // namespace orviaudio

namespace orviaudio {

// A time in ms as h:mm:ss.mmm.
std::string clockTime(double ms);

}  // namespace orviaudio
