#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include <iconv.h>
#endif

#include "platform/CodePage.h"

namespace {

using namespace orvi::platform;

// A null value removes the variable. On Windows an empty string passed to _putenv_s does the same.
void setEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
#endif
}

// Sets the code page for one test and returns to the environment's afterwards.
class CodePageScope {
public:
    explicit CodePageScope(UINT cp) { SetAnsiCodePage(cp); }
    // Zero drops the explicit choice instead of restoring an earlier one, so after a nested scope
    // ends the outer scope's page is no longer in force.
    ~CodePageScope() { SetAnsiCodePage(0); }
};

TEST(CodePage, DefaultAndEnvironment)
{
    const char* saved = std::getenv("ORVI_ANSI_CODEPAGE");
    // Copied before the first change, because setting the variable may invalidate the pointer from
    // getenv. Afterwards saved serves only to tell whether the variable existed.
    std::string keep = saved ? saved : "";
    setEnvironment("ORVI_ANSI_CODEPAGE", nullptr);
    EXPECT_EQ(AnsiCodePage(), 1252u);
    // Takes effect without any reset call, so the variable must be looked at again on later
    // queries and not just once.
    setEnvironment("ORVI_ANSI_CODEPAGE", "1251");
    EXPECT_EQ(AnsiCodePage(), 1251u);
    setEnvironment("ORVI_ANSI_CODEPAGE", "junk");
    EXPECT_EQ(AnsiCodePage(), 1252u);
    {
        // The variable still holds junk here, so 932 can only come from the explicit setting.
        CodePageScope scope(932);
        EXPECT_EQ(AnsiCodePage(), 932u);
    }
    setEnvironment("ORVI_ANSI_CODEPAGE", saved ? keep.c_str() : nullptr);
}

struct Case {
    UINT codePage;
    std::u16string text;
    std::string ansi;
};

TEST(CodePage, RoundTripsPerCodePage)
{
    // The 1252 row uses the euro sign and a curly quote, which sit at 0x80 and 0x92, where Latin-1
    // has control codes. In 932 two characters become four bytes, so lengths may differ between
    // the two sides.
    const Case cases[] = {
        {1252, u"Caf\u00e9 \u20ac\u2019", "Caf\xe9 \x80\x92"},
        {1251, u"\u041f\u0440\u0438\u0432\u0435\u0442", "\xcf\xf0\xe8\xe2\xe5\xf2"},
        {932, u"\u65e5\u672c", "\x93\xfa\x96\x7b"},
        {28591, u"\u00ff", "\xff"},
        {65001, u"\u00e9", "\xc3\xa9"},
    };
    for (const Case& c : cases) {
        CodePageScope scope(c.codePage);
        EXPECT_EQ(toAnsi(c.text), c.ansi) << c.codePage;
        EXPECT_EQ(fromAnsi(c.ansi), c.text) << c.codePage;
    }
}

TEST(CodePage, UnmappableBecomesQuestionMark)
{
    CodePageScope scope(1252);
    EXPECT_EQ(toAnsi(std::u16string(u"x\xD800y")), "x?y");  // lone surrogate
#ifdef _WIN32
    // The system's tables: each unit of a surrogate pair is replaced, 0x81 maps to U+0081 and
    // a lead byte cut short to the katakana middle dot.
    EXPECT_EQ(toAnsi(u"a\u65e5b\U0001F3B5c"), "a?b??c");
    EXPECT_EQ(fromAnsi(std::string("a\x81z")), u"a\x81z");
    CodePageScope sjis(932);
    EXPECT_EQ(fromAnsi(std::string("\x93")), u"\x30FB");
#else
    EXPECT_EQ(toAnsi(u"a\u65e5b\U0001F3B5c"), "a?b?c");  // a surrogate pair is one character
    EXPECT_EQ(fromAnsi(std::string("a\x81z")), u"a?z");    // undefined in 1252
    CodePageScope sjis(932);
    EXPECT_EQ(fromAnsi(std::string("\x93")), u"?");  // lead byte cut short
#endif
}

TEST(CodePage, KeepsEmbeddedNulsAndLongText)
{
    CodePageScope scope(1252);
    std::u16string text(u"a\0b", 3);
    EXPECT_EQ(toAnsi(text), std::string("a\0b", 3));
    std::u16string big(100000, u'\u00e9');
    std::string ansi = toAnsi(big);
    EXPECT_EQ(ansi, std::string(100000, '\xe9'));
    EXPECT_EQ(fromAnsi(ansi), big);
    EXPECT_EQ(toAnsi(nullptr, 5), "");
}

#ifndef _WIN32
// ASCII text skips iconv in the code pages that keep ASCII: iconv must agree that each ASCII
// byte is itself in them.
TEST(CodePage, CodePagesThatKeepAsciiMapItToItself)
{
    int checked = 0;
    for (UINT codePage = 1; codePage < 65536; ++codePage) {
        if (!KeepsAscii(codePage)) continue;
        // One that iconv lacks (ISO-8859-12) converts as the default code page, which keeps ASCII.
        iconv_t cd = ::iconv_open("UTF-16LE", codePageCharset(codePage).c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) continue;
        ++checked;
        for (int byte = 1; byte < 0x80; ++byte) {
            char in = static_cast<char>(byte);
            unsigned char out[4] = {};
            char* inPtr = &in;
            char* outPtr = reinterpret_cast<char*>(out);
            std::size_t inLeft = 1, outLeft = sizeof out;
            ASSERT_NE(::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<std::size_t>(-1)) << codePage;
            EXPECT_EQ(sizeof out - outLeft, 2u) << codePage << " " << byte;
            EXPECT_EQ(out[0] | out[1] << 8, byte) << codePage << " " << byte;
        }
        ::iconv_close(cd);
    }
    EXPECT_GT(checked, 40);
    CodePageScope scope(1251);
    EXPECT_EQ(toAnsi(u"plain text"), "plain text");
    EXPECT_EQ(fromAnsi(std::string("plain text")), u"plain text");
}
#endif

TEST(CodePage, UnknownCodePageFallsBackToDefault)
{
    CodePageScope scope(12345);
    // 0xE9 is é in 1252, so the unknown page neither fails nor yields a question mark.
    EXPECT_EQ(toAnsi(u"\u00e9"), "\xe9");
}

TEST(CodePage, ConvertersArePerThread)
{
    // Set before the thread starts and kept until after the join. This letter is 0xCF in 1251 but
    // has no place in 1252, so the result also shows that the second thread sees the setting.
    CodePageScope scope(1251);
    std::string other;
    std::thread t([&] {
        for (int i = 0; i < 1000; ++i) other = toAnsi(u"\u041f");
    });
    std::string mine;
    for (int i = 0; i < 1000; ++i) mine = toAnsi(u"\u041f");
    // The join must come before other is read, since the thread writes to it without a lock.
    t.join();
    EXPECT_EQ(mine, "\xcf");
    EXPECT_EQ(other, "\xcf");
}

}  // namespace
