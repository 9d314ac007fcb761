// Named parameters: what reaches the converter and what is dropped.
#include "core/CoreTestSupport.h"

namespace orvi::test {
namespace {

VARIANT i4(LONG v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

// Members are built in declaration order and released in reverse, so the spy converter is in place
// before the object is created and is still there when the object goes. Declaring file first would
// let it be created without the spy.
class AdditionalParams : public ::testing::Test {
protected:
    SpyConverterScope converter;
    ComPtr<IAudioFile4> file = newAudioFile();

    void putFormat() { ASSERT_EQ(file->put_audioFormat(makeFormat(1, 44100, 2, 16).get()), S_OK); }
    std::vector<std::u16string> received()
    {
        std::vector<std::u16string> names;
        for (auto& p : converter.spy().params) names.push_back(p.name);
        return names;
    }
};

TEST_F(AdditionalParams, PrefixedNamesReachTheConverterOnceAFormatIsPut)
{
    Bstr name(u"AudioCompress::WriteMpeg3VbrHeader");
    // The call answers S_OK although nothing is passed on, so a caller cannot tell a dropped
    // parameter from its result.
    EXPECT_EQ(file->SetAdditionalParam(name.get(), i4(7)), S_OK);
    EXPECT_TRUE(received().empty()) << "dropped while the audio track number is -1";

    putFormat();
    EXPECT_EQ(file->SetAdditionalParam(name.get(), i4(7)), S_OK);
    // The prefix up to and including the two colons is cut off, and only the rest reaches the
    // converter.
    ASSERT_EQ(received(), std::vector<std::u16string>{u"WriteMpeg3VbrHeader"});
    EXPECT_EQ(converter.spy().params[0].value.vt, VT_I4);
    EXPECT_EQ(converter.spy().params[0].value.lVal, 7);

    // A name that is the prefix and nothing else still counts as prefixed, so an empty name is
    // passed on.
    Bstr prefixOnly(u"AudioCompress::");
    file->SetAdditionalParam(prefixOnly.get(), i4(1));
    EXPECT_EQ(received().back(), u"");

    file->CloseFile();
    file->SetAdditionalParam(name.get(), i4(1));
    // The two entries are the named one and the empty one from above; the call after CloseFile
    // adds none.
    EXPECT_EQ(received().size(), 2u) << "CloseFile makes the track number -1 again";
}

TEST_F(AdditionalParams, OtherNamesAreIgnored)
{
    putFormat();
    // These fail by having the prefix later in the name, by differing in case, by lacking it, or
    // by being empty.
    for (const char16_t* text : {u"xAudioCompress::Quality", u"audiocompress::Quality", u"riffwritebroadcastmpeg",
                                 u"RiffWriteBroadcastMpeg", u""}) {
        Bstr name(text);
        EXPECT_EQ(file->SetAdditionalParam(name.get(), i4(1)), S_OK);
    }
    EXPECT_EQ(file->SetAdditionalParam(nullptr, i4(1)), S_OK);
    EXPECT_TRUE(received().empty());
}

TEST_F(AdditionalParams, GetLeavesTheVariantAlone)
{
    // The variant starts with a recognisable type and value, so any write by the getter would
    // show.
    VARIANT value = i4(42);
    Bstr name(u"RiffWriteBroadcastMpeg");
    EXPECT_EQ(file->GetAdditionalParam(name.get(), &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 42);
}

}  // namespace
}  // namespace orvi::test
