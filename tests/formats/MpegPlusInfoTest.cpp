// Musepack SV7 and SV8 stream headers, built by hand, and the header update of a written file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formats/MpegPlusInfo.h"
#include "platform/File.h"
#include "formats/FormatsTesting.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CMpegPlusInfo;
using orvi::test::readFile;
using orvi::test::TempDir;
using orvi::test::le16;
using orvi::test::le32;
using Bytes = std::vector<std::uint8_t>;

// The values are shifted into place unmasked, so each must fit its field or it spills into the
// next: two bits for rateIndex, one for gapless, eleven for lastFrameSamples.
struct Sv7Fields {
    unsigned version = 7;
    std::uint32_t frames = 1000;
    unsigned rateIndex = 0;
    unsigned gapless = 0;
    unsigned lastFrameSamples = 0;
    unsigned fastSeek = 1;
    unsigned encoder = 116;
};

// The header as stored: 32-bit words, least significant byte first, fields from each word's
// most significant bit down.
Bytes sv7Header(const Sv7Fields& f)
{
    // The first word comes out as "MP+" and then the version byte. The frame count lands at byte 4
    // and the gapless word at byte 20, the offsets that the update tests read back. The whole is
    // 32 bytes.
    std::vector<std::uint32_t> words = {
        f.version << 24 | '+' << 16 | 'P' << 8 | 'M',
        f.frames,
        0u << 31 | 1u << 30 | 27u << 24 | 10u << 20 | 0u << 18 | f.rateIndex << 16 | 0x7FFF,
        0x0000FFFF,  // title gain and peak
        0x0000FFFF,  // album gain and peak
        f.gapless << 31 | f.lastFrameSamples << 20 | f.fastSeek << 19,
        f.encoder << 24,
        0x12345678,  // first audio word
    };
    Bytes out;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return out;
}

// The case tables fill this by position, as in {8, 50000, 0, 1, 1, {}}, so a change in the order
// of the fields changes what those rows mean.
struct Sv8Fields {
    unsigned version = 8;
    std::uint64_t samples = 101430;
    std::uint64_t silence = 0;
    unsigned rateIndex = 0;
    unsigned channels = 2;
    Bytes before;  // packets between the magic and the stream header
};

// Seven bits per byte, the most significant group first, with the top bit set on all bytes but the
// last: 101430 becomes 86 98 36. Zero still takes one byte.
Bytes varlen(std::uint64_t value)
{
    Bytes out = {static_cast<std::uint8_t>(value & 0x7F)};
    while (value >>= 7) out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
    return out;
}

// A packet: its key, its length (which counts the key and the length itself), its payload.
Bytes sv8Packet(const char* key, const Bytes& payload)
{
    Bytes out = {static_cast<std::uint8_t>(key[0]), static_cast<std::uint8_t>(key[1])};
    // The length counts its own bytes, so it is searched for upward from a one-byte guess. For
    // 3000 bytes of payload the guess is 3003, but that number takes two bytes, and 3004 is the
    // first size that agrees with itself.
    std::size_t size = 2 + payload.size() + 1;
    while (varlen(size).size() + 2 + payload.size() != size) ++size;
    const Bytes length = varlen(size);
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// "MPCK", the stream header, an audio packet and the stream end.
Bytes sv8Stream(const Sv8Fields& f)
{
    // The first four bytes are the same whatever the fields say, and the tests expect such a
    // header to be accepted.
    Bytes sh = {0x12, 0x34, 0x56, 0x78, static_cast<std::uint8_t>(f.version)};
    for (std::uint64_t v : {f.samples, f.silence}) {
        const Bytes b = varlen(v);
        sh.insert(sh.end(), b.begin(), b.end());
    }
    // The rate index has the top three bits of its byte, which leaves room for the index 4 that
    // the reader must refuse.
    sh.push_back(static_cast<std::uint8_t>(f.rateIndex << 5 | 26));
    // Channels are stored less one in the upper four bits, so stereo is 1 there.
    sh.push_back(static_cast<std::uint8_t>((f.channels - 1) << 4 | 1 << 3 | 3));
    Bytes out = {'M', 'P', 'C', 'K'};
    out.insert(out.end(), f.before.begin(), f.before.end());
    for (const Bytes& p : {sv8Packet("SH", sh), sv8Packet("AP", Bytes(3000, 0x5A)), sv8Packet("SE", {})})
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes id3v2Tag(std::size_t total)
{
    // The size field leaves out the ten header bytes: a total of 2000 stores 1990, as 0, 0, 15,
    // 70. A total below 10 would wrap around.
    const std::size_t body = total - 10;
    Bytes tag = {'I', 'D', '3', 3, 0, 0, static_cast<std::uint8_t>(body >> 21 & 0x7F),
                 static_cast<std::uint8_t>(body >> 14 & 0x7F), static_cast<std::uint8_t>(body >> 7 & 0x7F),
                 static_cast<std::uint8_t>(body & 0x7F)};
    tag.resize(total, 0);
    return tag;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class MpegPlusInfoTest : public ::testing::Test {
protected:
    // Used by the tests of UpdateHeader, which takes a path; most parsing tests work in memory.
    // Calls without a name share the one path s.mpc within a test.
    std::string write(const Bytes& bytes, const std::string& name = "s.mpc")
    {
        std::string path = dir.file(name);
        orvi::test::writeFile(path, bytes);
        return path;
    }
    TempDir dir;
};

TEST_F(MpegPlusInfoTest, HeaderAfterId3v2Tag)
{
    Bytes file = concat({id3v2Tag(2000), sv7Header({}), Bytes(100000, 0x5A)});
    CMpegPlusInfo info;
    ASSERT_EQ(orvi::test::parseInMemory(info, file), 0);
    EXPECT_EQ(info.HeaderOffset, 2000);
    EXPECT_EQ(info.FrameCount, 1000u);
    EXPECT_EQ(info.TotalSamples, 1000u * 1152);
    EXPECT_EQ(info.StreamVersion, 7u);
    EXPECT_EQ(info.FileSize, file.size());
    // The rate is taken over the whole file, tag included: 102032 bytes for 1000 frames give 31.2,
    // cut to 31 kbit/s.
    const auto bitrate = static_cast<DWORD>(44100 / 1000.0 / 1152 * 8 * double(file.size()) / 1000);
    EXPECT_EQ(info.Bitrate, bitrate);
    const auto& wf = info.Format;
    EXPECT_EQ(le16(wf, 0), 0x888);
    EXPECT_EQ(le16(wf, 2), 2);
    EXPECT_EQ(le32(wf, 4), 44100u);
    // A kbit/s is 125 bytes per second. The offsets here are those of WAVEFORMATEX, whose last
    // field, the count of extra bytes, is 0.
    EXPECT_EQ(le32(wf, 8), bitrate * 125);
    EXPECT_EQ(le16(wf, 12), 4096);
    EXPECT_EQ(le16(wf, 14), 16);
    EXPECT_EQ(le16(wf, 16), 0);
}

TEST_F(MpegPlusInfoTest, VersionsRatesAndRefusals)
{
    // The version byte's low four bits must be 7, but that alone is not enough: 0x17 and 0xF7 pass
    // while 0x27 is refused. The rate in a refused row is not looked at.
    const struct {
        unsigned version, rateIndex;
        int result;
        DWORD rate;
    } cases[] = {
        {0x07, 0, 0, 44100}, {0x17, 1, 0, 48000}, {0xF7, 2, 0, 37800}, {0x07, 3, 0, 32000},
        {0x06, 0, 4, 0},     {0x08, 0, 4, 0},     {0x27, 0, 4, 0},     {0x00, 0, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        Sv7Fields f;
        f.version = c.version;
        f.rateIndex = c.rateIndex;
        CMpegPlusInfo info;
        ASSERT_EQ(orvi::test::parseInMemory(info, concat({sv7Header(f), Bytes(5000, 0)})), c.result);
        if (c.result == 0) {
            EXPECT_EQ(info.SampleRate, c.rate);
        }
    }

    // Result 3 stands for a file that is missing or empty, 4 for one with bytes but no usable
    // header.
    CMpegPlusInfo info;
    EXPECT_EQ(info.Parse(dir.file("missing.mpc")), 3);
    EXPECT_EQ(orvi::test::parseInMemory(info, Bytes(10000, 'M')), 4);
    EXPECT_EQ(orvi::test::parseInMemory(info, Bytes{}), 3);
    Bytes shortHeader = sv7Header({});
    // One byte less than the shortest header that is accepted; the truncation test below finds
    // that limit at 30.
    shortHeader.resize(29);
    EXPECT_EQ(orvi::test::parseInMemory(info, shortHeader), 4);
}

TEST_F(MpegPlusInfoTest, Sv8StreamHeaderGivesRateChannelsAndSampleCount)
{
    // The silence row expects 20000 - 576 = 19424 samples. Foreign packets before the stream
    // header are skipped, but an audio packet there, or a key such as "x1", ends the search with a
    // refusal.
    const struct {
        const char* name;
        Sv8Fields fields;
        std::size_t tagBytes;
        int result;
        DWORD rate;
        WORD channels;
        ULONGLONG samples;
    } cases[] = {
        {"stereo", {}, 0, 0, 44100, 2, 101430},
        {"mono 48 kHz after a tag", {8, 50000, 0, 1, 1, {}}, 2000, 0, 48000, 1, 50000},
        {"beginning silence is not counted", {8, 20000, 576, 3, 2, {}}, 0, 0, 32000, 2, 20000 - 576},
        {"other packets before the header", {8, 4000, 0, 2, 2, sv8Packet("XY", Bytes(40, 1))}, 0, 0, 37800, 2, 4000},
        {"version 7", {7, 101430, 0, 0, 2, {}}, 0, 4, 0, 0, 0},
        {"rate index 4", {8, 4000, 0, 4, 2, {}}, 0, 4, 0, 0, 0},
        {"audio before the header", {8, 4000, 0, 0, 2, sv8Packet("AP", Bytes(40, 1))}, 0, 4, 0, 0, 0},
        {"a key that is not one", {8, 4000, 0, 0, 2, sv8Packet("x1", Bytes(40, 1))}, 0, 4, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = concat({c.tagBytes ? id3v2Tag(c.tagBytes) : Bytes{}, sv8Stream(c.fields)});
        CMpegPlusInfo info;
        ASSERT_EQ(orvi::test::parseInMemory(info, file), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(info.HeaderOffset, static_cast<LONGLONG>(c.tagBytes));
        EXPECT_EQ(info.StreamVersion, 8u);
        EXPECT_EQ(info.TotalSamples, c.samples);
        // Rounded up, so that a partly filled last frame counts: 101430 samples are 88 full frames
        // and 54 samples more, which makes 89.
        EXPECT_EQ(info.FrameCount, (c.samples + 1151) / 1152);
        EXPECT_EQ(le16(info.Format, 0), 0x888);
        EXPECT_EQ(le16(info.Format, 2), c.channels);
        EXPECT_EQ(le32(info.Format, 4), c.rate);
        EXPECT_GT(le32(info.Format, 8), 0u);
    }
}

TEST_F(MpegPlusInfoTest, TrueGaplessHeaderCountsOnlyTheLastFrameSamples)
{
    // With the flag set, the last frame gives its own count and the others 1152: 39 x 1152 + 700 =
    // 45628. The row with 0 frames guards against taking one frame off an unsigned zero.
    const struct {
        std::uint32_t frames;
        unsigned gapless, last;
        ULONGLONG total;
    } cases[] = {
        {40, 1, 700, 39 * 1152 + 700},
        {40, 1, 1152, 40 * 1152},
        {1, 1, 1, 1},
        {40, 0, 700, 40 * 1152},   // not gapless: whole frames
        {40, 1, 0, 40 * 1152},     // an empty or impossible last frame is not believed
        {40, 1, 1153, 40 * 1152},
        {0, 1, 700, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, gapless " << c.gapless << ", last " << c.last);
        Sv7Fields f;
        f.frames = c.frames;
        f.gapless = c.gapless;
        f.lastFrameSamples = c.last;
        CMpegPlusInfo info;
        ASSERT_EQ(orvi::test::parseInMemory(info, concat({sv7Header(f), Bytes(5000, 0)})), 0);
        EXPECT_EQ(info.FrameCount, c.frames);
        EXPECT_EQ(info.TotalSamples, c.total);
    }
}

TEST_F(MpegPlusInfoTest, HeaderFoundAcrossReadPieces)
{
    // The first four offsets put the header across byte 4096, and 8186 puts it across 8192. At
    // 4094, for example, "MP" stands before the boundary and "+" after it.
    for (std::size_t at : {4092u, 4093u, 4094u, 4095u, 8186u, 20000u}) {
        SCOPED_TRACE(at);
        CMpegPlusInfo info;
        ASSERT_EQ(orvi::test::parseInMemory(info, concat({Bytes(at, 0), sv7Header({}), Bytes(64, 0)})), 0);
        EXPECT_EQ(info.HeaderOffset, static_cast<LONGLONG>(at));
    }
}

TEST_F(MpegPlusInfoTest, NoFramesGivesTheDefaultBitrate)
{
    // Without frames there is no playing time to divide the file size by, so a fixed rate has to
    // be reported.
    Sv7Fields f;
    f.frames = 0;
    CMpegPlusInfo info;
    ASSERT_EQ(orvi::test::parseInMemory(info, sv7Header(f)), 0);
    EXPECT_EQ(info.TotalSamples, 0u);
    EXPECT_EQ(info.Bitrate, 128u);
    EXPECT_EQ(le32(info.Format, 8), 128u * 125);
}

TEST_F(MpegPlusInfoTest, UpdateHeaderWritesFramesAndTheLastFrameSamples)
{
    // A last frame that is full is written as 1152, not 0, and 2048 samples leave 2048 - 1152 =
    // 896 in the second frame. A total of 0 clears the gapless flag as well.
    const struct {
        ULONGLONG total;
        std::uint32_t frames;
        bool gapless;
        unsigned last;
    } cases[] = {
        {1152000, 1000, true, 1152}, {1000, 1, true, 1000},  {2048, 2, true, 896},
        {1153, 2, true, 1},          {4096 * 1152, 4096, true, 1152}, {0, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        // Both fields start with all bits set, so an update that merely adds bits to the old value
        // would show up as a wrong number.
        Sv7Fields placeholder;
        placeholder.frames = 0xFFFFFFFF;
        placeholder.gapless = 1;
        placeholder.lastFrameSamples = 0x7FF;
        const Bytes before = concat({sv7Header(placeholder), Bytes(3000, 0x33)});
        const std::string path = write(before);
        // The frame argument is rounded down, yet the header must hold the count rounded up: 1153
        // samples pass 1 here and expect 2.
        ASSERT_EQ(CMpegPlusInfo::UpdateHeader(path, c.total / 1152, c.total), 0);

        Bytes after = readFile(path);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(le32(after, 4), c.frames);
        const std::uint32_t word = le32(after, 20);
        EXPECT_EQ(word >> 31, c.gapless ? 1u : 0u);
        EXPECT_EQ(word >> 20 & 0x7FF, c.last);
        // Everything else stays: the fast-seek flag and the rest of the word, the encoder
        // version, the audio.
        EXPECT_EQ(word & 0xFFFFF, le32(before, 20) & 0xFFFFF);
        // The two changed words are blanked on both sides, so that one comparison covers all other
        // bytes of the file. The low 20 bits of the second word were compared above, before they
        // are lost here.
        after[4] = after[5] = after[6] = after[7] = 0;
        Bytes expected = before;
        expected[4] = expected[5] = expected[6] = expected[7] = 0;
        for (std::size_t i = 20; i < 24; ++i) after[i] = expected[i] = 0;
        EXPECT_TRUE(after == expected);

        CMpegPlusInfo info;
        ASSERT_EQ(info.Parse(path), 0);
        EXPECT_EQ(info.FrameCount, c.frames);
        EXPECT_EQ(info.TotalSamples, c.total);
    }
}

TEST_F(MpegPlusInfoTest, UpdateHeaderKeepsACountTheHeaderStates)
{
    // A real count, unlike the all-ones one in the test before, must survive. The call still
    // reports success, though it is given 2010 frames and leaves the 2000 in place.
    Sv7Fields copied;
    copied.frames = 2000;
    const Bytes before = concat({sv7Header(copied), Bytes(3000, 0x33)});
    const std::string path = write(before);
    ASSERT_EQ(CMpegPlusInfo::UpdateHeader(path, 2010, 2010 * 1152 + 5), 0);
    EXPECT_TRUE(readFile(path) == before);
}

TEST_F(MpegPlusInfoTest, UpdateHeaderLeavesOtherFilesAlone)
{
    // The first file can be parsed, since the reader looks past a tag, but it must not be updated:
    // the header has to be at byte 0.
    Sv7Fields sv8;
    sv8.version = 8;
    const Bytes files[] = {
        concat({id3v2Tag(100), sv7Header({})}),  // header not at the start
        sv7Header(sv8),
        Bytes{'M', 'P', '+', 7, 0, 0, 0, 0},    // too short for a header
        Bytes(64, 0),
    };
    for (const Bytes& f : files) {
        const std::string path = write(f);
        EXPECT_NE(CMpegPlusInfo::UpdateHeader(path, 10, 11520), 0);
        EXPECT_TRUE(readFile(path) == f);
    }
    EXPECT_NE(CMpegPlusInfo::UpdateHeader(dir.file("missing.mpc"), 10, 11520), 0);
    // A failed update must not leave a new, empty file behind.
    EXPECT_FALSE(orvi::platform::fileExists(dir.file("missing.mpc")));
}

TEST_F(MpegPlusInfoTest, TruncatedAndRandomFilesStayWithinBounds)
{
    const Bytes file = concat({id3v2Tag(300), sv7Header({}), Bytes(600, 0x11)});
    // Each length is tried up to 400, past the end of the header, and then in steps of 97. The tag
    // takes 300 bytes and 30 more are enough for the header, hence 330.
    for (std::size_t n = 0; n <= file.size(); n += n < 400 ? 1 : 97) {
        CMpegPlusInfo info;
        const int rc = orvi::test::parseInMemory(info, Bytes(file.begin(), file.begin() + n));
        ASSERT_EQ(rc, n == 0 ? 3 : n >= 330 ? 0 : 4) << n;
    }
    const Bytes sv8 = sv8Stream({});
    // The reader needs just the magic and the whole stream header packet, 18 bytes; the audio and
    // end packets may be cut off or absent.
    for (std::size_t n = 0; n <= sv8.size(); n += n < 64 ? 1 : 301) {
        CMpegPlusInfo info;
        const int rc = orvi::test::parseInMemory(info, Bytes(sv8.begin(), sv8.begin() + n));
        ASSERT_EQ(rc, n == 0 ? 3 : n >= 4 + 14 ? 0 : 4) << n;  // the stream header packet is 14 bytes
    }
    // The fixed seed makes each run try the same 40 files, so a failing round can be repeated.
    std::mt19937 random(5);
    for (int round = 0; round < 40; ++round) {
        Bytes noise(1 + random() % 12000);
        for (auto& b : noise) b = static_cast<std::uint8_t>(random());
        if (noise.size() > 40) {
            // Leaves at least four bytes from here on, so the whole signature fits. Odd rounds
            // plant "MP+" and even ones "MPCK", to get the noise past the search and into the
            // field parsing.
            const std::size_t at = random() % (noise.size() - 3);
            noise[at] = 'M', noise[at + 1] = 'P', noise[at + 2] = round % 2 ? '+' : 'C';
            if (round % 2 == 0 && at + 3 < noise.size()) noise[at + 3] = 'K';
        }
        CMpegPlusInfo info;
        const int rc = orvi::test::parseInMemory(info, noise);
        // Noise after a planted signature may happen to form an acceptable header, so 0 is allowed
        // too. A 3 is not, as the noise has at least one byte.
        ASSERT_TRUE(rc == 0 || rc == 4) << round;
    }
}

}  // namespace
