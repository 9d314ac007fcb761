// AC-3 and E-AC-3 streams made by ffmpeg, checked against what ffprobe reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "formats/Ac3Info.h"
#include "formats/FormatsTesting.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CAc3Info;
using orvi::test::haveTool;
using orvi::test::run;
using orvi::test::TempDir;
using orvi::test::le16;
using orvi::test::le32;
using Bytes = std::vector<std::uint8_t>;

// Lets ffprobe demux the file and count its packets, which gives a length that does not rest on
// CAc3Info. Output that is not a number makes atol return 0, so the length comparison then fails
// instead of passing by chance.
long packetCount(const std::string& path)
{
    std::string out;
    EXPECT_EQ(run("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path + "'",
                  &out),
              0);
    return std::atol(out.c_str());
}

struct Encoding {
    const char* name;
    const char* options;  // ffmpeg output options
    const char* file;
    LONG type, channels, mask, rate;
    DWORD avgBytesPerSec;  // 0: not checked
    LONG frameSize;        // 0: not checked
};

// gtest finds this by argument-dependent lookup and prints the case name in failures rather than
// the raw bytes of the struct.
void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

class Ac3Interop : public ::testing::TestWithParam<Encoding> {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so a machine without the
        // tools reports a skip and no failure.
        if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
    }
    TempDir dir;
};

TEST_P(Ac3Interop, FormatAndLengthMatchTheEncoder)
{
    const Encoding& e = GetParam();
    const std::string path = dir.file(e.file);
    ASSERT_EQ(run(std::string("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=2:sample_rate=") +
                  std::to_string(e.rate) + "' " + e.options + " '" + path + "'"),
              0);
    CAc3Info info;
    ASSERT_EQ(info.Parse(path), 0);
    EXPECT_EQ(info.FirstFrame.Type, e.type);
    EXPECT_EQ(le16(info.Format, 0), 0x92u);
    EXPECT_EQ(le16(info.Format, 2), static_cast<unsigned>(e.channels));
    EXPECT_EQ(le32(info.Format, 4), static_cast<DWORD>(e.rate));
    EXPECT_EQ(le32(info.Format, 18), static_cast<DWORD>(e.mask));
    if (e.avgBytesPerSec) {
        EXPECT_EQ(le32(info.Format, 8), e.avgBytesPerSec);
    }
    if (e.frameSize) {
        EXPECT_EQ(info.FirstFrame.FrameSize, e.frameSize);
    }
    // A frame of six blocks holds 6 * 256 = 1536 samples. TotalSamples is an estimate from file
    // size and average rate, hence the tolerance of one frame.
    const auto samples = static_cast<ULONGLONG>(packetCount(path)) * 1536;
    EXPECT_NEAR(double(info.TotalSamples), double(samples), 1536.0);

    // The same stream behind 3000 bytes of other data.
    Bytes junk(3000);
    std::mt19937 random(3);
    // The remainder is 0 to 10, so the byte 0x0B cannot occur and the junk cannot contain a
    // syncword that would be taken for the first frame.
    for (auto& b : junk) b = static_cast<std::uint8_t>(random() % 0x0B);
    Bytes stream = orvi::test::readFile(path);
    stream.insert(stream.begin(), junk.begin(), junk.end());
    const std::string shifted = dir.file(std::string("junk-") + e.file);
    orvi::test::writeFile(shifted, stream);
    CAc3Info late;
    ASSERT_EQ(late.Parse(shifted), 0);
    EXPECT_EQ(late.FirstFrame.FrameSize, info.FirstFrame.FrameSize);
    EXPECT_EQ(le32(late.Format, 8), le32(info.Format, 8));
    EXPECT_EQ(le16(late.Format, 2), le16(info.Format, 2));
}

// Where both are given, rate and size agree: 1792 bytes * 48000 / 1536 = 56000 bytes per second.
// At 44100 Hz and 192 kbit/s a frame would need about 835.9 bytes, so sizes alternate and neither
// value is checked.
INSTANTIATE_TEST_SUITE_P(
    Encoders, Ac3Interop,
    ::testing::Values(
        Encoding{"ac3_51_448k", "-af aformat=channel_layouts=5.1 -c:a ac3 -b:a 448k", "a51.ac3", 1, 6, 0x3F, 48000,
                 56000, 1792},
        Encoding{"ac3_stereo_44k", "-ac 2 -c:a ac3 -b:a 192k", "s44.ac3", 1, 2, 0x3, 44100, 0, 0},
        Encoding{"eac3_stereo", "-ac 2 -c:a eac3 -b:a 192k", "e.ac3", 2, 2, 0x3, 48000, 24000, 768},
        Encoding{"eac3_mono", "-ac 1 -c:a eac3 -b:a 96k", "m.ac3", 2, 1, 0x3, 32000, 12000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
