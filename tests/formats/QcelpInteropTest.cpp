// QCP files read and written by CQcelpFile, checked against ffmpeg's QCP reader and decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/QcelpFile.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CQcelpFile;
using orvi::test::haveTool;
using orvi::test::readAll;
using orvi::test::run;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Halving the byte count of the s16le output gives the sample count, which is also the frame count
// because QCELP is mono. A failed ffmpeg run is recorded but does not stop the test, so the caller
// still compares whatever came out.
std::size_t decodedSamples(const std::string& path)
{
    std::string pcm;
    EXPECT_EQ(run("ffmpeg -v error -i '" + path + "' -f s16le -", &pcm), 0);
    return pcm.size() / 2;
}

TEST(QcelpInterop, WrittenFileDecodesLikeTheSource)
{
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    std::string source = orvi::test::fixture("qcelp/variable.qcp");
    CQcelpFile in;
    ASSERT_EQ(in.Open(source, CQcelpFile::ModeRead), 0);
    EXPECT_EQ(in.TotalSamples, decodedSamples(source));
    Bytes packets = readAll(in);
    ASSERT_EQ(packets.size(), in.DataSize);

    TempDir dir;
    std::string path = dir.file("w.qcp");
    CQcelpFile out;
    ASSERT_EQ(out.Open(path, CQcelpFile::ModeCreate), 0);
    // The format has to be in place before WriteHeader, which describes the packets that follow
    // with it.
    out.Format = in.Format;
    ASSERT_TRUE(out.WriteHeader());
    // Packets handed over in pieces that split them.
    for (std::size_t at = 0; at < packets.size(); at += 33) {
        // The last piece is what remains: 100 bytes would go out as 33, 33, 33 and 1.
        auto n = static_cast<LONG>(std::min<std::size_t>(33, packets.size() - at));
        ASSERT_EQ(out.Write(packets.data() + at, n), n);
    }
    // The count passed is 0, yet the full sample count is expected below, so it cannot depend on
    // this argument.
    out.Close(0);

    EXPECT_EQ(decodedSamples(path), in.TotalSamples);
    std::string ours;
    std::string theirs;
    ASSERT_EQ(run("ffmpeg -v error -i '" + path + "' -f s16le -", &ours), 0);
    ASSERT_EQ(run("ffmpeg -v error -i '" + source + "' -f s16le -", &theirs), 0);
    EXPECT_TRUE(ours == theirs) << "decoded samples differ";

    CQcelpFile back;
    ASSERT_EQ(back.Open(path, CQcelpFile::ModeRead), 0);
    EXPECT_EQ(back.TotalSamples, in.TotalSamples);
    EXPECT_EQ(readAll(back), packets);
}

}  // namespace
