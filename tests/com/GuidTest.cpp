/*
 * Checks the conversion between GUIDs and their braced text in both directions, with the buffer
 * size at its limit, and that malformed text is refused. The interface and class parsers are given
 * the same bad text because they report it with different errors.
 */
#include <gtest/gtest.h>

#include <orvi/AudioFile4.h>

#include "com/RegistryScope.h"

namespace {

TEST(Guid, FormatAndParseRoundTrip)
{
    // Two braces, 32 hex digits and 4 hyphens make 38 characters; the terminator makes 39.
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(CLSID_AudioFile4, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{A3C38F87-1238-4FAE-884E-CBB89A7820A8}");
    GUID back{};
    ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, CLSID_AudioFile4);
    // Lower-case hex digits are accepted too.
    ASSERT_EQ(IIDFromString(u"{32dc6115-70a3-43e1-993c-3eeeb0ec9452}", &back), S_OK);
    EXPECT_EQ(back, IID_IAudioFile4);
    // One unit short of the terminator, so the call reports 0 and not a shortened text.
    EXPECT_EQ(StringFromGUID2(CLSID_AudioFile4, text, 38), 0);
}

TEST(Guid, RejectsMalformedText)
{
    orvi::test::RegistryScope registry;  // text that is no GUID is looked up as a ProgID
    const char16_t* bad[] = {
        u"",
        u"A3C38F87-1238-4FAE-884E-CBB89A7820A8",
        u"{A3C38F87-1238-4FAE-884E-CBB89A7820A}",
        u"{A3C38F87-1238-4FAE-884E-CBB89A7820A8",
        u"{A3C38F87-1238-4FAE-884ECCBB89A7820A8}",
        u"{G3C38F87-1238-4FAE-884E-CBB89A7820A8}",
        u"{A3C38F87-1238-4FAE-884E-CBB89A7820A8}x",
    };
    for (const char16_t* text : bad) {
        IID iid{};
        // The text is narrowed unit by unit for the message, which works because the entries are
        // plain ASCII.
        EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG) << std::string(text, text + std::char_traits<char16_t>::length(text));
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
    }
}

}  // namespace
