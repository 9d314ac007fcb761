/*
 * Checks the C++ wrapper that turns failing calls on a media format object into exceptions. A
 * helper runs one wrapper call and gives back the HRESULT carried by the exception, so the tests
 * can compare it with what the COM method returns.
 */
#include <gtest/gtest.h>

#include "media/AudioFormatCalls.h"
#include "mediacore/MediaObjects.h"

using orvi::media::AudioFormatRef;
using orvi::media::MediaFormatError;
using namespace orvi::test;

namespace {

// S_OK stands for no exception. The reference is built outside the try block, so wrapping a null
// format must not throw; the error comes from the first call through it. Lambdas without captures
// convert to the plain function pointer.
HRESULT failureOf(void (*call)(AudioFormatRef&), IMediaAudioFormat* format)
{
    AudioFormatRef ref(format);
    try {
        call(ref);
    } catch (const MediaFormatError& e) {
        return e.hr;
    }
    return S_OK;
}

TEST(AudioFormatCalls, FailingCallsThrowWithTheirResult)
{
    auto format = createMediaObject<IMediaAudioFormat>(CLSID_MediaAudioFormat, IID_IMediaAudioFormat);
    EXPECT_EQ(E_INVALIDARG, failureOf([](AudioFormatRef& f) { f.setChannels(-1); }, format.get()));
    EXPECT_EQ(E_INVALIDARG, failureOf([](AudioFormatRef& f) { f.setWaveFormat(std::vector<BYTE>(10)); }, format.get()));
    EXPECT_EQ(E_POINTER, failureOf([](AudioFormatRef& f) { (void)f.formatTag(); }, nullptr));
    EXPECT_EQ(S_OK, failureOf([](AudioFormatRef& f) { f.setBitsPerSample(24); }, format.get()));
    try {
        AudioFormatRef(format.get()).setSampleRate(-1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("put_SampleRate"), std::string::npos);
    }
}

TEST(AudioFormatCalls, WaveFormatIsTheObjectsBlock)
{
    auto format = createMediaObject<IMediaAudioFormat>(CLSID_MediaAudioFormat, IID_IMediaAudioFormat);
    std::vector<BYTE> block = extensibleBlock(2, 48000, 24, 24, 0x3);
    AudioFormatRef ref(format.get());
    ref.setWaveFormat(block);
    EXPECT_EQ(block, ref.waveFormat());
    EXPECT_EQ(48000, ref.sampleRate());
}

}  // namespace
