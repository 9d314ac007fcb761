/*
 * Checks the ADTS parser on streams built in memory, so the expected offsets, counts and rates
 * follow from known bytes. FrameSpec feeds adtsFrame, whose frames adtsStream repeats and concat
 * joins with tags, junk or unlike frames; the fixture then parses the bytes, and the tests compare
 * its public fields and the little-endian Format block. Code 0 means a stream was found, 4 that
 * the bytes hold none that can be used, and 3 is the answer to a missing file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/AacInfo.h"
#include "formats/FormatsTesting.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CAacInfo;
using orvi::test::TempDir;
using orvi::test::le16;
using orvi::test::le32;
using Bytes = std::vector<std::uint8_t>;

enum SamplingIndex : unsigned { k48000 = 3, k44100 = 4 };

// The defaults describe a 44.1 kHz stereo LC frame of 7 + 200 = 207 bytes; tests override just the
// fields they need.
struct FrameSpec {
    unsigned samplingIndex = k44100;
    unsigned channelConfig = 2;
    unsigned profile = 1;
    unsigned payload = 200;
    // Held in two bits as the count less one, so 1 to 4 fit; 5 would come out as 1.
    unsigned rawBlocks = 1;
    unsigned layer = 0;
};

// One ADTS frame without CRC; the payload is a counting pattern that never holds 0xFF.
Bytes adtsFrame(const FrameSpec& s)
{
    // The 13-bit length counts the header too, so a payload may be at most 8184 bytes. For 207 the
    // three parts are 0, 0x19 and 7, and bytes 5 and 6 become FF FC: sync bits again, but with
    // layer bits of 2.
    const unsigned length = 7 + s.payload;
    Bytes b(7);
    b[0] = 0xFF;
    b[1] = static_cast<std::uint8_t>(0xF0 | (s.layer << 1) | 0x1);
    // The channel configuration straddles two bytes: 7 puts 1 here and 3 at the top of the next.
    // The defaults give 0x50 and 0x80.
    b[2] = static_cast<std::uint8_t>((s.profile << 6) | (s.samplingIndex << 2) | (s.channelConfig >> 2));
    b[3] = static_cast<std::uint8_t>(((s.channelConfig & 3) << 6) | (length >> 11));
    b[4] = static_cast<std::uint8_t>(length >> 3);
    b[5] = static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F);
    b[6] = static_cast<std::uint8_t>(0xFC | (s.rawBlocks - 1));
    for (unsigned i = 0; i < s.payload; ++i) b.push_back(static_cast<std::uint8_t>(i % 251));
    return b;
}

Bytes adtsStream(std::size_t frames, const FrameSpec& s = {})
{
    Bytes b;
    for (std::size_t i = 0; i < frames; ++i) {
        Bytes f = adtsFrame(s);
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

// An ID3v2 tag of `total` bytes in all (header, padding body and, for 2.4, a footer).
Bytes id3v2Tag(std::size_t total, bool footer)
{
    // The stated size leaves out header and footer, so `total` must be at least 10, or 20 with a
    // footer, or the subtraction wraps.
    const std::size_t size = total - 10 - (footer ? 10 : 0);
    Bytes b = {'I', 'D', '3', static_cast<std::uint8_t>(footer ? 4 : 3), 0, static_cast<std::uint8_t>(footer ? 0x10 : 0)};
    // Seven bits go in each byte: 4086 becomes 00 00 1F 76.
    for (int shift : {21, 14, 7, 0}) b.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
    b.resize(10 + size, 0);
    if (footer) {
        Bytes f(b.begin(), b.begin() + 10);
        f[0] = '3', f[1] = 'D', f[2] = 'I';
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class AacInfoTest : public ::testing::Test {
protected:
    CAacInfo aac;

    int parse(const Bytes& bytes) { return orvi::test::parseInMemory(aac, bytes); }
};

TEST_F(AacInfoTest, StereoLcStreamGivesItsWaveFormat)
{
    const Bytes stream = adtsStream(50);
    ASSERT_EQ(parse(stream), 0);
    EXPECT_EQ(aac.FrameCount, 50u);
    EXPECT_EQ(aac.TotalSamples, 50u * 1024);
    const double bitrate = stream.size() * 8.0 * 44100 / (50 * 1024 * 1000.0);
    EXPECT_DOUBLE_EQ(aac.Bitrate, bitrate);

    EXPECT_EQ(le16(aac.Format, 0), 0xA106u);
    EXPECT_EQ(le16(aac.Format, 2), 2u);
    EXPECT_EQ(le32(aac.Format, 4), 44100u);
    // Here 10350 bytes over 51200 samples make about 71.318 kbit/s; times 125 that is 8914 bytes
    // per second once the fraction is dropped.
    EXPECT_EQ(le32(aac.Format, 8), static_cast<std::uint32_t>(bitrate * 125));
    EXPECT_EQ(le16(aac.Format, 12), 1u);
    EXPECT_EQ(le16(aac.Format, 14), 16u);
    EXPECT_EQ(le16(aac.Format, 16), 15u);
    EXPECT_EQ(le32(aac.Format, 18), 0x3u);
    EXPECT_EQ(le16(aac.Format, 22), 0u);
    EXPECT_EQ(le16(aac.Format, 24), 1u);
    EXPECT_EQ(0, std::memcmp(aac.Format.data() + 26, stream.data(), 7));
    EXPECT_EQ(aac.Format[33], 0);
}

TEST_F(AacInfoTest, LeadingId3v2TagIsExcludedWhole)
{
    struct Case {
        std::size_t tagBytes;
        bool footer;
    };
    const Bytes stream = adtsStream(20);
    // With 300 bytes and a footer the stated size is 280, stored as 02 18. Read as plain binary it
    // would be 536, and without counting the footer the data would start 10 bytes early.
    for (const Case& c : {Case{4096, false}, Case{4096, true}, Case{300, true}}) {
        SCOPED_TRACE(c.tagBytes);
        ASSERT_EQ(parse(concat({id3v2Tag(c.tagBytes, c.footer), stream})), 0);
        EXPECT_EQ(aac.DataOffset, c.tagBytes);
        EXPECT_EQ(aac.DataSize, stream.size());
        EXPECT_EQ(aac.TotalSamples, 20u * 1024);
        EXPECT_EQ(0, std::memcmp(aac.Format.data() + 26, stream.data(), 7));
    }
}

TEST_F(AacInfoTest, AdifOnlyAtTheStreamStartRefuses)
{
    const Bytes adif = {'A', 'D', 'I', 'F', 0, 0, 0, 0};
    EXPECT_EQ(parse(concat({adif, adtsStream(5)})), 4);
    EXPECT_EQ(parse(concat({id3v2Tag(100, false), adif, adtsStream(5)})), 4);

    Bytes stream = adtsStream(5);
    std::memcpy(stream.data() + 40, "ADIF", 4);  // inside the first frame's data
    ASSERT_EQ(parse(stream), 0);
    EXPECT_EQ(aac.TotalSamples, 5u * 1024);
}

TEST_F(AacInfoTest, FalseSyncWordsAndCutFramesDoNotCount)
{
    // The first two state a length of 128, so accepting one would jump over real frames behind it.
    const Bytes falseSyncs = {0xFF, 0xF3, 0x50, 0x80, 0x10, 0x1F, 0xFC,   // layer 1
                              0xFF, 0xF1, 0x70, 0x80, 0x10, 0x1F, 0xFC,   // sampling index 12
                              0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC};  // frame length 0
    FrameSpec mono;
    mono.channelConfig = 1;
    FrameSpec otherRate;
    otherRate.samplingIndex = k48000;
    Bytes id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, 0);
    id3v1[60] = 0xFF, id3v1[61] = 0xF1, id3v1[62] = 0x50, id3v1[63] = 0x80;

    // Only frames like the first count: 3 + 4 = 7, with the mono and 48 kHz frames between them
    // left out.
    const Bytes file = concat({Bytes{1, 2, 3}, falseSyncs, adtsStream(3), falseSyncs, adtsFrame(mono),
                               adtsFrame(otherRate), adtsStream(4), id3v1});
    ASSERT_EQ(parse(file), 0);
    EXPECT_EQ(aac.FrameCount, 7u);
    EXPECT_EQ(aac.TotalSamples, 7u * 1024);
    EXPECT_EQ(le16(aac.Format, 2), 2u);

    Bytes cut = adtsStream(6);
    cut.resize(cut.size() - 1);
    ASSERT_EQ(parse(cut), 0);
    EXPECT_EQ(aac.FrameCount, 5u);
}

TEST_F(AacInfoTest, ChannelConfigurationsAndRawBlocks)
{
    struct Case {
        unsigned config;
        unsigned channels;
        unsigned mask;
    };
    // Configuration 0 falls back to stereo, 1 keeps the stereo mask although it has one channel,
    // and 7 means eight channels.
    for (const Case& c : {Case{0, 2, 0x3}, Case{1, 1, 0x3}, Case{2, 2, 0x3}, Case{3, 3, 0x7}, Case{4, 4, 0x107},
                          Case{5, 5, 0x37}, Case{6, 6, 0x3F}, Case{7, 8, 0x63F}}) {
        SCOPED_TRACE(c.config);
        FrameSpec s;
        s.channelConfig = c.config;
        s.samplingIndex = k48000;
        s.profile = 0;
        ASSERT_EQ(parse(adtsStream(3, s)), 0);
        EXPECT_EQ(le16(aac.Format, 2), c.channels);
        EXPECT_EQ(le32(aac.Format, 4), 48000u);
        EXPECT_EQ(le32(aac.Format, 18), c.mask);
        EXPECT_EQ(le16(aac.Format, 24), 0u);
    }
    FrameSpec twoBlocks;
    twoBlocks.rawBlocks = 2;
    ASSERT_EQ(parse(adtsStream(4, twoBlocks)), 0);
    EXPECT_EQ(aac.FrameCount, 4u);
    EXPECT_EQ(aac.TotalSamples, 8u * 1024);
}

TEST_F(AacInfoTest, FilesWithoutAUsableStreamAreRefused)
{
    TempDir dir;
    EXPECT_EQ(aac.Parse(dir.file("missing.aac")), 3);
    EXPECT_EQ(parse({}), 4);
    EXPECT_EQ(parse(Bytes(5000, 0)), 4);
    EXPECT_EQ(parse(concat({Bytes(4096, 0), adtsStream(3)})), 4) << "first frame beyond the first 4096 bytes";
    EXPECT_EQ(parse(id3v2Tag(4096, false)), 4);
    Bytes overlong = id3v2Tag(200, false);
    overlong[6] = 0x7F;  // states a tag far longer than the file
    EXPECT_EQ(parse(concat({overlong, adtsStream(2)})), 4);
    FrameSpec layer1;
    layer1.layer = 1;
    EXPECT_EQ(parse(adtsStream(3, layer1)), 4);
}

TEST_F(AacInfoTest, TruncatedAndRandomInputStaysWithinBounds)
{
    const Bytes full = concat({id3v2Tag(64, true), adtsStream(6)});
    for (std::size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        const int rc = parse(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
        ASSERT_TRUE(rc == 0 || rc == 4);
        if (rc == 0) {
            // For n below 64 the unsigned subtraction wraps to a huge number, so success on a cut
            // tag fails here too. At n = 478 the result is 414 / 207 = 2.
            EXPECT_EQ(aac.FrameCount, (n - 64) / 207);
        }
    }
    std::mt19937 rng(2024);
    for (int i = 0; i < 200; ++i) {
        Bytes noise(rng() % 20000);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        // Odd rounds begin with the first sync byte; the fixed seed repeats the same noise in each
        // run.
        if (i % 2) noise.insert(noise.begin(), 0xFF);
        const int rc = parse(noise);
        ASSERT_TRUE(rc == 0 || rc == 4);
        if (rc == 0) {
            EXPECT_LE(aac.FrameCount, noise.size() / 7);
        }
    }
}

}  // namespace
