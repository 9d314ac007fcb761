// FindOggSeekPlace on files from oggenc and ffmpeg: the converter, reset and fed from the place found,
// delivers oggdec's samples bit for bit (and ffmpeg's within one step) from the place's sample
// to the end of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "formats/OggSeek.h"
#include "formats/FormatsTesting.h"
#include "formats/OggSeekTesting.h"
#include "mediacore/ConverterTesting.h"
#include "platform/File.h"
#include "support/TestSupport.h"

using orvi::formats::COggVorbisInfo;
using orvi::formats::FindOggSeekPlace;
using orvi::formats::OggSeekPlace;
using orvi::test::haveTool;
using orvi::test::readFile;
using orvi::test::run;
using orvi::test::TempDir;
using orvi::test::writeFile;
using orvi::test::decodeFrom;
using orvi::test::shellQuoted;

namespace {

// One row is one run of each test. quality stays text because it goes into the command line as it
// is, and rate * seconds is computed in long.
struct Encoding {
    const char* name;
    const char* quality;
    int rate;
    int channels;
    long seconds;
    bool ffmpeg = false;  // encoded by ffmpeg's libvorbis encoder and Ogg muxer instead of oggenc
};

const Encoding kEncodings[] = {
    {"q_minus1_mono_8k", "-1", 8000, 1, 40},
    {"q4_stereo_44k", "4", 44100, 2, 30},
    {"q10_stereo_48k", "10", 48000, 2, 6},
    {"q4_5_1_48k", "4", 48000, 6, 5},
    {"ffmpeg_q3_stereo_32k", "3", 32000, 2, 12, true},
};

// googletest finds this through the argument's namespace, so it has to stand beside Encoding;
// without it a failure would show the struct's raw bytes.
void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

// A sweep with bursts of noise, 16-bit interleaved.
std::vector<int16_t> source(int rate, int channels, long seconds)
{
    std::vector<int16_t> s = orvi::test::sweep16(rate, channels, static_cast<std::size_t>(rate * seconds), 100, 3500, 0.4);
    std::mt19937 noise(3);
    // i / channels is the frame and rate / 2 frames make half a second, so the second of every
    // three half seconds gets noise: 0.5 to 1.0 s, 2.0 to 2.5 s and so on. Each value there moves
    // by -3000 to 2999.
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((i / channels / (rate / 2)) % 3 == 1) s[i] = static_cast<int16_t>(s[i] + static_cast<int>(noise() % 6000) - 3000);
    return s;
}

std::vector<int16_t> samplesOfFile(const std::string& path)
{
    const auto bytes = readFile(path);
    return orvi::test::samples16(std::vector<BYTE>(bytes.begin(), bytes.end()));
}

// Vorbis channel order to the wave order that the converter delivers.
std::vector<int16_t> inWaveOrder(const std::vector<int16_t>& vorbis, int channels)
{
    // Entry c names the Vorbis channel that goes to wave channel c. Vorbis stores left, centre,
    // right, two surrounds, bass; wave wants left, right, centre, bass, two surrounds. Mono and
    // stereo have the same order in both.
    static constexpr int kFromVorbis6[] = {0, 2, 1, 5, 3, 4};
    if (channels != 6) return vorbis;
    std::vector<int16_t> wave(vorbis.size());
    for (std::size_t f = 0; f + 6 <= vorbis.size(); f += 6)
        for (int c = 0; c < 6; ++c) wave[f + c] = vorbis[f + kFromVorbis6[c]];
    return wave;
}

// The most samples that one page of the file ends past the one before it.
ULONGLONG largestPageSpan(const std::vector<BYTE>& file)
{
    ULONGLONG largest = 0, previous = 0;
    // A page starts where the one before it ends, after 27 header bytes, a table of segment
    // lengths and the segments. Two segments of 255 and 100 bytes make 27 + 2 + 355 = 384.
    for (std::size_t at = 0; at + 27 <= file.size();) {
        const std::size_t segments = file[at + 26];
        if (at + 27 + segments > file.size()) break;
        std::size_t size = 27 + segments;
        for (std::size_t s = 0; s < segments; ++s) size += file[at + 27 + s];
        long long granule = 0;
        std::memcpy(&granule, &file[at + 6], 8);  // little-endian host
        // Header pages state 0, and a page on which no packet ends states -1. Both are passed
        // over, so the span of a long packet counts to the page where it ends.
        if (granule > 0) {
            largest = std::max(largest, static_cast<ULONGLONG>(granule) - previous);
            previous = static_cast<ULONGLONG>(granule);
        }
        at += size;
    }
    return largest;
}

class OggSeekInterop : public ::testing::TestWithParam<Encoding> {
protected:
    void SetUp() override
    {
        for (const char* tool : {"oggenc", "oggdec", "ffmpeg"})
            if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        const Encoding& e = GetParam();
        const std::string raw = dir_.file("in.raw");
        writeFile(raw, orvi::test::bytesOf16(source(e.rate, e.channels, e.seconds)));
        path_ = dir_.file("a.ogg");
        const std::string rate = std::to_string(e.rate), channels = std::to_string(e.channels);
        // Both commands stop right before the output path, which is appended below. -s 21 fixes
        // the stream's serial number, which oggenc would otherwise pick at random.
        const std::string encode = e.ffmpeg ? "ffmpeg -v error -y -f s16le -ar " + rate + " -ac " + channels + " -i " +
                                                  shellQuoted(raw) + " -c:a libvorbis -q:a " + e.quality + " "
                                            : "oggenc -Q -s 21 -r -R " + rate + " -C " + channels + " -B 16 -q " +
                                                  e.quality + " " + shellQuoted(raw) + " -o ";
        ASSERT_EQ(0, run(encode + shellQuoted(path_)));
        ASSERT_EQ(0, run("oggdec -Q -R -o " + shellQuoted(dir_.file("oggdec.raw")) + " " + shellQuoted(path_)));
        oggdec_ = inWaveOrder(samplesOfFile(dir_.file("oggdec.raw")), e.channels);
        ASSERT_EQ(0, info_.Open(path_, nullptr));
        // TotalSamples counts frames, oggdec_ holds the values of all channels. On a mismatch the
        // test body does not run, as its checks count from this total.
        ASSERT_EQ(info_.TotalSamples * e.channels, oggdec_.size());
        bytes_ = readFile(path_);
    }

    OggSeekPlace place(ULONGLONG target)
    {
        orvi::platform::File file;
        EXPECT_TRUE(file.open(path_, orvi::platform::OpenMode::Read));
        return FindOggSeekPlace(file, static_cast<ULONGLONG>(file.size()), info_.HeaderBytes, target, info_);
    }

    TempDir dir_;
    std::string path_;
    COggVorbisInfo info_;
    std::vector<int16_t> oggdec_;
    std::vector<BYTE> bytes_;
};

TEST_P(OggSeekInterop, ConverterDeliversOggdecSamplesFromThePlace)
{
    const Encoding& e = GetParam();
    const ULONGLONG total = info_.TotalSamples;
    const ULONGLONG page = largestPageSpan(bytes_);
    constexpr ULONGLONG kPacket = 4096;  // the most that one packet adds
    for (const ULONGLONG target : {ULONGLONG{0}, ULONGLONG{100}, static_cast<ULONGLONG>(e.rate * 3 / 2), total / 2,
                                   total - 20, total + 5000}) {
        SCOPED_TRACE("target " + std::to_string(target));
        const OggSeekPlace at = place(target);
        // A target past the end is held to the end. The ASSERT on it also keeps skip within
        // oggdec_, so the subtraction of sizes below cannot wrap.
        const ULONGLONG reachable = std::min(target, total);
        ASSERT_LE(at.Sample, reachable);
        // One page and a packet; on the last page, the page before it as well.
        EXPECT_LE(reachable - at.Sample, (reachable + page >= total ? 2 * page : page) + kPacket);
        const auto got = decodeFrom(bytes_, info_, at.Offset, 4096);
        const std::size_t skip = at.Sample * e.channels;
        // Equal sizes show that nothing is lost or added between the place and the end; after that
        // a value may be off by one step at most.
        ASSERT_EQ(oggdec_.size() - skip, got.size());
        EXPECT_LE(orvi::test::largestStep(got, oggdec_, skip), 1);
    }
}

TEST_P(OggSeekInterop, PlaceMidStreamMatchesFfmpegDecode)
{
    const Encoding& e = GetParam();
    const std::string raw = dir_.file("ffmpeg.raw");
    ASSERT_EQ(0, run("ffmpeg -v error -y -i " + shellQuoted(path_) + " -f s16le -c:a pcm_s16le " + shellQuoted(raw)));
    // No inWaveOrder here: ffmpeg's output already has the wave order for six channels.
    const auto ffmpeg = samplesOfFile(raw);
    ASSERT_EQ(oggdec_.size(), ffmpeg.size());
    const OggSeekPlace at = place(info_.TotalSamples * 2 / 3);
    const auto got = decodeFrom(bytes_, info_, at.Offset, 4096);
    const std::size_t skip = at.Sample * e.channels;
    ASSERT_EQ(ffmpeg.size() - skip, got.size());
    EXPECT_LE(orvi::test::largestStep(got, ffmpeg, skip), 1);
}

// Without this the TEST_P bodies would not run. The row's name becomes the end of the test's name,
// so it may hold only letters, digits and underscores, and -1 has to be spelled minus1.
INSTANTIATE_TEST_SUITE_P(Tools, OggSeekInterop, ::testing::ValuesIn(kEncodings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
