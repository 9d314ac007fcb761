// Round trips through the audio file object: PCM written through CreateVideoFile, WriteAudio
// and CloseFile into each container with each of its encoders, then read back with OpenFile
// and ReadAudioSamples.
#include <gtest/gtest.h>

#include "mediacore/ConverterTesting.h"

using orvi::com::ComPtr;
using namespace orvi::test;

namespace {

struct Case {
    const char* name;
    FileWrite write;
    double minSnrDb;  // 0: bit-exact
};

std::size_t bestDelay(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int channels)
{
    std::size_t best = 0;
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
    const auto pcm = sweep16(c.rate, c.channels, frames, 200.0, std::min(3000.0, c.rate / 4.0));
    writeThroughFile(c, path, pcm);
    const auto back = readThroughFile(path, c.channels);
    if (test.minSnrDb == 0) {
        EXPECT_EQ(pcm, back);
        return;
    }
    const std::size_t delay = bestDelay(pcm, back, c.channels);
    EXPECT_GT(snrDb(pcm, back, delay, c.channels), test.minSnrDb) << "delay " << delay;
    // No tail lost: everything written comes back, within a few frames of the found delay.
    EXPECT_GE(back.size() / c.channels + 8, frames + delay);
}

const Case kCases[] = {
    {"WavePcm", {1, "a.wav", extensibleBlock(2, 44100, 16, 16, 0x3), &CLSID_MediaAudioFormat, 44100, 2}, 0},
    {"WaveAlaw", {1, "a.wav", codedBlock(WAVE_FORMAT_ALAW, 2, 44100, 8), &CLSID_MediaAudioFormat, 44100, 2}, 30},
    {"WaveMulaw", {1, "a.wav", codedBlock(WAVE_FORMAT_MULAW, 1, 8000, 8), &CLSID_MediaAudioFormat, 8000, 1}, 30},
    {"WaveImaAdpcm", {1, "a.wav", codedBlock(WAVE_FORMAT_IMA_ADPCM, 2, 22050, 4), &CLSID_MediaAudioFormat, 22050, 2}, 20},
    {"WaveMsAdpcm", {1, "a.wav", codedBlock(WAVE_FORMAT_ADPCM, 2, 22050, 4), &CLSID_MediaAudioFormat, 22050, 2}, 20},
    {"WaveGsm", {1, "a.wav", codedBlock(WAVE_FORMAT_GSM610, 1, 8000, 0), &CLSID_MediaAudioFormat, 8000, 1}, 5},
    {"WaveMpeg3", {1, "a.wav", codedBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), &CLSID_MediaMpeg3Format, 44100, 2}, 20},
    {"AiffPcm", {2, "a.aif", pcmBlock(2, 44100, 16), &CLSID_MediaAudioFormat, 44100, 2}, 0},
    {"AifcAlaw", {2, "a.aifc", codedBlock(WAVE_FORMAT_ALAW, 2, 44100, 8), &CLSID_MediaAudioFormat, 44100, 2}, 30},
    {"AifcMulaw", {2, "a.aifc", codedBlock(WAVE_FORMAT_MULAW, 1, 8000, 8), &CLSID_MediaAudioFormat, 8000, 1}, 30},
    {"AifcIma4", {2, "a.aifc", codedBlock(WAVE_FORMAT_AIFC_IMA4, 2, 44100), &CLSID_MediaAudioFormat, 44100, 2}, 20},
    {"Mpeg2", {3, "a.mp2", codedBlock(WAVE_FORMAT_MPEG, 2, 48000, 0), &CLSID_MediaAudioFormat, 48000, 2}, 15},
    {"Mpeg3", {3, "a.mp3", codedBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), &CLSID_MediaMpeg3Format, 44100, 2}, 20},
};

INSTANTIATE_TEST_SUITE_P(Containers, ConverterFileRoundTrip, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
