// DTS streams made by ffmpeg, in the 16-bit big-endian form it writes and in the three other
// sync forms made from it here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/DtsInfo.h"
#include "formats/FormatsTesting.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CDtsInfo;
using orvi::test::haveTool;
using orvi::test::run;
using orvi::test::TempDir;
using orvi::test::le16;
using orvi::test::le32;
using orvi::test::packed14;
using orvi::test::swapped16;
using Bytes = std::vector<std::uint8_t>;

// A DTS stream encoded by ffmpeg is parsed by CDtsInfo and compared with what ffprobe counts in
// the same file. The stream is then turned into the other sync forms, put behind 100 bytes of
// filler and parsed again, where the format bytes and the sample count must match the first parse.
// Packet count and size therefore have to be probed before the parses that are judged by them.
// Without ffmpeg or ffprobe the test is skipped.
std::string probe(const std::string& path, const std::string& entries)
{
    std::string out;
    EXPECT_EQ(run("ffprobe -v error -count_packets -select_streams a:0 -show_entries " + entries +
                      " -of csv=p=0 '" + path + "'",
                  &out),
              0);
    return out;
}

TEST(DtsInterop, EverySyncFormOfAnEncodedStream)
{
    if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
    TempDir dir;
    const std::string path = dir.file("s.dts");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=2:sample_rate=48000' "
                  "-af aformat=channel_layouts=5.1 -c:a dca -strict -2 -f dts '" + path + "'"),
              0);
    const long packets = std::atol(probe(path, "stream=nb_read_packets").c_str());
    const DWORD packetSize = static_cast<DWORD>(std::atol(probe(path, "packet=size").c_str()));
    const Bytes encoded = orvi::test::readFile(path);

    CDtsInfo direct;
    ASSERT_EQ(direct.Parse(path), 0);
    EXPECT_EQ(direct.DataOffset, 0u);
    EXPECT_EQ(direct.FrameSize, packetSize);
    EXPECT_EQ(le16(direct.Format, 0), 8u);
    EXPECT_EQ(le16(direct.Format, 2), 6u);
    EXPECT_EQ(le32(direct.Format, 4), 48000u);
    EXPECT_EQ(le32(direct.Format, 18), 0x3Fu);
    // The frame's bitrate is in kbit/s and the format holds bytes a second: 1000 / 8 = 125.
    EXPECT_EQ(le32(direct.Format, 8), direct.FirstFrame.Bitrate * 125);
    EXPECT_EQ(direct.TotalSamples, static_cast<ULONGLONG>(packets) * direct.FirstFrame.Samples);

    // A 14-bit form spreads the bits of a frame over 16-bit words that carry 14 each, rounded up
    // to a whole word: 2048 bytes are 16384 bits, 1171 words, 2342 bytes.
    const struct {
        const char* name;
        Bytes stream;
        DWORD frameSize;
    } forms[] = {
        {"16-bit big-endian", encoded, packetSize},
        {"16-bit little-endian", swapped16(encoded), packetSize},
        {"14-bit big-endian", packed14(encoded, true), (packetSize * 8 + 13) / 14 * 2},
        {"14-bit little-endian", packed14(encoded, false), (packetSize * 8 + 13) / 14 * 2},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        // Sized once and filled: GCC 12 warns about an insert that grows a filled vector.
        Bytes stream(100 + f.stream.size(), 0xAA);
        std::copy(f.stream.begin(), f.stream.end(), stream.begin() + 100);
        const std::string formPath = dir.file("form.dts");
        orvi::test::writeFile(formPath, stream);
        CDtsInfo info;
        ASSERT_EQ(info.Parse(formPath), 0);
        EXPECT_EQ(info.DataOffset, 100u);
        EXPECT_EQ(info.FrameSize, f.frameSize);
        // The 22 bytes end with the channel mask at offset 18, so all forms must describe the same
        // audio.
        EXPECT_TRUE(std::equal(info.Format.begin(), info.Format.begin() + 22, direct.Format.begin()));
        EXPECT_EQ(info.TotalSamples, direct.TotalSamples) << "the same frames in every form";
    }
}

}  // namespace
