// Named parameters: what reaches the converter and what is dropped.
#include "core/CoreTestSupport.h"

namespace orvi::test {
namespace {

// Checks SetAdditionalParam and GetAdditionalParam on the audio file object from two sides. The
// fixture tests put a spy in the converter's place and look at which names and values arrive
// there. The others go by the HRESULT and by what the VARIANT holds afterwards. A format has to be
// put before a prefixed name is forwarded, and CloseFile ends the forwarding again.
VARIANT i4(LONG v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

class AdditionalParams : public ::testing::Test {
protected:
    // Declared before `file`, so the spy is in place when the file object is created and outlives
    // it.
    SpyConverterScope converter;
    ComPtr<IAudioFile4> file = newAudioFile();

    void putFormat() { ASSERT_EQ(file->put_audioFormat(makeFormat(1, 44100, 2, 16).get()), S_OK); }
    // Names come in order of arrival, so back() is the latest one forwarded.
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
    EXPECT_EQ(file->SetAdditionalParam(name.get(), i4(7)), S_OK);
    EXPECT_TRUE(received().empty()) << "dropped while the audio track number is -1";

    putFormat();
    EXPECT_EQ(file->SetAdditionalParam(name.get(), i4(7)), S_OK);
    // An ASSERT, because the next lines index params[0].
    ASSERT_EQ(received(), std::vector<std::u16string>{u"WriteMpeg3VbrHeader"});
    EXPECT_EQ(converter.spy().params[0].value.vt, VT_I4);
    EXPECT_EQ(converter.spy().params[0].value.lVal, 7);

    // The prefix alone is still forwarded, with an empty name left once it is cut off.
    Bstr prefixOnly(u"AudioCompress::");
    file->SetAdditionalParam(prefixOnly.get(), i4(1));
    EXPECT_EQ(received().back(), u"");

    file->CloseFile();
    file->SetAdditionalParam(name.get(), i4(1));
    EXPECT_EQ(received().size(), 2u) << "CloseFile makes the track number -1 again";
}

TEST_F(AdditionalParams, OtherNamesAreIgnored)
{
    putFormat();
    // The prefix must stand at the start and match in case. The result is S_OK even for a dropped
    // name, so only the spy shows the difference.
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
    VARIANT value = i4(42);
    Bstr name(u"RiffWriteBroadcastMpeg");
    EXPECT_EQ(file->GetAdditionalParam(name.get(), &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 42);
}

// An open MP3 file says the encoder delay and padding of its LAME tag; a file without them
// leaves the VARIANT as it was.
TEST(StreamDelayParams, AnOpenFileSaysWhatItsHeaderRecords)
{
    const struct {
        const char* fixture;
        VARIANT delay, padding;
        const char16_t* encoder;  // null: left as it was
    } cases[] = {
        {"codecs/mp3.mp3", i4(576), i4(823), u"LAME3.100"},
        {"codecs/pcm16.wav", i4(-7), i4(-7), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        ComPtr<IAudioFile4> file = newAudioFile();
        ASSERT_EQ(file->OpenFile(Bstr(fixture(c.fixture)).get()), S_OK);
        // The first pair fixes the element type, which lets the second be a bare brace list.
        for (auto [name, expected] : {std::pair{u"MpegEncoderDelay", c.delay}, {u"MpegPadding", c.padding}}) {
            VARIANT value = i4(-7);
            EXPECT_EQ(file->GetAdditionalParam(Bstr(name).get(), &value), S_OK);
            // For the WAV row the expected number equals the preset -7, so this also shows that
            // nothing was stored.
            EXPECT_EQ(value.vt, VT_I4);
            EXPECT_EQ(value.lVal, expected.lVal);
        }
        VARIANT encoder = i4(-7);
        EXPECT_EQ(file->GetAdditionalParam(Bstr(u"MpegEncoder").get(), &encoder), S_OK);
        if (c.encoder) {
            ASSERT_EQ(encoder.vt, VT_BSTR);
            EXPECT_EQ(std::u16string(encoder.bstrVal, encoder.bstrVal + SysStringLen(encoder.bstrVal)), c.encoder);
        } else {
            EXPECT_EQ(encoder.vt, VT_I4);
        }
        // Frees the string if one was returned; a VT_I4 value needs no freeing.
        VariantClear(&encoder);
    }
}

// The rows bracket the limits: 0 and 4095 pass while -1 and 4096 fail, nine characters pass while
// ten fail. A non-ASCII letter or the wrong VARIANT type is refused as well.
TEST(StreamDelayParams, ValuesTheHeaderCannotHoldAreRefused)
{
    ComPtr<IAudioFile4> file = newAudioFile();
    auto text = [](const char16_t* s) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        // The returned VARIANT owns this string until the loop below clears it.
        v.bstrVal = SysAllocString(Bstr(s).get());
        return v;
    };
    const struct {
        const char16_t* name;
        VARIANT value;
        HRESULT expected;
    } cases[] = {
        {u"MpegEncoderDelay", i4(0), S_OK},
        {u"MpegEncoderDelay", i4(4095), S_OK},
        {u"MpegPadding", i4(4096), E_INVALIDARG},
        {u"MpegPadding", i4(-1), E_INVALIDARG},
        {u"MpegEncoderDelay", text(u"576"), E_INVALIDARG},
        {u"MpegEncoder", text(u"LAME3.100"), S_OK},
        {u"MpegEncoder", text(u"LAME3.100b"), E_INVALIDARG},
        {u"MpegEncoder", text(u"L\u00c4ME"), E_INVALIDARG},
        {u"MpegEncoder", i4(3), E_INVALIDARG},
    };
    // Taken by copy because VariantClear needs a mutable VARIANT. The copy shares its BSTR with
    // the table row, so the row must not be used or cleared afterwards.
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        EXPECT_EQ(file->SetAdditionalParam(Bstr(c.name).get(), c.value), c.expected);
        VariantClear(&c.value);
    }
}

}  // namespace
}  // namespace orvi::test
