// Reading and seeking PCM through the real converter: exact frame counts, the carry buffer,
// time stamps, the discontinuity flag and the end of the stream.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

#include "core/CoreTestSupport.h"

namespace orvi::test {
namespace {

// An ".orvif" file: an 18-byte PCM wave format, then the samples.
std::vector<BYTE> orvifFile(WORD channels, DWORD rate, WORD bits, const std::vector<BYTE>& samples)
{
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = channels;
    wf.nSamplesPerSec = rate;
    wf.wBitsPerSample = bits;
    // Bytes of one frame over all channels: 4 channels of 16 bits give 8. The byte rate on the
    // next line is built from it, so it has to be set first.
    wf.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
    // Sized once and filled: GCC 12 warns about an insert that grows a filled vector.
    std::vector<BYTE> bytes(sizeof wf + samples.size());
    std::memcpy(bytes.data(), &wf, sizeof wf);
    std::copy(samples.begin(), samples.end(), bytes.begin() + sizeof wf);
    return bytes;
}

// Repeatable bytes from a linear congruential generator with a fixed start, so a read from the
// wrong offset shows up as a mismatch. Bits 16 to 23 are taken because the lowest bits of such a
// generator repeat after a few steps.
std::vector<BYTE> pattern(std::size_t n)
{
    std::vector<BYTE> bytes(n);
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<BYTE>(x >> 16);
    }
    return bytes;
}

// Each test starts with an object that has no file open, so settings can be made before openOrvif.
// The sample bytes are kept without the wave format in front, and payloads are compared with them
// by byte offset.
class Reading : public ::testing::Test {
protected:
    ComPtr<IAudioFile4> file = newAudioFile();
    TempDir dir;
    std::vector<BYTE> samples;

    void openOrvif(WORD channels, DWORD rate, WORD bits, std::size_t frames)
    {
        samples = pattern(frames * channels * bits / 8);
        std::string path = dir.file("stream.orvif");
        writeFile(path, orvifFile(channels, rate, bits, samples));
        Bstr name(path);
        ASSERT_EQ(file->OpenFile(name.get()), S_OK);
    }
    // The read must return S_OK even when there is nothing left; the end of the stream shows only
    // as a null pointer.
    ComPtr<IMediaAudioBuffer> readFrames(LONG frames)
    {
        ComPtr<IUnknown> out;
        EXPECT_EQ(file->ReadAudioSamples(frames, out.put()), S_OK);
        return out.as<IMediaAudioBuffer>(IID_IMediaAudioBuffer);
    }
    double currentTime()
    {
        double t = -1;
        file->get_audioCurrentTime(&t);
        return t;
    }
};

LONG framesIn(IMediaAudioBuffer* buffer)
{
    LONG frames = -1;
    buffer->get_SampleCount(&frames);
    return frames;
}

SHORT discontinuityOf(IMediaAudioBuffer* buffer)
{
    SHORT flag = -1;
    buffer->get_Discontinuity(&flag);
    return flag;
}

TEST_F(Reading, ReadAudioRoundsDownToWholeChannelGroups)
{
    openOrvif(4, 22050, 16, 30000);
    ComPtr<IUnknown> out;
    // 1000 ms at 22050 Hz are 22050 frames, which is no multiple of the 4 channels; the next lower
    // multiple is 22048.
    ASSERT_EQ(file->ReadAudio(1000, out.put()), S_OK);
    auto buffer = out.as<IMediaAudioBuffer>(IID_IMediaAudioBuffer);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(framesIn(buffer.get()), 22048);
    double duration = 0;
    buffer->get_Duration(&duration);
    // The duration follows the frames handed out, about 999.91 ms, and not the 1000 ms asked for.
    EXPECT_NEAR(duration, 22048 * 1000.0 / 22050, 1e-9);
}

TEST_F(Reading, ReadsGiveTheFileBytesWhateverTheRequestSizes)
{
    openOrvif(2, 44100, 16, 50000);
    std::vector<BYTE> got;
    double expectedStamp = 0;
    // The first six requests add up to 25436 frames. The last asks for far more than the 24564
    // that remain and gets just those, so the joined payloads must equal the whole file.
    for (LONG request : {1000, 1, 4095, 7, 20000, 333, 100000}) {
        auto buffer = readFrames(request);
        if (!buffer) break;
        double stamp = -1;
        buffer->get_TimeStamp(&stamp);
        EXPECT_NEAR(stamp, expectedStamp, 1e-6);
        auto payload = payloadOf(buffer.get());
        got.insert(got.end(), payload.begin(), payload.end());
        // A frame is 4 bytes here. The expected stamp grows by what was delivered, not by what was
        // requested, which matters for the short last read.
        expectedStamp += static_cast<double>(payload.size() / 4) * 1000.0 / 44100;
    }
    EXPECT_EQ(got, samples);
    EXPECT_NEAR(currentTime(), 50000 * 1000.0 / 44100, 1e-6);
}

TEST_F(Reading, NearTheEndFewerFramesThenNull)
{
    openOrvif(1, 8000, 16, 8000 + 600);
    ASSERT_TRUE(readFrames(8000));
    // 600 of the 8600 frames are left, and at 8000 Hz they last 75 ms.
    auto last = readFrames(1000);
    ASSERT_TRUE(last);
    EXPECT_EQ(framesIn(last.get()), 600);
    double duration = 0;
    last->get_Duration(&duration);
    EXPECT_DOUBLE_EQ(duration, 75.0);
    EXPECT_FALSE(readFrames(1000)) << "the end of the stream is a null buffer";
}

TEST_F(Reading, SeekLandsOnTimeAndFlagsTheNextBuffer)
{
    openOrvif(2, 44100, 16, 44100 * 4);
    auto first = readFrames(100);
    ASSERT_TRUE(first);
    EXPECT_EQ(discontinuityOf(first.get()), 1) << "the seek of OpenFile flags the first buffer";
    EXPECT_EQ(discontinuityOf(readFrames(100).get()), 0);

    ASSERT_EQ(file->Seek(2500), S_OK);
    // The position may be off by at most the time of one frame, about 0.023 ms.
    EXPECT_NEAR(currentTime(), 2500, 1000.0 / 44100);
    auto next = readFrames(441);
    ASSERT_TRUE(next);
    EXPECT_EQ(discontinuityOf(next.get()), 1);
    // 2500 ms at 44100 Hz is frame 110250, and each frame has 4 bytes.
    const std::size_t at = 110250 * 4;
    auto payload = payloadOf(next.get());
    ASSERT_EQ(payload.size(), 441u * 4);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), samples.begin() + at));
}

TEST_F(Reading, ZeroDurationReadsOneChunk)
{
    openOrvif(2, 44100, 16, 10000);
    ComPtr<IUnknown> out;
    ASSERT_EQ(file->ReadAudio(0, out.put()), S_OK);
    ASSERT_TRUE(out);
    auto payload = payloadOf(out.get());
    // One chunk is 2048 bytes here, that is 512 frames of 4 bytes.
    ASSERT_EQ(payload.size(), 2048u);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), samples.begin()));
}

TEST_F(Reading, SkipAudioMovesForwardOnly)
{
    openOrvif(1, 8000, 16, 8000);
    // Zero and negative skips must leave the position at the start.
    file->SkipAudio(0);
    file->SkipAudio(-5);
    EXPECT_EQ(currentTime(), 0.0);
    file->SkipAudio(250);
    EXPECT_DOUBLE_EQ(currentTime(), 250.0);
    auto payload = payloadOf(readFrames(10).get());
    // 250 ms at 8000 Hz are 2000 frames of 2 bytes, so the payload starts at byte 4000.
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), samples.begin() + 2000 * 2));
}

TEST_F(Reading, NothingIsReadUnlessReading)
{
    ComPtr<IUnknown> out;
    // Reading with no file open is no error: the call gives S_OK and a null buffer, and the same
    // holds after CloseFile below.
    EXPECT_EQ(file->ReadAudioSamples(100, out.put()), S_OK);
    EXPECT_FALSE(out);
    EXPECT_EQ(file->ReadAudio(100, out.put()), S_OK);
    EXPECT_FALSE(out);
    openOrvif(1, 8000, 16, 800);
    EXPECT_EQ(file->ReadAudioSamples(-5, out.put()), S_OK);
    EXPECT_FALSE(out) << "a negative count reads nothing";
    file->CloseFile();
    EXPECT_EQ(file->ReadAudioSamples(100, out.put()), S_OK);
    EXPECT_FALSE(out);
}

TEST_F(Reading, CompressedAudioHandsOutTheStoredBytes)
{
    // The stored bytes of a PCM file are its samples, so 1000 frames of 4 bytes give 4000 bytes,
    // and the position moves on by 1000 / 8000 s, which is 125 ms.
    file->put_CompressedAudio(VARIANT_TRUE);
    openOrvif(2, 8000, 16, 3000);
    auto buffer = readFrames(1000);
    ASSERT_TRUE(buffer);
    auto payload = payloadOf(buffer.get());
    ASSERT_EQ(payload.size(), 4000u);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), samples.begin()));
    EXPECT_DOUBLE_EQ(currentTime(), 125.0);
}

// A converter that throws or fails while decoding (no decoder, a codec module that cannot be
// loaded) fails the read: nothing is handed out, and the error is the component's, never S_OK
// with an empty stream that would pass for the end of the file.
TEST(ReadingFailures, AConverterThatThrowsOrFailsFailsTheRead)
{
    constexpr HRESULT kCodecNotInstalled = static_cast<HRESULT>(0x80040502u);
    // A case either throws from inside the conversion or has the converter return a failing
    // result; expected is what the read must report for it.
    struct Case {
        std::function<void()> fault;
        HRESULT result;
        HRESULT expected;
    };
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, S_OK, ORVI_E_MEMORY},
        {[] { throw std::runtime_error("decoder"); }, S_OK, ORVI_E_UNEXPECTED},
        {nullptr, E_FAIL, kCodecNotInstalled},
        {nullptr, E_OUTOFMEMORY, ORVI_E_MEMORY},
    };
    for (const Case& c : cases) {
        // Declared before the audio file object, so the spy is in place when that object is made
        // and is still there when it is released.
        SpyConverterScope converter;
        ComPtr<IAudioFile4> file = newAudioFile();
        TempDir dir;
        const std::string path = dir.file("voice.pcm");
        writeFile(path, std::vector<std::uint8_t>(32000, 0));
        Bstr name(path);
        ASSERT_EQ(file->OpenFile(name.get()), S_OK);
        // The fault is set only after OpenFile has succeeded, so the failure falls on the read.
        converter.spy().onConvert = c.fault;
        converter.spy().convertResult = c.result;
        // A request for 0 frames is tried as well, since it must not slip past the converter's
        // error as an empty success.
        for (LONG frames : {0, 100}) {
            ComPtr<IUnknown> out;
            EXPECT_EQ(file->ReadAudioSamples(frames, out.put()), c.expected) << frames;
            EXPECT_FALSE(out) << frames;
        }
        // With the fault gone the same object must read again: a failed read does not leave it in
        // a failed state.
        converter.spy().onConvert = nullptr;
        converter.spy().convertResult = S_OK;
        ComPtr<IUnknown> out;
        EXPECT_EQ(file->ReadAudioSamples(100, out.put()), S_OK);
    }
}

}  // namespace
}  // namespace orvi::test
