// AMR storage files from the component's own encoders (opencore-amrnb, vo-amrwbenc) in several
// modes, against ffprobe's frame count and ffmpeg's decoded length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/AmrInfo.h"
#include "mediacore/ConverterTesting.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CAmrInfo;
using namespace orvi::test;

// Returns bare AMR frames without the magic, which the caller has to put in front. The bitrate and
// the AMR format are set before Reset starts the encoder, then pump feeds it a mono 16-bit sweep
// and collects the payload.
std::vector<BYTE> encodeAmr(int rate, LONG bitrate, std::size_t frames)
{
    auto converter = newConverter();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = bitrate;
    EXPECT_EQ(S_OK, converter->SetAdditionalParam(Bstr(u"Bitrate").get(), v));
    auto target = formatOf(codedBlock(WAVE_FORMAT_AMR, 1, rate));
    EXPECT_EQ(S_OK, converter->SetInputFormat(target.get()));
    EXPECT_EQ(S_OK, converter->Reset(CONVERTER_RESET_ENCODE)) << lastError(converter.get());
    return pump(converter.get(), pcmBlock(1, rate, 16), bytesOf16(sweep16(rate, 1, frames)), 8192, true).payload;
}

// -count_packets makes ffprobe read the whole file, and without it nb_read_packets has no value.
// The csv option leaves the bare number. If there is none, stod throws and the test fails there.
double probed(const std::string& path, const std::string& entry)
{
    std::string out;
    EXPECT_EQ(run("ffprobe -v error -count_packets -show_entries stream=" + entry + " -of csv=p=0 '" + path + "'", &out),
              0);
    return std::stod(out);
}

// Two bytes make one sample, as the output is 16-bit and the stream mono.
std::uint64_t decodedSamples(const std::string& path)
{
    std::string pcm;
    EXPECT_EQ(run("ffmpeg -v error -i '" + path + "' -f s16le -", &pcm), 0);
    return pcm.size() / 2;
}

struct Mode {
    const char* name;
    int rate;
    LONG bitrate;
    // The number in the header byte of a speech frame, counted separately for narrowband and
    // wideband: 7 is 12.2 kbit/s in one, 8 is 23.85 in the other.
    unsigned frameType;
    std::size_t samples = 0;  // to encode; 0 for three seconds and a little
};

void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

class AmrInterop : public ::testing::TestWithParam<Mode> {};

TEST_P(AmrInterop, LengthMatchesFfmpeg)
{
    if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
    const Mode& m = GetParam();
    const bool wide = m.rate == 16000;
    TempDir dir;
    const std::string path = dir.file(wide ? "a.awb" : "a.amr");
    const std::string magic = wide ? "#!AMR-WB\n" : "#!AMR\n";
    std::vector<std::uint8_t> file(magic.begin(), magic.end());
    // The extra 77 samples leave the input ending inside a frame: 24077 samples at 8000 Hz are 150
    // frames of 160 and a part of one.
    const std::vector<BYTE> frames = encodeAmr(m.rate, m.bitrate, m.samples ? m.samples : static_cast<std::size_t>(m.rate) * 3 + 77);
    ASSERT_FALSE(frames.empty());
    file.insert(file.end(), frames.begin(), frames.end());
    writeFile(path, file);

    CAmrInfo amr;
    ASSERT_EQ(amr.Parse(path), 0);
    const auto packets = static_cast<std::uint64_t>(probed(path, "nb_read_packets"));
    EXPECT_EQ(amr.FrameCount, packets);
    // A frame lasts 20 ms, which is 160 samples at 8000 Hz and 320 at 16000 Hz.
    EXPECT_EQ(amr.TotalSamples, packets * (wide ? 320 : 160));
    EXPECT_EQ(amr.TotalSamples, decodedSamples(path)) << "ffprobe's duration is a bitrate estimate; decode instead";
    EXPECT_EQ(amr.FrameType, static_cast<int>(m.frameType));
    // The rate is stored low byte first, and both rates fit in the two bytes read here: 16000 is
    // 0x3E80.
    EXPECT_EQ(amr.Format[4] | amr.Format[5] << 8, m.rate);
    // Average bytes per second, rounded down: 12200 / 8 is 1525, and 4750 / 8 gives 593.
    EXPECT_EQ(amr.Format[8] | amr.Format[9] << 8, m.bitrate / 8);
}

// The last two rows encode just 160 and 640 samples, one narrowband and two wideband frames of
// input, to cover very short files.
INSTANTIATE_TEST_SUITE_P(Modes, AmrInterop,
                         ::testing::Values(Mode{"Narrow12k2", 8000, 12200, 7}, Mode{"Narrow4k75", 8000, 4750, 0},
                                           Mode{"Wide23k85", 16000, 23850, 8}, Mode{"Wide12k65", 16000, 12650, 2},
                                           Mode{"NarrowOneFrame", 8000, 12200, 7, 160},
                                           Mode{"WideTwoFrames", 16000, 12650, 2, 640}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
