// ADTS streams made by ffmpeg, with and without an ID3v2 tag, against ffprobe's frame count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/AacInfo.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CAacInfo;
using orvi::test::haveTool;
using orvi::test::run;
using orvi::test::TempDir;

// Rebuilds a little-endian number by starting at its highest byte, so bytes 06 A1 at offset 0 give
// 0xA106. `bytes` may be at most 4, as v holds 32 bits.
std::uint32_t le(const CAacInfo& a, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | a.Format[at + i];
    return v;
}

// Makes ffprobe read the stream and count its packets, which gives a figure independent of
// CAacInfo. A failed run is recorded but does not stop the function, and std::stoull then throws
// if the output holds no number.
std::uint64_t probedPackets(const std::string& path)
{
    std::string out;
    EXPECT_EQ(run("ffprobe -v error -count_packets -select_streams a:0 -show_entries stream=nb_read_packets -of csv=p=0 '" +
                      path + "'",
                  &out),
              0);
    return std::stoull(out);
}

struct Encoding {
    const char* name;
    unsigned rate;
    unsigned channels;
    const char* layout;  // ffmpeg channel layout
    // Expected speaker mask; the mono row states 0x3, the same as stereo.
    unsigned mask;
};

// GoogleTest finds this by argument lookup and shows the name in place of the struct's raw bytes.
void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

class AacInterop : public ::testing::TestWithParam<Encoding> {};

TEST_P(AacInterop, FfmpegStreamWithAndWithoutTagMatchesFfprobe)
{
    if (!haveTool("ffmpeg") || !haveTool("ffprobe") || !haveTool("mid3v2")) GTEST_SKIP() << "ffmpeg or mid3v2 missing";
    const Encoding& e = GetParam();
    TempDir dir;
    const std::string plain = dir.file("plain.aac");
    const std::string tagged = dir.file("tagged.aac");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=3:r=" + std::to_string(e.rate) +
                  "' -af 'aformat=channel_layouts=" + e.layout + "' -c:a aac -b:a 96k -f adts '" + plain + "'"),
              0);
    ASSERT_EQ(run("cp '" + plain + "' '" + tagged + "' && mid3v2 -t Title -a Artist '" + tagged + "'"), 0);
    const std::uint64_t packets = probedPackets(plain);
    const std::vector<std::uint8_t> stream = orvi::test::readFile(plain);
    // mid3v2 changes only the copy, so the growth in size is the tag's length, which the tagged
    // file must report as DataOffset.
    const std::size_t tagBytes = orvi::test::readFile(tagged).size() - stream.size();
    ASSERT_GT(tagBytes, 10u);

    for (const std::string& path : {plain, tagged}) {
        SCOPED_TRACE(path);
        CAacInfo aac;
        ASSERT_EQ(aac.Parse(path), 0);
        EXPECT_EQ(aac.TotalSamples, packets * 1024);
        EXPECT_EQ(aac.DataSize, stream.size());
        EXPECT_EQ(aac.DataOffset, path == plain ? 0 : tagBytes);
        EXPECT_EQ(le(aac, 0, 2), 0xA106u);
        EXPECT_EQ(le(aac, 2, 2), e.channels);
        EXPECT_EQ(le(aac, 4, 4), e.rate);
        EXPECT_EQ(le(aac, 16, 2), 15u);
        EXPECT_EQ(le(aac, 18, 4), e.mask);
        EXPECT_EQ(le(aac, 24, 2), 1u) << "LC";
        // Both files must keep the same first 7-byte ADTS header, so for the tagged one this fails
        // if the tag's bytes were copied.
        EXPECT_EQ(0, std::memcmp(aac.Format.data() + 26, stream.data(), 7));
        const double seconds = double(aac.TotalSamples) / e.rate;
        // Bits over seconds over 1000 gives kbit/s; the tolerance allows for another order of the
        // floating-point steps.
        EXPECT_NEAR(aac.Bitrate, stream.size() * 8 / seconds / 1000, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AacInterop,
                         ::testing::Values(Encoding{"Stereo44100", 44100, 2, "stereo", 0x3},
                                           Encoding{"Mono48000", 48000, 1, "mono", 0x3},
                                           Encoding{"FivePointOne48000", 48000, 6, "5.1", 0x3F}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
