// CMpegFile on streams built byte by byte: frame headers, locators, scan, vote, length.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "formats/FormatsTesting.h"
#include "formats/MpegFile.h"
#include "tags/TagSet.h"

using orvi::formats::CMpegFile;
using orvi::formats::TagLocation;
using orvi::test::TempDir;
using orvi::test::writeFile;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct FrameSpec {
    int version;  // 1, 2, 3 (2.5)
    int layer;
    int bitrate;  // kbit/s
    int rate;     // Hz
    int mode = 1; // 0 stereo, 1 joint stereo, 2 dual, 3 single channel
};

int bitrateIndex(const FrameSpec& f)
{
    static const int mpeg1[3][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int mpeg2[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    const int* row = f.version == 1 ? mpeg1[f.layer - 1] : mpeg2[f.layer == 1 ? 0 : 1];
    for (int i = 1; i < 15; ++i)
        if (row[i] == f.bitrate) return i;
    ADD_FAILURE() << "no bitrate index for " << f.bitrate;
    return 0;
}

std::uint32_t headerWord(const FrameSpec& f)
{
    static const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    int rateIndex = 0;
    for (int i = 0; i < 3; ++i)
        if (rates[f.version - 1][i] == f.rate) rateIndex = i;
    const std::uint32_t versionBits = f.version == 1 ? 3 : f.version == 2 ? 2 : 0;
    return 0xFFE00000u | versionBits << 19 | std::uint32_t(4 - f.layer) << 17 | 1u << 16 |
           std::uint32_t(bitrateIndex(f)) << 12 | std::uint32_t(rateIndex) << 10 | std::uint32_t(f.mode) << 6;
}

int samplesPerFrame(const FrameSpec& f)
{
    if (f.layer == 1) return 384;
    return f.layer == 3 && f.version != 1 ? 576 : 1152;
}

// Bytes of a frame without padding; a padded frame has one slot more (four bytes in layer I).
std::size_t frameSize(const FrameSpec& f)
{
    if (f.layer == 1) return std::size_t(12 * f.bitrate * 1000 / f.rate) * 4;
    return std::size_t(samplesPerFrame(f) / 8 * f.bitrate * 1000 / f.rate);
}

// The body is zero, which holds no sync word.
void appendFrame(Bytes& out, const FrameSpec& f, bool padded = false)
{
    const std::uint32_t w = headerWord(f) | (padded ? 1u << 9 : 0);
    const std::size_t at = out.size();
    out.resize(at + frameSize(f) + (padded ? (f.layer == 1 ? 4 : 1) : 0), 0);
    out[at] = std::uint8_t(w >> 24);
    out[at + 1] = std::uint8_t(w >> 16);
    out[at + 2] = std::uint8_t(w >> 8);
    out[at + 3] = std::uint8_t(w);
}

// Frames as encoders lay them out: padded whenever the bytes so far fall a slot short of the
// exact average frame size. Their starts go to `starts` when given.
void appendFrames(Bytes& out, const FrameSpec& f, int count, std::vector<std::size_t>* starts = nullptr)
{
    // Slots of one frame times the sample rate.
    const std::uint64_t slotsByRate = std::uint64_t(f.bitrate) * 1000 * samplesPerFrame(f) / (f.layer == 1 ? 32 : 8);
    for (std::uint64_t i = 0; i < std::uint64_t(count); ++i) {
        const std::uint64_t slots = (i + 1) * slotsByRate / f.rate - i * slotsByRate / f.rate;
        if (starts) starts->push_back(out.size());
        appendFrame(out, f, slots > slotsByRate / f.rate);
    }
}

void appendText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

void appendBigEndian(Bytes& out, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

// An ID3v2.3 header stating `size` bytes after it, followed by that many filler bytes.
Bytes id3v2Tag(std::uint32_t size)
{
    Bytes tag = {'I', 'D', '3', 3, 0, 0, std::uint8_t((size >> 21) & 0x7F), std::uint8_t((size >> 14) & 0x7F),
                 std::uint8_t((size >> 7) & 0x7F), std::uint8_t(size & 0x7F)};
    tag.resize(10 + size, 0);
    return tag;
}

Bytes id3v1Tag(const std::string& title = "Title")
{
    Bytes tag = {'T', 'A', 'G'};
    appendText(tag, title);
    tag.resize(128, 0);
    return tag;
}

// A Xing frame: the header, 32 bytes of side info, then "Xing" with frames and bytes fields.
void appendXingFrame(Bytes& out, const FrameSpec& f, std::uint32_t frames, std::uint32_t bytes = 123456)
{
    const std::size_t at = out.size();
    appendFrame(out, f);
    Bytes xing;
    appendText(xing, "Xing");
    appendBigEndian(xing, 0x3);
    appendBigEndian(xing, frames);
    appendBigEndian(xing, bytes);
    std::copy(xing.begin(), xing.end(), out.begin() + std::ptrdiff_t(at + 4 + 32));
}

// A Xing or Info frame as LAME writes it: all four fields, then the LAME tag with the encoder's
// name and its delay and padding (12 bits each).
struct LameTag {
    const char* letters = "Info";
    std::uint32_t frames = 300;
    int delay = 576;
    int padding = 1000;
    const char* encoder = "LAME3.100";
};

void appendLameFrame(Bytes& out, const FrameSpec& f, const LameTag& tag)
{
    const std::size_t at = out.size();
    appendFrame(out, f);
    Bytes body;
    appendText(body, tag.letters);
    appendBigEndian(body, 0xF);
    appendBigEndian(body, tag.frames);
    appendBigEndian(body, 123456);
    body.resize(body.size() + 100 + 4, 0);  // table of contents, quality
    appendText(body, tag.encoder);
    body.resize(body.size() + 12, 0);
    body.push_back(std::uint8_t(tag.delay >> 4));
    body.push_back(std::uint8_t((tag.delay & 0xF) << 4 | tag.padding >> 8));
    body.push_back(std::uint8_t(tag.padding));
    body.resize(body.size() + 12, 0);
    const std::size_t sideInfo = f.version == 1 ? (f.mode == 3 ? 17 : 32) : (f.mode == 3 ? 9 : 17);
    const std::size_t room = std::min(body.size(), out.size() - at - 4 - sideInfo);  // small frames cut it
    std::copy(body.begin(), body.begin() + std::ptrdiff_t(room), out.begin() + std::ptrdiff_t(at + 4 + sideInfo));
}

WAVEFORMATEX waveFormatOf(const CMpegFile& mpeg)
{
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, mpeg.FormatBlock().data(), sizeof wfx);
    return wfx;
}

std::uint16_t extWord(const CMpegFile& mpeg, std::size_t at)
{
    const BYTE* p = mpeg.FormatBlock().data() + sizeof(WAVEFORMATEX) + at;
    return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t extDword(const CMpegFile& mpeg, std::size_t at)
{
    const BYTE* p = mpeg.FormatBlock().data() + sizeof(WAVEFORMATEX) + at;
    return std::uint32_t(p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24);
}

class MpegFileTest : public ::testing::Test {
protected:
    std::string write(const Bytes& bytes, const std::string& name = "s.mp3")
    {
        const std::string path = dir.file(name);
        writeFile(path, bytes);
        return path;
    }
    void open(const Bytes& bytes) { ASSERT_EQ(mpeg.Open(orvi::test::memorySource(bytes)), 0); }

    TempDir dir;
    CMpegFile mpeg;
};

const FrameSpec kMp3_48k_320{1, 3, 320, 48000};
const FrameSpec kMp3_44k_128{1, 3, 128, 44100};
const FrameSpec kMp3_22k_64{2, 3, 64, 22050};

}  // namespace

TEST(MpegFrameHeader, DecodesFields)
{
    struct Case {
        std::uint32_t word;
        bool valid;
        int version, layer, bitrate, rate, channels;
    } cases[] = {
        {0xFFFB9064, true, 1, 3, 128, 44100, 3},   // MPEG-1 III 128k joint stereo
        {0xFFFDA4C0, true, 1, 2, 192, 48000, 1},   // MPEG-1 II 192k mono
        {0xFFFFD800, true, 1, 1, 416, 32000, 2},   // MPEG-1 I 416k stereo
        {0xFFF38080, true, 2, 3, 64, 22050, 2},    // MPEG-2 III 64k dual channel
        {0xFFE318C0, true, 3, 3, 8, 8000, 1},      // MPEG-2.5 III 8k mono
        {0xFFFB0064, false, 1, 3, 0, 44100, 3},    // free format
        {0xFFFBF064, false, 1, 3, 0, 44100, 3},    // bitrate index 15
        {0xFFFB9C64, false, 1, 3, 128, 0, 3},      // sampling index 3
        {0xFFEB9064, false, 0, 3, 128, 0, 3},      // reserved version
        {0xFFF99064, false, 1, 4, 0, 44100, 3},    // reserved layer
        {0xFFFB9066, false, 1, 3, 128, 44100, 3},  // emphasis 2
        {0xFFDB9064, false, 1, 3, 128, 44100, 3},  // broken sync
    };
    for (const Case& c : cases) {
        const CMpegFile::CFrameHeader h(c.word);
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(h.IsValid(), c.valid);
        EXPECT_EQ(h.GetVersion(), c.version);
        EXPECT_EQ(h.GetLayer(), c.layer);
        EXPECT_EQ(h.GetBitrate(), c.bitrate);
        EXPECT_EQ(h.GetSampleRate(), c.rate);
        EXPECT_EQ(h.GetChannelCode(), c.channels);
    }
    const std::uint8_t bytes[] = {0xFF, 0xFB, 0x90, 0x64};
    EXPECT_EQ(CMpegFile::CFrameHeader::FromBytes(bytes).Word(), 0xFFFB9064u);
}

TEST_F(MpegFileTest, FindPatternTakesLastMatchAcrossPiecesWithinLimit)
{
    Bytes data(5000, 0);
    auto plant = [&](std::size_t at) { std::memcpy(&data[at], "Xing", 4); };
    plant(10);
    plant(1022);  // straddles the first two 1024-byte pieces
    orvi::platform::File file = orvi::platform::File::inMemory(data);

    TagLocation loc;
    EXPECT_TRUE(CMpegFile::FindPattern(0x676E6958, 4, 100000, loc, file));
    EXPECT_EQ(loc.offset, 1022u);

    plant(4000);  // beyond a limit of 1500, the search stops before that piece
    file = orvi::platform::File::inMemory(data);
    loc = TagLocation{};
    EXPECT_TRUE(CMpegFile::FindPattern(0x676E6958, 4, 1500, loc, file));
    EXPECT_EQ(loc.offset, 1022u);

    loc = TagLocation{};
    file.seek(0);
    EXPECT_FALSE(CMpegFile::FindPattern(0x676E6958, 4, -1, loc, file));

    // Width 3 compares "ID3" only; the offset counts from where the search began.
    data.assign(3000, 0);
    std::memcpy(&data[2500], "ID3x", 4);
    file = orvi::platform::File::inMemory(data);
    file.seek(2000);
    loc = TagLocation{};
    EXPECT_TRUE(CMpegFile::FindPattern(0x00334449, 3, 16384, loc, file));
    EXPECT_EQ(loc.offset, 500u);
}

TEST_F(MpegFileTest, Id3v1TagOnlyWhenTagStartsExactly128BeforeEnd)
{
    struct Case {
        const char* name;
        Bytes tail;
        bool found;
    } cases[] = {
        {"plain tag", id3v1Tag(), true},
        {"TAG in the title hides the tag", id3v1Tag("My TAG song"), false},
        {"no tag", Bytes(128, 0x55), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data;
        appendFrames(data, kMp3_48k_320, 20);
        data.insert(data.end(), c.tail.begin(), c.tail.end());
        open(data);
        EXPECT_EQ(mpeg.Id3v1().found, c.found);
        EXPECT_EQ(mpeg.DataLength(), data.size() - (c.found ? 128 : 0));
        mpeg.Close();
    }
    // Shorter than a tag: nothing to find, and nothing read outside the file.
    orvi::platform::File file = orvi::test::memorySource({'T', 'A', 'G'});
    TagLocation loc;
    EXPECT_FALSE(orvi::tags::LocateId3v1Tag(file, loc));
}

TEST_F(MpegFileTest, ConstantBitrateLengthsFollowTheFrameUnit)
{
    // The unit is the exact average frame size: padding makes up its fraction.
    struct Case {
        FrameSpec frame;
        double unit;
        std::uint64_t samplesPerUnit;
        int framesPerUnit;
        int channels;
    } cases[] = {
        {kMp3_48k_320, 960, 1152, 1, 2},
        {kMp3_44k_128, 417.959, 1152, 1, 2},
        {kMp3_22k_64, 208.980, 576, 1, 2},
        {{3, 3, 16, 8000, 3}, 144, 576, 1, 1},
        {{1, 2, 192, 48000, 0}, 576, 1152, 1, 2},
        {{2, 2, 64, 24000, 0}, 384, 1152, 1, 2},    // MPEG-2 halves the unit for layer III only
        {{1, 1, 384, 48000, 0}, 1152, 1152, 3, 2},  // three layer-I frames per unit
        {{1, 1, 128, 44100, 0}, 417.959, 1152, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.rate << " Hz " << c.frame.bitrate << " kbit/s layer " << c.frame.layer);
        Bytes data;
        appendFrames(data, c.frame, 702);
        open(data);
        EXPECT_EQ(mpeg.SampleRate(), c.frame.rate);
        EXPECT_EQ(mpeg.Layer(), c.frame.layer);
        EXPECT_EQ(mpeg.Version(), c.frame.version);
        EXPECT_EQ(mpeg.Channels(), c.channels);
        EXPECT_EQ(mpeg.MinBitrate(), c.frame.bitrate);
        EXPECT_EQ(mpeg.MaxBitrate(), c.frame.bitrate);
        EXPECT_EQ(mpeg.AverageBitrate(), c.frame.bitrate);
        EXPECT_NEAR(double(data.size()) / 702 * c.framesPerUnit, c.unit, 0.02);
        EXPECT_EQ(mpeg.FrameCount(), 702u / c.framesPerUnit);
        EXPECT_EQ(mpeg.TotalSamples(), 702u / c.framesPerUnit * c.samplesPerUnit);
        mpeg.Close();
    }
}

// A real 16 kbit/s stream whose audio bytes hold false sync words ahead of real headers:
// the scan's average comes out above 16, yet the stream is constant and has 489 frames of
// audio after its Info frame. Its LAME tag leaves 280000 of their samples.
TEST_F(MpegFileTest, FalseSyncsDoNotShortenAConstantBitrateStream)
{
    ASSERT_EQ(mpeg.Open(orvi::test::fixture("mpeg/cbr16k-8k-false-syncs.mp3"), nullptr, CMpegFile::ModeRead, 0), 0);
    EXPECT_EQ(mpeg.AverageBitrate(), 16);
    EXPECT_EQ(mpeg.FrameCount(), 489u);
    EXPECT_EQ(mpeg.TotalSamples(), 280000u);
}

// The Info frame that encoders put before constant-bitrate audio holds none; it may have a
// bitrate of its own, large enough for its fields.
TEST_F(MpegFileTest, InfoFrameIsLeftOutOfTheLength)
{
    for (const int infoBitrate : {128, 320}) {
        SCOPED_TRACE(infoBitrate);
        Bytes data = id3v2Tag(500);
        const std::size_t info = data.size();
        appendFrame(data, {1, 3, infoBitrate, 44100});
        std::memcpy(&data[info + 4 + 32], "Info", 4);
        appendFrames(data, kMp3_44k_128, 300);
        open(data);
        EXPECT_FALSE(mpeg.Xing().found);
        EXPECT_EQ(mpeg.FrameCount(), 300u);
        mpeg.Close();
    }
}

TEST_F(MpegFileTest, WaveFormatBlockLayouts)
{
    Bytes mp3;
    appendFrames(mp3, kMp3_22k_64, 100);
    open(mp3);
    WAVEFORMATEX wfx = waveFormatOf(mpeg);
    EXPECT_EQ(wfx.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
    EXPECT_EQ(wfx.nChannels, 2);
    EXPECT_EQ(wfx.nSamplesPerSec, 22050u);
    EXPECT_EQ(wfx.nAvgBytesPerSec, 8000u);
    EXPECT_EQ(wfx.nBlockAlign, 1);
    EXPECT_EQ(wfx.wBitsPerSample, 0);
    EXPECT_EQ(wfx.cbSize, 12);
    EXPECT_EQ(mpeg.FormatBlockSize(), 30u);
    EXPECT_EQ(extWord(mpeg, 0), 1);      // wID
    EXPECT_EQ(extDword(mpeg, 2), 2u);    // fdwFlags
    EXPECT_EQ(extWord(mpeg, 6), 208);    // nBlockSize: 417 halved below 32 kHz
    EXPECT_EQ(extWord(mpeg, 8), 1);      // nFramesPerBlock
    EXPECT_EQ(extWord(mpeg, 10), 1393);  // nCodecDelay
    mpeg.Close();

    Bytes mp2;
    appendFrames(mp2, {1, 2, 192, 48000, 3}, 100);
    open(mp2);
    wfx = waveFormatOf(mpeg);
    EXPECT_EQ(wfx.wFormatTag, WAVE_FORMAT_MPEG);
    EXPECT_EQ(wfx.nChannels, 1);
    EXPECT_EQ(wfx.nAvgBytesPerSec, 24000u);
    EXPECT_EQ(wfx.cbSize, 22);
    EXPECT_EQ(extWord(mpeg, 0), 2);           // fwHeadLayer
    EXPECT_EQ(extDword(mpeg, 2), 192000u);    // dwHeadBitrate
    EXPECT_EQ(extWord(mpeg, 6), 8);           // fwHeadMode: single channel
    EXPECT_EQ(extWord(mpeg, 8), 1);           // fwHeadModeExt
    EXPECT_EQ(extWord(mpeg, 10), 1);          // wHeadEmphasis
    EXPECT_EQ(extWord(mpeg, 12), 0);          // fwHeadFlags
    EXPECT_EQ(extDword(mpeg, 14), 0u);        // dwPTSLow
    EXPECT_EQ(extDword(mpeg, 18), 0u);        // dwPTSHigh
}

TEST_F(MpegFileTest, VotingTakesTheMajorityAndTiesGoToTheLowerRate)
{
    struct Case {
        int frames48k;
        int expectedRate;
    } cases[] = {{10, 44100}, {11, 48000}, {9, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames48k);
        Bytes data;
        appendFrames(data, kMp3_48k_320, c.frames48k);
        appendFrames(data, {1, 3, 320, 44100}, 10);
        appendFrame(data, kMp3_48k_320);  // the last candidate does not vote
        open(data);
        EXPECT_EQ(mpeg.SampleRate(), c.expectedRate);
        mpeg.Close();
    }
}

TEST_F(MpegFileTest, BitrateRangeAdoptsAnExtremeAtItsFourthSighting)
{
    struct Case {
        std::vector<int> bitrates;  // the last frame does not vote
        double min, max, average;
    } cases[] = {
        {{128, 96, 96, 96, 160, 160, 160, 96, 160, 128}, 96, 160, 128},
        {{128, 96, 96, 96, 128}, 128, 128, 104},       // three lower sightings only count
        {{128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 160, 128}, 128, 128, 128},  // average within 5
    };
    for (const Case& c : cases) {
        Bytes data;
        for (int rate : c.bitrates) appendFrame(data, {1, 3, rate, 48000});
        open(data);
        EXPECT_EQ(mpeg.MinBitrate(), c.min);
        EXPECT_EQ(mpeg.MaxBitrate(), c.max);
        EXPECT_DOUBLE_EQ(mpeg.AverageBitrate(), c.average);
        mpeg.Close();
    }
}

TEST_F(MpegFileTest, XingFrameCountReplacesEstimateOnlyWithinFivePercent)
{
    // 1000 frames of 960 bytes after the Xing frame: estimates of 1000 and near 1001. A byte
    // count that matches the stream vouches for the header whatever the estimates.
    const std::uint32_t streamBytes = 1001 * 960;
    struct Case {
        std::uint32_t xingFrames;
        std::uint32_t xingBytes;
        std::uint64_t expected;
    } cases[] = {{1000, 5000, 1000}, {1040, 5000, 1040}, {1100, 5000, 1000}, {900, 5000, 1000},
                 {1100, streamBytes, 1100}, {1100, streamBytes * 11 / 10, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xingFrames << " frames, " << c.xingBytes << " bytes");
        Bytes data;
        appendXingFrame(data, kMp3_48k_320, c.xingFrames, c.xingBytes);
        appendFrames(data, kMp3_48k_320, 1000);
        open(data);
        ASSERT_TRUE(mpeg.Xing().found);
        EXPECT_TRUE(mpeg.Xing().hasFrameCount);
        EXPECT_EQ(mpeg.Xing().offset, 36u);
        EXPECT_EQ(mpeg.Xing().length, 16u);
        EXPECT_EQ(mpeg.DataStart(), 52u);
        ASSERT_EQ(mpeg.DataLength() / 960, 1000u);
        EXPECT_EQ(mpeg.FrameCount(), c.expected);
        mpeg.Close();
    }
}

// Only the first frame may carry the header: a Xing frame further on (streams joined together)
// and a stray record after the audio are neither the header nor a reason to refuse the file.
TEST_F(MpegFileTest, XingLettersOutsideTheFirstFrameAreNoHeader)
{
    Bytes joined;
    appendXingFrame(joined, kMp3_48k_320, 1200);
    appendFrames(joined, kMp3_48k_320, 600);
    appendXingFrame(joined, kMp3_48k_320, 5000);
    appendFrames(joined, kMp3_48k_320, 600);
    open(joined);
    EXPECT_EQ(mpeg.Xing().offset, 36u);
    EXPECT_EQ(mpeg.DataStart(), 52u);
    EXPECT_EQ(mpeg.FrameCount(), 1200u);
    mpeg.Close();

    const FrameSpec mono32{1, 3, 32, 44100, 3};
    Bytes stray;
    appendFrames(stray, mono32, 78);
    ASSERT_LT(stray.size(), 8192u);
    stray.resize(8192, 0);
    appendText(stray, "Xing");
    appendBigEndian(stray, 0x3);
    appendBigEndian(stray, 1000000);
    appendBigEndian(stray, 50000000);
    open(stray);
    EXPECT_FALSE(mpeg.Xing().found);
    EXPECT_EQ(mpeg.DataStart(), 0u);
    EXPECT_EQ(mpeg.SampleRate(), 44100);
    EXPECT_EQ(mpeg.TotalSamples(), 78u * 1152);
}

TEST_F(MpegFileTest, Id3v2TagMovesDataStartBySizeField)
{
    Bytes data = id3v2Tag(3000);
    appendFrames(data, kMp3_44k_128, 300);
    const Bytes v1 = id3v1Tag();
    data.insert(data.end(), v1.begin(), v1.end());
    open(data);
    EXPECT_TRUE(mpeg.Id3v2().found);
    EXPECT_EQ(mpeg.Id3v2().offset, 0u);
    EXPECT_EQ(mpeg.Id3v2().size, 3000u);
    EXPECT_EQ(mpeg.DataStart(), 3000u);  // the size field leaves out the 10-byte header
    EXPECT_EQ(mpeg.DataLength(), data.size() - 3000 - 128);
    EXPECT_EQ(mpeg.SampleRate(), 44100);
    EXPECT_EQ(mpeg.FrameCount(), 300u);
}

TEST_F(MpegFileTest, LargeTagBeforeShortRunOfFramesIsScannedToTheEnd)
{
    Bytes data = id3v2Tag(6 * 1024 * 1024);
    const std::size_t tagEnd = data.size();
    appendFrames(data, kMp3_22k_64, 40);
    open(data);
    EXPECT_EQ(mpeg.SampleRate(), 22050);
    EXPECT_EQ(mpeg.DataLength(), data.size() - tagEnd + 10);
    EXPECT_EQ(mpeg.FrameCount(), 40u);
}

TEST_F(MpegFileTest, StreamsWithoutUsableHeadersOpenWithRateZero)
{
    Bytes freeFormat;
    FrameSpec f = kMp3_44k_128;
    for (int i = 0; i < 200; ++i) {
        appendFrame(freeFormat, f);
        freeFormat[freeFormat.size() - 417 + 2] &= 0x0F;  // bitrate index 0
    }
    Bytes farFrames(4194304 + 200000, 0);  // frames only beyond the reach of an empty scan
    appendFrames(farFrames, kMp3_44k_128, 50);
    Bytes tagOnly = id3v2Tag(20000);
    Bytes tagSizeBeyondFile = id3v2Tag(100);
    tagSizeBeyondFile[6] = 0x7F;  // states about 254 MB
    appendFrames(tagSizeBeyondFile, kMp3_44k_128, 10);

    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"free format", freeFormat},
        {"only an ID3v2 tag", tagOnly},
        {"tag size beyond the file", tagSizeBeyondFile},
        {"frames past 4 MiB of nothing", farFrames},
        {"one header", Bytes{0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.data);
        EXPECT_EQ(mpeg.SampleRate(), 0);
        EXPECT_EQ(mpeg.Layer(), 0);
        EXPECT_EQ(mpeg.FrameCount(), 0u);
        EXPECT_EQ(mpeg.TotalSamples(), 0u);
        EXPECT_LE(mpeg.DataStart(), c.data.size());
        EXPECT_LE(mpeg.DataStart() + mpeg.DataLength(), c.data.size());
        const WAVEFORMATEX wfx = waveFormatOf(mpeg);
        EXPECT_EQ(wfx.wFormatTag, WAVE_FORMAT_MPEG);
        EXPECT_EQ(wfx.nSamplesPerSec, 0u);
        EXPECT_EQ(mpeg.Seek(1000), 0);
        mpeg.Close();
    }
}

TEST_F(MpegFileTest, RandomAndTruncatedInputOpensWithinBounds)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        Bytes data(std::size_t(rng() % 300000), 0);
        for (auto& b : data) b = std::uint8_t(rng());
        open(data);
        EXPECT_LE(mpeg.Channels(), 2);
        EXPECT_LE(mpeg.DataStart() + mpeg.DataLength(), data.size());
        EXPECT_LE(mpeg.FormatBlockSize(), WAVE_FORMAT_BLOCK_SIZE);
        for (int seek = 0; seek < 3 && mpeg.TotalSamples() > 0; ++seek) {
            const auto target = std::int64_t(rng() % (mpeg.TotalSamples() * 2));
            EXPECT_LE(mpeg.Seek(target), target);
            EXPECT_LE(mpeg.BytePosition(), mpeg.DataLength());
        }
        mpeg.Close();
    }
    Bytes cut;
    appendFrames(cut, kMp3_44k_128, 50);
    cut.resize(cut.size() - 200);  // the last frame ends early, and still counts
    open(cut);
    EXPECT_EQ(mpeg.SampleRate(), 44100);
    EXPECT_EQ(mpeg.FrameCount(), 50u);
}

// Frame bodies made of bytes below 0xFF that differ from place to place, so that reads show
// where they come from and no stray sync word appears.
void fillBodies(Bytes& data, const std::vector<std::size_t>& starts, std::size_t end)
{
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t stop = k + 1 < starts.size() ? starts[k + 1] : end;
        for (std::size_t i = starts[k] + 4; i < stop; ++i) data[i] = std::uint8_t(i * 7 % 251 + 1);
    }
}

// Seeks to sample frames, in this order, and where they must land: the frame holding the
// sample (its first sample is returned and read next), the data end past the last frame.
void expectSeeksLand(CMpegFile& mpeg, const Bytes& data, const std::vector<std::size_t>& starts, int samplesPerFrame,
                     const std::vector<std::int64_t>& targets)
{
    const std::int64_t frames = std::int64_t(starts.size());
    const auto preroll = std::int64_t(CMpegFile::PrerollFrames(mpeg.Layer()));
    for (const std::int64_t target : targets) {
        SCOPED_TRACE(testing::Message() << "sample " << target);
        const std::int64_t frame = std::min(target / samplesPerFrame, frames);
        const std::int64_t landing = std::max<std::int64_t>(frame - preroll, 0);
        const std::size_t offset = starts[std::size_t(landing)];
        ASSERT_EQ(mpeg.Seek(target), frame * samplesPerFrame);
        EXPECT_EQ(mpeg.DataStart() + mpeg.BytePosition(), offset);
        EXPECT_EQ(mpeg.SamplesToDrop(), std::uint64_t((frame - landing) * samplesPerFrame));
        std::uint8_t got[8] = {};
        const std::uint32_t n = mpeg.Read(got, sizeof got);
        ASSERT_EQ(n, std::min<std::size_t>(sizeof got, data.size() - offset));
        EXPECT_EQ(0, std::memcmp(got, &data[offset], n));
    }
}

TEST_F(MpegFileTest, ReadAndSeekToFramesOfConstantBitrate)
{
    const FrameSpec layerI{1, 1, 128, 44100, 0};
    const FrameSpec layerII{1, 2, 192, 48000, 0};
    for (const FrameSpec& f : {kMp3_44k_128, kMp3_22k_64, kMp3_48k_320, layerI, layerII}) {
        SCOPED_TRACE(testing::Message() << f.rate << " Hz layer " << f.layer);
        Bytes data = id3v2Tag(990);  // data start 990, the first frame at 1000
        std::vector<std::size_t> starts;
        appendFrames(data, f, 300, &starts);
        fillBodies(data, starts, data.size());
        open(data);
        ASSERT_EQ(mpeg.DataStart(), 990u);
        ASSERT_EQ(mpeg.TotalSamples() / 1152, 300u * samplesPerFrame(f) / 1152);

        std::uint8_t buf[16];
        ASSERT_EQ(mpeg.Read(buf, 16), 16u);
        EXPECT_EQ(0, std::memcmp(buf, &data[990], 16));
        EXPECT_EQ(mpeg.BytePosition(), 16u);

        const std::int64_t spf = samplesPerFrame(f);
        expectSeeksLand(mpeg, data, starts, samplesPerFrame(f),
                        {spf * 150, spf * 150 + spf - 1, 0, 1, spf * 299 + 5, spf * 77, spf * 300, 1000000000});
        const std::uint64_t before = mpeg.BytePosition();
        EXPECT_EQ(mpeg.Seek(-1), 0);
        EXPECT_EQ(mpeg.BytePosition(), before);
        mpeg.Close();
    }
    EXPECT_EQ(mpeg.Read(nullptr, 16), 0u);
    std::uint8_t buf[16];
    EXPECT_EQ(mpeg.Read(buf, 16), 0u);
    EXPECT_EQ(mpeg.Seek(0), 0);
    EXPECT_EQ(mpeg.SampleRate(), 0);
    EXPECT_FALSE(mpeg.IsOpen());
}

// A LAME tag in the Xing or Info frame takes the encoder delay, the decoder's 529 samples and
// the rest of the padding out of the length; the padding only when the header counts just the
// frames there are. Tags of other encoders, cut off by their frame or with delays beyond the
// stream count for nothing.
TEST_F(MpegFileTest, LameTagTakesTheDelaysAndPaddingOutOfTheLength)
{
    const FrameSpec mono8k{3, 3, 16, 8000, 3};
    struct Case {
        const char* name;
        FrameSpec frame;
        LameTag tag;
        bool found;
        std::uint64_t lead;
        bool endsAtTotal;
    } cases[] = {
        {"Info, CBR", kMp3_44k_128, {}, true, 1105, true},
        {"Xing, VBR", kMp3_44k_128, {"Xing"}, true, 1105, true},
        {"ffmpeg's encoder", kMp3_48k_320, {"Info", 300, 1105, 700, "Lavc61.19"}, true, 1634, true},
        {"MPEG-2, delays over a frame", kMp3_22k_64, {}, true, 1105, true},
        {"padding under the decoder delay", kMp3_44k_128, {"Info", 300, 576, 100}, true, 1105, true},
        {"header counts other frames", kMp3_44k_128, {"Info", 310}, true, 1105, false},
        {"another encoder", kMp3_44k_128, {"Info", 300, 576, 1000, "GOGO3.13"}, false, 0, false},
        {"delays beyond the stream", kMp3_44k_128, {"Info", 2, 4095, 4095}, false, 0, false},
        {"tag cut off by a small frame", mono8k, {}, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = id3v2Tag(300);
        appendLameFrame(data, c.frame, c.tag);
        appendFrames(data, c.frame, 300);
        open(data);
        const std::uint64_t untrimmed = 300u * samplesPerFrame(c.frame);
        EXPECT_EQ(mpeg.FrameCount(), 300u);
        EXPECT_EQ(mpeg.Gapless().found, c.found);
        EXPECT_EQ(mpeg.LeadingSamples(), c.lead);
        EXPECT_EQ(mpeg.EndsAtTotalSamples(), c.endsAtTotal);
        const std::uint64_t tail = c.endsAtTotal && c.tag.padding > 529 ? c.tag.padding - 529u : 0;
        EXPECT_EQ(mpeg.TotalSamples(), untrimmed - c.lead - tail);
        EXPECT_EQ(mpeg.SamplesToDrop(), c.lead);
        mpeg.Close();
    }
    EXPECT_FALSE(mpeg.Gapless().found);
    EXPECT_EQ(mpeg.LeadingSamples(), 0u);
}

// Seeks count in the gapless timeline: sample s is decoded sample s + the delays. A frame that
// starts within the delays is not landed on; the first frame is, and the delays are dropped.
TEST_F(MpegFileTest, GaplessSeeksLandOnFramesOfTheTrimmedTimeline)
{
    for (const FrameSpec& f : {kMp3_44k_128, kMp3_22k_64}) {
        SCOPED_TRACE(f.rate);
        Bytes data = id3v2Tag(300);
        appendLameFrame(data, f, {});
        std::vector<std::size_t> starts;
        appendFrames(data, f, 300, &starts);
        fillBodies(data, starts, data.size());
        open(data);
        const std::int64_t spf = samplesPerFrame(f);
        const std::int64_t lead = 1105;
        // The first frame whose start lies past the delays.
        const std::int64_t firstLanded = (lead + spf - 1) / spf;
        struct Seek {
            std::int64_t target;
            std::int64_t frame;
        } seeks[] = {
            {0, 0},
            {firstLanded * spf - lead - 1, 0},
            {firstLanded * spf - lead, firstLanded},
            {150 * spf - lead + spf - 1, 150},
            {299 * spf - lead, 299},
            {1000000000, 300},
            {1, 0},
        };
        const auto preroll = std::int64_t(CMpegFile::PrerollFrames(mpeg.Layer()));
        for (const Seek& s : seeks) {
            SCOPED_TRACE(testing::Message() << "sample " << s.target);
            const std::int64_t expected = s.frame == 0 ? 0 : s.frame * spf - lead;
            EXPECT_EQ(mpeg.Seek(s.target), expected);
            const std::int64_t landing = std::max<std::int64_t>(s.frame - preroll, 0);
            EXPECT_EQ(mpeg.DataStart() + mpeg.BytePosition(), starts[std::size_t(landing)]);
            EXPECT_EQ(mpeg.SamplesToDrop(), std::uint64_t(std::max(s.frame * spf, lead) - landing * spf));
        }
        mpeg.Close();
    }
}

// Streams whose frames vary are walked header by header; the walk keeps its places, so seeks
// back and forth land alike. A stream that looks constant over the scanned frames but changes
// later is walked too once the arithmetic finds no frame of its bitrate where it should be.
TEST_F(MpegFileTest, SeekWalksFramesWhoseSizesVary)
{
    struct Case {
        const char* name;
        bool xing;
        std::vector<std::pair<int, int>> runs;  // bitrate, frames
    } cases[] = {
        {"VBR behind a Xing frame", true, {{128, 3}, {320, 2}, {64, 5}, {192, 1}, {256, 4}}},
        {"constant start, then higher", false, {{128, 600}, {320, 400}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data;
        if (c.xing) appendXingFrame(data, kMp3_44k_128, 1000);
        std::vector<std::size_t> starts;
        while (starts.size() < 1000)
            for (const auto& [bitrate, frames] : c.runs) appendFrames(data, {1, 3, bitrate, 44100}, frames, &starts);
        starts.resize(1000);
        data.resize(starts.back() + frameSize({1, 3, 256, 44100}));  // whatever the last frame's size
        fillBodies(data, starts, data.size());
        open(data);
        ASSERT_EQ(mpeg.SampleRate(), 44100);
        expectSeeksLand(mpeg, data, starts, 1152,
                        {1152 * 700 + 3, 1152 * 64, 1152 * 63, 1152 * 65 + 1151, 0, 1152 * 999, 1152 * 1000,
                         1152 * 5000, 1152 * 640, 1152 * 130, 1152 * 700});
        mpeg.Close();
    }
}

// Without a frame count that a header vouches for, a stream whose frames vary is counted by
// its frames, not by extrapolating from the first few hundred.
TEST_F(MpegFileTest, VaryingStreamsAreCountedByTheirFrames)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> runs;  // bitrate, frames
    } cases[] = {
        {"constant start, then higher", {{128, 600}, {320, 900}}},
        {"constant start, then lower", {{320, 600}, {64, 900}}},
        {"varying", {{128, 3}, {320, 2}, {64, 5}, {192, 1}, {256, 4}, {128, 1485}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data;
        std::vector<std::size_t> starts;
        for (const auto& [bitrate, frames] : c.runs) appendFrames(data, {1, 3, bitrate, 44100}, frames, &starts);
        fillBodies(data, starts, data.size());
        open(data);
        EXPECT_EQ(mpeg.FrameCount(), 1500u);
        EXPECT_EQ(mpeg.TotalSamples(), 1500u * 1152);
        mpeg.Close();
    }
}

// Tags behind the audio (APEv2, an ID3v2 tag appended with or without its footer, each maybe
// before an ID3v1 tag) are neither audio nor a leading tag, even in a short file.
TEST_F(MpegFileTest, TagsAfterTheAudioAreLeftOut)
{
    Bytes ape;
    auto apeFrame = [&](std::uint32_t flags, std::uint32_t size) {
        appendText(ape, "APETAGEX");
        for (std::uint32_t v : {2000u, size, 1u, flags, 0u, 0u})
            for (int i = 0; i < 4; ++i) ape.push_back(std::uint8_t(v >> (8 * i)));
    };
    Bytes item = {5, 0, 0, 0, 0, 0, 0, 0, 'T', 'i', 't', 'l', 'e', 0, 'A', 'p', 'e', ' ', 'T'};
    apeFrame(0xA0000000u, std::uint32_t(item.size() + 32));
    ape.insert(ape.end(), item.begin(), item.end());
    apeFrame(0x80000000u, std::uint32_t(item.size() + 32));
    Bytes appended = id3v2Tag(40);
    Bytes withFooter = id3v2Tag(40);
    withFooter[3] = 4;
    withFooter[5] = 0x10;
    Bytes footer(withFooter.begin(), withFooter.begin() + 10);
    footer[0] = '3', footer[1] = 'D', footer[2] = 'I';
    withFooter.insert(withFooter.end(), footer.begin(), footer.end());
    const Bytes v1 = id3v1Tag();
    struct Case {
        const char* name;
        std::vector<const Bytes*> tags;
    } cases[] = {
        {"APEv2", {&ape}},
        {"APEv2 and ID3v1", {&ape, &v1}},
        {"appended ID3v2", {&appended, &v1}},
        {"ID3v2 with its footer", {&withFooter}},
        {"both", {&appended, &ape, &v1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data;
        appendFrames(data, kMp3_22k_64, 40);
        const std::size_t audio = data.size();
        for (const Bytes* tag : c.tags) data.insert(data.end(), tag->begin(), tag->end());
        open(data);
        EXPECT_FALSE(mpeg.Id3v2().found);
        EXPECT_EQ(mpeg.DataStart(), 0u);
        EXPECT_EQ(mpeg.DataLength(), audio);
        EXPECT_EQ(mpeg.FrameCount(), 40u);
        Bytes read(data.size());
        EXPECT_EQ(mpeg.Read(read.data(), std::uint32_t(read.size())), audio);
        mpeg.Close();
    }
}

// A cut frame still counts; junk between frames, and the Info frame that some encoders put
// first instead of audio, do not.
TEST_F(MpegFileTest, SeekResyncsAfterDamageAndSkipsTheInfoFrame)
{
    Bytes data;
    appendFrame(data, kMp3_44k_128);
    std::memcpy(&data[4 + 32], "Info", 4);
    std::vector<std::size_t> starts;
    appendFrames(data, kMp3_44k_128, 30, &starts);
    const std::size_t cut = data.size() - 100;
    data.resize(cut);
    appendFrames(data, kMp3_44k_128, 30, &starts);
    std::mt19937 rng(7);
    for (int i = 0; i < 301; ++i) data.push_back(i % 40 == 0 ? 0xFF : std::uint8_t(rng()));
    const std::size_t afterJunk = data.size();
    appendFrames(data, kMp3_44k_128, 40, &starts);
    fillBodies(data, starts, data.size());
    for (std::size_t i = cut - 301 - 4; i < cut; ++i) data[i] = std::uint8_t(i % 200);  // no 0xFF near the cut
    ASSERT_EQ(starts[60], afterJunk);
    open(data);
    ASSERT_EQ(mpeg.MinBitrate(), mpeg.MaxBitrate());
    expectSeeksLand(mpeg, data, starts, 1152, {0, 1152 * 29, 1152 * 30, 1152 * 59, 1152 * 60, 1152 * 99, 1152 * 100});
}

// Megabytes of headers that no frame follows: the seek searches them once for a frame, byte by
// byte, and lands on the data end.
TEST_F(MpegFileTest, SeekThroughJunkOfHeadersEnds)
{
    Bytes data;
    appendFrames(data, kMp3_44k_128, 20);
    const std::uint32_t w = headerWord(kMp3_44k_128);
    while (data.size() < 4u * 1024 * 1024) {
        for (int s = 24; s >= 0; s -= 8) data.push_back(std::uint8_t(w >> s));
        data.insert(data.end(), 13, 0);
    }
    open(data);
    ASSERT_EQ(mpeg.SampleRate(), 44100);
    const std::int64_t landed = mpeg.Seek(1152 * 100000);
    EXPECT_LE(landed, 1152 * 100000);
    EXPECT_EQ(mpeg.BytePosition(), mpeg.DataLength());
}

TEST_F(MpegFileTest, OpenModesAndFailures)
{
    EXPECT_EQ(mpeg.Open(dir.file("missing.mp3"), nullptr, CMpegFile::ModeRead, 0), 3);
    EXPECT_FALSE(mpeg.IsOpen());
    Bytes data;
    appendFrames(data, kMp3_44k_128, 20);
    const std::string path = write(data);
    EXPECT_EQ(mpeg.Open(path, nullptr, 0, 0), 3);
    EXPECT_EQ(mpeg.Open(path, nullptr, 4, 0), 3);

    EXPECT_EQ(mpeg.Open(path, nullptr, CMpegFile::ModeReadWrite, 0x20), 0);
    EXPECT_EQ(mpeg.SampleRate(), 44100);
    EXPECT_EQ(mpeg.OpenMode(), 2);

    // Create replaces the file and scans nothing; it cannot seek.
    const std::string created = dir.file("new.mp3");
    EXPECT_EQ(mpeg.Open(created, nullptr, CMpegFile::ModeCreate, 0), 0);
    EXPECT_EQ(mpeg.OpenMode(), 3);
    EXPECT_EQ(mpeg.SampleRate(), 0);
    EXPECT_EQ(mpeg.Seek(0), 0);
    mpeg.Close();
    EXPECT_EQ(orvi::platform::fileSize(created), 0);
    EXPECT_EQ(mpeg.OpenMode(), 0);
}

TEST_F(MpegFileTest, ReadsId3v2TagsElseId3v1IntoTheTagSet)
{
    // ID3v2.3 with one TIT2 frame in 8-bit text.
    Bytes v2 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 16, 'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 0};
    appendText(v2, "Hello");
    Bytes withBoth = v2;
    appendFrames(withBoth, kMp3_44k_128, 30);
    const Bytes v1 = id3v1Tag("Old title");
    withBoth.insert(withBoth.end(), v1.begin(), v1.end());
    Bytes v1Only;
    appendFrames(v1Only, kMp3_44k_128, 30);
    v1Only.insert(v1Only.end(), v1.begin(), v1.end());

    struct Case {
        const char* name;
        Bytes data;
        std::u16string title;
    } cases[] = {{"version 2 wins", withBoth, u"Hello"}, {"version 1 without version 2", v1Only, u"Old title"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvi::tags::TagSet tags;
        ASSERT_EQ(mpeg.Open(write(c.data), &tags, CMpegFile::ModeRead, 0), 0);
        EXPECT_EQ(orvi::tags::TagSet::text(tags.Title), c.title);
        EXPECT_EQ(mpeg.SampleRate(), 44100);
        // The file is left at the first audio byte.
        std::uint8_t first[4];
        ASSERT_EQ(mpeg.Read(first, 4), 4u);
        EXPECT_EQ(0, std::memcmp(first, &c.data[mpeg.DataStart()], 4));
        mpeg.Close();
    }
}
