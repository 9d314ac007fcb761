/*
 * Checks the size arithmetic between compressed wave formats and 16-bit PCM, without converting
 * any audio. A Source row becomes a raw header through block and a matching target through pcmFor;
 * openFor joins the two into an AcmSizeStream, or an empty optional if the pair is refused. Sizes
 * are then asked in both directions: the source bytes needed for some output, and the output those
 * bytes give.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/AcmEstimate.h"

namespace {

using namespace orvi::platform;

// The fields follow the order of WAVEFORMATEX, so rows in the tables read like wave headers.
struct Source {
    WORD tag;
    WORD channels;
    DWORD rate;
    DWORD avgBytes;
    WORD blockAlign;
    WORD bits;
    WORD samplesPerBlock;  // 0: no extension
};

// Lays out the 18-byte header followed by the 2-byte samples-per-block value. cbSize is 2 only
// when that value is given; otherwise the last two bytes are zero and openFor leaves them out of
// the length.
std::array<BYTE, 20> block(const Source& s)
{
    std::array<BYTE, 20> b{};
    WAVEFORMATEX wf{s.tag, s.channels, s.rate, s.avgBytes, s.blockAlign, s.bits, WORD(s.samplesPerBlock ? 2 : 0)};
    std::memcpy(b.data(), &wf, sizeof wf);
    std::memcpy(b.data() + 18, &s.samplesPerBlock, 2);
    return b;
}

WAVEFORMATEX pcmFor(const Source& s)
{
    // Capped at two channels, so a six-channel source meets a stereo target and is refused for the
    // mismatch. For mono and stereo the target follows the source.
    const WORD channels = std::min<WORD>(s.channels, 2);
    const WORD ba = WORD(channels * 2);
    return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, s.rate, ba * s.rate, ba, 16, 0};
}

std::optional<AcmSizeStream> openFor(const Source& s)
{
    const auto b = block(s);
    return AcmSizeStream::open(b.data(), 18 + (s.samplesPerBlock ? 2 : 0), pcmFor(s));
}

TEST(AcmEstimate, SourceBytesForFramesAndFramesThoseBytesGive)
{
    struct Case {
        const char* name;
        Source source;
        std::uint64_t frames;
        std::uint64_t sourceBytes;  // for the frames, whole blocks
        std::uint64_t decodedFrames;
    };
    // Block formats round up to whole blocks: GSM needs 4 blocks of 320 samples for 1000 frames,
    // so 4 x 65 = 260 bytes, which decode to 1280. Stereo IMA computes (2048 - 8) + 1 = 2041
    // samples per block, so 4082 frames fill exactly two. MPEG goes by average rate: 1152 x 16000
    // / 44100 = 417.96, rounded up to 418.
    const Case cases[] = {
        {"IMA ADPCM mono, samples per block given", {0x11, 1, 22050, 11100, 512, 4, 1017}, 1000, 512, 1017},
        {"IMA ADPCM stereo, samples per block computed", {0x11, 2, 44100, 44359, 2048, 4, 0}, 4082, 4096, 4082},
        {"MS ADPCM mono", {0x2, 1, 22050, 11155, 256, 4, 500}, 1000, 512, 1000},
        {"MS ADPCM stereo computed", {0x2, 2, 44100, 44100, 1024, 4, 0}, 1, 1024, 1012},
        {"GSM 6.10", {0x31, 1, 8000, 1625, 65, 0, 320}, 1000, 260, 1280},
        {"A-law stereo", {0x6, 2, 8000, 16000, 2, 8, 0}, 1000, 2000, 1000},
        {"mu-law mono", {0x7, 1, 8000, 8000, 1, 8, 0}, 333, 333, 333},
        {"float stereo", {0x3, 2, 48000, 384000, 8, 32, 0}, 1000, 8000, 1000},
        {"MPEG layer 3, 128 kbit/s", {0x55, 2, 44100, 16000, 1, 0, 0}, 1152, 418, 1152},
        {"MPEG layer 2 mono", {0x50, 1, 48000, 24000, 1, 0, 0}, 4800, 2400, 4800},
    };
    for (const Case& c : cases) {
        const auto stream = openFor(c.source);
        ASSERT_TRUE(stream) << c.name;
        // The target is 16-bit PCM, so a frame takes two bytes per channel. The stream counts
        // bytes, while the table counts frames.
        const std::uint64_t frameBytes = c.source.channels * 2ULL;
        std::uint64_t source = 0, decoded = 0;
        // The flag names the side whose size is passed in: DESTINATION turns output bytes into
        // source bytes, and SOURCE below does the reverse.
        ASSERT_TRUE(stream->size(c.frames * frameBytes, source, ACM_STREAMSIZEF_DESTINATION)) << c.name;
        EXPECT_EQ(source, c.sourceBytes) << c.name;
        ASSERT_TRUE(stream->size(source, decoded, ACM_STREAMSIZEF_SOURCE)) << c.name;
        EXPECT_EQ(decoded, c.decodedFrames * frameBytes) << c.name;
        EXPECT_GE(decoded, c.frames * frameBytes) << c.name << ": the bytes cover the frames asked";
    }
}

TEST(AcmEstimate, PartialBlocksDecodeToNothing)
{
    const auto stream = openFor({0x11, 1, 22050, 11100, 512, 4, 1017});
    ASSERT_TRUE(stream);
    // Starts at 1 so that the expected 0 must have been written by the call.
    std::uint64_t decoded = 1;
    // One byte short of the 512-byte block. Only whole blocks count, so the answer is zero output,
    // yet the call still succeeds.
    ASSERT_TRUE(stream->size(511, decoded, ACM_STREAMSIZEF_SOURCE));
    EXPECT_EQ(decoded, 0u);
    EXPECT_FALSE(stream->size(512, decoded, 7)) << "unknown flag";
    // About 2^55 blocks of 1017 two-byte samples would exceed 64 bits, so the call must fail
    // rather than return a wrapped size.
    EXPECT_FALSE(stream->size(~0ULL, decoded, ACM_STREAMSIZEF_SOURCE)) << "overflow";
}

TEST(AcmEstimate, UnknownOrMalformedSourcesAreRefused)
{
    const Source refused[] = {
        {0x0092, 2, 48000, 24000, 1, 0, 0},      // AC-3: no layout known
        {0x0001, 2, 44100, 176400, 4, 16, 0},    // PCM is no source here
        {0x11, 6, 44100, 100000, 4096, 4, 0},    // more channels than the target carries
        {0x31, 2, 8000, 3250, 130, 0, 320},      // GSM is mono
        {0x11, 2, 44100, 44100, 8, 4, 0},        // block holds only its headers
        {0x2, 1, 22050, 11155, 256, 8, 0},       // MS ADPCM is 4-bit
        {0x55, 2, 44100, 0, 1, 0, 0},            // no average rate
        {0x6, 0, 8000, 0, 0, 8, 0},              // no channels
        {0x3, 2, 48000, 288000, 6, 24, 0},       // 24-bit float
        {0x7, 1, 0, 8000, 1, 8, 0},              // no rate
    };
    for (const Source& s : refused) EXPECT_FALSE(openFor(s)) << "tag " << s.tag;

    // The same stereo IMA source that opens in the table above, so the refusals below come from
    // the target or the length alone.
    const Source ima{0x11, 2, 44100, 44359, 2048, 4, 0};
    const auto b = block(ima);
    WAVEFORMATEX mono = pcmFor(ima);
    mono.nChannels = 1;
    mono.nBlockAlign = 2;
    EXPECT_FALSE(AcmSizeStream::open(b.data(), 18, mono)) << "target must keep the channels";
    // Ten bytes cannot hold the 18-byte header, although the buffer behind the pointer is longer.
    EXPECT_FALSE(AcmSizeStream::open(b.data(), 10, pcmFor(ima))) << "short block";
}

}  // namespace
