// G.729 from the bcg729 encoder, in a headerless ".g729" file: the audio file object reads the
// samples that ffmpeg decodes, and about as many as went in.
extern "C" {
#include <bcg729/encoder.h>
}

#include <gtest/gtest.h>

#include "mediacore/ConverterTesting.h"

using namespace orvi::test;

namespace {

constexpr int kRate = 8000;
constexpr std::size_t kFrameSamples = 80;  // 10 ms a frame, 10 bytes coded

std::vector<BYTE> encodeG729(const std::vector<int16_t>& pcm)
{
    bcg729EncoderChannelContextStruct* encoder = initBcg729EncoderChannel(0);
    std::vector<BYTE> coded;
    for (std::size_t at = 0; at + kFrameSamples <= pcm.size(); at += kFrameSamples) {
        uint8_t frame[10];
        uint8_t length = 0;
        bcg729Encoder(encoder, &pcm[at], frame, &length);
        coded.insert(coded.end(), frame, frame + length);
    }
    closeBcg729EncoderChannel(encoder);
    return coded;
}

TEST(G729Interop, HeaderlessStreamReadsLikeFfmpegDecodesIt)
{
    if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    TempDir dir;
    const std::string path = dir.file("speech.g729");
    const auto pcm = sweep16(kRate, 1, kRate * 2, 200.0, 3000.0);
    writeFile(path, encodeG729(pcm));

    std::string raw;
    ASSERT_EQ(0, run("ffmpeg -v error -f g729 -i '" + path + "' -f s16le -", &raw));
    std::vector<int16_t> theirs(raw.size() / 2);
    std::memcpy(theirs.data(), raw.data(), theirs.size() * 2);
    const std::vector<int16_t> ours = readThroughFile(path, 1);
    EXPECT_EQ(ours.size(), pcm.size());
    EXPECT_EQ(ours, theirs);
}

}  // namespace
