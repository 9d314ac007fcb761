// Round trips through the audio file object: PCM written through CreateVideoFile, WriteAudio
// and CloseFile into each container with each of its encoders, then read back with OpenFile
// and ReadAudioSamples.
#include <gtest/gtest.h>

#include "mediacore/ConverterTesting.h"

using orvi::com::ComPtr;
using namespace orvi::test;

namespace {

// One container paired with one encoder. The write part says what to create, and the two limits
// say how closely the result must match.
struct Case {
    const char* name;
    FileWrite write;
    double minSnrDb;  // 0: bit-exact
    // How far the length the file reports may stray from the frames written: the codec's
    // priming and the padding of its last frame.
    long lengthSlack;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Opens the finished file afresh and turns its duration in milliseconds into frames. Rounding
// undoes the division: 88277 frames at 44100 Hz are about 2001.75 ms and come back as 88277. If
// the getter leaves the duration at -1, the result is negative and fails the caller's comparison.
long reportedFrames(const std::string& path, int rate)
{
    auto file = newAudioFile();
    double duration = -1;
    EXPECT_EQ(S_OK, file->OpenFile(Bstr(path).get()));
    file->get_audioDuration(&duration);
    file->CloseFile();
    return std::lround(duration * rate / 1000.0);
}

// Slides the first 4096 frames of the first channel of a along b and returns the shift, in frames,
// with the largest sum of products. The caller must pass at least 4096 frames in a; the shortest
// case here has 16077. If b is too short for even one window, the result is 0.
std::size_t bestDelay(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int channels)
{
    std::size_t best = 0;
    // Low enough that the first shift is taken even when its score is negative.
    double bestScore = -1e300;
    for (std::size_t d = 0; d < 4000 && (d + 4096) * channels <= b.size(); ++d) {
        double score = 0;
        for (std::size_t i = 0; i < 4096; ++i) score += static_cast<double>(a[i * channels]) * b[(i + d) * channels];
        if (score > bestScore) {
            bestScore = score;
            best = d;
        }
    }
    return best;
}

// Compares the middle eight tenths of the frames, so a codec's start and end do not weigh on the
// figure. Samples past the end of b count as silence, which turns missing audio into noise. Noise
// at a hundredth of the signal's energy gives 20 dB; no noise at all gives 200 instead of a
// division by zero.
double snrDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b, std::size_t delay, int channels)
{
    double signal = 0, noise = 0;
    const std::size_t frames = a.size() / channels;
    for (std::size_t i = frames / 10; i < frames * 9 / 10; ++i)
        for (int c = 0; c < channels; ++c) {
            const std::size_t at = (i + delay) * channels + c;
            const double x = a[i * channels + c], y = at < b.size() ? b[at] : 0.0;
            signal += x * x;
            noise += (x - y) * (x - y);
        }
    return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

class ConverterFileRoundTrip : public testing::TestWithParam<Case> {};

TEST_P(ConverterFileRoundTrip, ReadsBackWhatWasWritten)
{
    const Case& test = GetParam();
    const FileWrite& c = test.write;
    TempDir dir;
    const std::string path = dir.file(c.file);
    const std::size_t frames = static_cast<std::size_t>(c.rate) * 2 + 77;
    // The last argument falls with the rate to stay well under half of it: 2000 at 8000 Hz, but
    // 3000 at 44100 Hz.
    const auto pcm = sweep16(c.rate, c.channels, frames, 200.0, std::min(3000.0, c.rate / 4.0));
    writeThroughFile(c, path, pcm);
    const auto back = readThroughFile(path, c.channels);
    EXPECT_NEAR(static_cast<double>(reportedFrames(path, c.rate)), static_cast<double>(frames),
                static_cast<double>(test.lengthSlack));
    // Zero marks the lossless cases. Comparing whole vectors also checks the length, and no delay
    // is allowed for.
    if (test.minSnrDb == 0) {
        EXPECT_EQ(pcm, back);
        return;
    }
    // Correlation finds the codec delay to within a sample or two; the best SNR near it decides.
    const std::size_t found = bestDelay(pcm, back, c.channels);
    std::size_t delay = found;
    // The start is clamped because the subtraction is unsigned: a found delay of 2 searches 0 to
    // 5, one of 1105 searches 1102 to 1108.
    for (std::size_t d = found > 3 ? found - 3 : 0; d <= found + 3; ++d)
        if (snrDb(pcm, back, d, c.channels) > snrDb(pcm, back, delay, c.channels)) delay = d;
    EXPECT_GT(snrDb(pcm, back, delay, c.channels), test.minSnrDb) << "delay " << delay;
    // No tail lost: everything written comes back, within a few frames of the found delay.
    EXPECT_GE(back.size() / c.channels + 8, frames + delay);
}

// Only PCM and FLAC ask for exact samples; the speech codecs GSM and AMR have the lowest limits.
// Many slacks are codec frames: 2 * 1152 is two MPEG Layer II frames, and 160 and 320 are one 20
// ms AMR frame at 8000 and 16000 Hz.
const Case kCases[] = {
    {"WavePcm", {1, "a.wav", extensibleBlock(2, 44100, 16, 16, 0x3), &CLSID_MediaAudioFormat, 44100, 2}, 0, 0},
    {"WaveAlaw", {1, "a.wav", codedBlock(WAVE_FORMAT_ALAW, 2, 44100, 8), &CLSID_MediaAudioFormat, 44100, 2}, 30, 0},
    {"WaveMulaw", {1, "a.wav", codedBlock(WAVE_FORMAT_MULAW, 1, 8000, 8), &CLSID_MediaAudioFormat, 8000, 1}, 30, 0},
    {"WaveImaAdpcm", {1, "a.wav", codedBlock(WAVE_FORMAT_IMA_ADPCM, 2, 22050, 4), &CLSID_MediaAudioFormat, 22050, 2}, 20, 2048},
    {"WaveMsAdpcm", {1, "a.wav", codedBlock(WAVE_FORMAT_ADPCM, 2, 22050, 4), &CLSID_MediaAudioFormat, 22050, 2}, 20, 2048},
    {"WaveGsm", {1, "a.wav", codedBlock(WAVE_FORMAT_GSM610, 1, 8000, 0), &CLSID_MediaAudioFormat, 8000, 1}, 5, 320},
    {"WaveMpeg3", {1, "a.wav", codedBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), &CLSID_MediaMpeg3Format, 44100, 2}, 20, 3409},
    {"AiffPcm", {2, "a.aif", pcmBlock(2, 44100, 16), &CLSID_MediaAudioFormat, 44100, 2}, 0, 0},
    {"AifcAlaw", {2, "a.aifc", codedBlock(WAVE_FORMAT_ALAW, 2, 44100, 8), &CLSID_MediaAudioFormat, 44100, 2}, 30, 0},
    {"AifcMulaw", {2, "a.aifc", codedBlock(WAVE_FORMAT_MULAW, 1, 8000, 8), &CLSID_MediaAudioFormat, 8000, 1}, 30, 0},
    {"AifcIma4", {2, "a.aifc", codedBlock(WAVE_FORMAT_AIFC_IMA4, 2, 44100), &CLSID_MediaAudioFormat, 44100, 2}, 20, 64},
    {"Mpeg2", {3, "a.mp2", codedBlock(WAVE_FORMAT_MPEG, 2, 48000, 0), &CLSID_MediaAudioFormat, 48000, 2}, 15, 2 * 1152},
    {"Mpeg3", {3, "a.mp3", codedBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), &CLSID_MediaMpeg3Format, 44100, 2}, 20, 0},
    {"Aac", {3, "a.aac", codedBlock(WAVE_FORMAT_AAC, 2, 44100), &CLSID_MediaAacFormat, 44100, 2}, 20, 2 * 1024},
    {"OggVorbis", {4, "a.ogg", codedBlock(WAVE_FORMAT_OGG_VORBIS, 2, 44100), &CLSID_MediaOggVorbisFormat, 44100, 2}, 20, 0},
    {"Ac3", {5, "a.ac3", codedBlock(WAVE_FORMAT_AC3, 2, 48000), &CLSID_MediaAudioFormat, 48000, 2}, 20, 2 * 1536},
    {"Dts", {5, "a.dts", codedBlock(WAVE_FORMAT_DTS, 2, 48000), &CLSID_MediaAudioFormat, 48000, 2}, 20, 2 * 512},
    {"AmrNarrow", {7, "a.amr", codedBlock(WAVE_FORMAT_AMR, 1, 8000), &CLSID_MediaAudioFormat, 8000, 1}, 3, 160},
    {"AmrWide", {7, "a.awb", codedBlock(WAVE_FORMAT_AMR, 1, 16000), &CLSID_MediaAudioFormat, 16000, 1}, 3, 320},
    {"Flac", {8, "a.flac", codedBlock(WAVE_FORMAT_FLAC, 2, 44100, 16), &CLSID_MediaAudioFormat, 44100, 2}, 0, 0},
};

// The name becomes the last part of the test's full name, so it must be unique in the table and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Containers, ConverterFileRoundTrip, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
