/*
 * Checks CAiffFile as reader and writer of AIFF, AIFC and Sun sound files. For reading, makeAiff
 * and makeSnd assemble a file from big-endian pieces, Open parses it from a memory source, and the
 * tests compare the wave header in Format, the data position and the samples, which come out in
 * the little-endian wave layout. For writing, the caller opens a file in create mode, fills
 * Format, then calls WriteHeader, Write and Close, which completes the sizes. Open gives 0 on
 * success, 4 for content it refuses, and 3 for a missing file or a directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/AiffFile.h"
#include "formats/FormatTable.h"
#include "formats/FormatsTesting.h"

namespace {

using orvi::formats::CAiffFile;
using orvi::test::readAll;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

void be32(Bytes& b, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void be16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
// `four` must have at least four characters, as no length is checked.
void id(Bytes& b, const char* four)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(four[i]));
}
// The size field counts the body alone; an odd body gets a zero byte after it so that the next
// chunk starts at an even offset. A 5-byte body takes 14 bytes with its header.
void chunk(Bytes& b, const char* four, const Bytes& body)
{
    id(b, four);
    be32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2) b.push_back(0);
}
std::uint32_t readBe32(const Bytes& b, std::size_t at)
{
    // The casts come before the shifts because a byte promotes to int, where a value of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Uses the library's own converter, so files built here are only as right as it is; AiffExtended
// checks it against fixed bytes.
Bytes rate80(double rate)
{
    BYTE r[10];
    orvi::formats::RealToIeeeExtended(rate, r);
    return Bytes(r, r + 10);
}

// The defaults make a 44.1 kHz 16-bit stereo file without sound. Tests set wrong values here on
// purpose, and makeAiff writes them unchecked.
struct AiffSpec {
    bool aifc = false;
    const char* compression = "NONE";
    int channels = 2;
    int sampleSize = 16;
    Bytes rate = rate80(44100);
    Bytes sound;
    Bytes before;  // chunks between the form header and COMM
    Bytes after;   // chunks after SSND
    // Any other value replaces the stated size only; the bytes written stay the same.
    std::uint32_t ssndSize = 0xFFFFFFFF;  // default: sound + 8
    // Only stated in the chunk: a test must put the skipped bytes into `sound` itself.
    std::uint32_t ssndOffset = 0;
};

Bytes makeAiff(const AiffSpec& s)
{
    Bytes comm;
    be16(comm, static_cast<std::uint16_t>(s.channels));
    // The frame count is left at 0, so the totals the tests expect must come from the size of the
    // sound data.
    be32(comm, 0);
    be16(comm, static_cast<std::uint16_t>(s.sampleSize));
    comm.insert(comm.end(), s.rate.begin(), s.rate.end());
    // AIFC adds the type and an empty name with its pad byte, which takes COMM from 18 to 24
    // bytes.
    if (s.aifc) {
        id(comm, s.compression);
        comm.push_back(0);
        comm.push_back(0);
    }
    Bytes ssnd;
    be32(ssnd, s.ssndOffset);
    be32(ssnd, 0);
    ssnd.insert(ssnd.end(), s.sound.begin(), s.sound.end());

    Bytes body;
    id(body, s.aifc ? "AIFC" : "AIFF");
    if (s.aifc) chunk(body, "FVER", {0xA2, 0x80, 0x51, 0x40});
    body.insert(body.end(), s.before.begin(), s.before.end());
    chunk(body, "COMM", comm);
    // Taken before the chunk is added: it is the place of the SSND id, so the size to overwrite
    // lies 4 bytes on.
    std::size_t ssndAt = body.size();
    chunk(body, "SSND", ssnd);
    if (s.ssndSize != 0xFFFFFFFF) {
        Bytes size;
        be32(size, s.ssndSize);
        std::copy(size.begin(), size.end(), body.begin() + static_cast<long>(ssndAt) + 4);
    }
    body.insert(body.end(), s.after.begin(), s.after.end());
    Bytes file;
    id(file, "FORM");
    be32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// The header is six big-endian words, 24 bytes. A larger offset is filled up with zeros; with a
// smaller one the sound still starts at 24 while the header states the smaller value.
Bytes makeSnd(std::uint32_t encoding, std::uint32_t rate, std::uint32_t channels, const Bytes& sound,
              std::uint32_t offset = 24)
{
    Bytes b;
    be32(b, 0x2E736E64);
    be32(b, offset);
    be32(b, static_cast<std::uint32_t>(sound.size()));
    be32(b, encoding);
    be32(b, rate);
    be32(b, channels);
    b.resize(std::max<std::size_t>(b.size(), offset), 0);
    b.insert(b.end(), sound.begin(), sound.end());
    return b;
}

// Format is a plain byte buffer, so the header is copied out instead of being read through a cast
// pointer.
WAVEFORMATEX header(const CAiffFile& f)
{
    WAVEFORMATEX wf;
    std::memcpy(&wf, f.Format.data(), sizeof wf);
    return wf;
}

TEST(AiffExtended, WritesAndReadsSampleRates)
{
    // 44100 is 0xAC44, whose top bit is already set, so the exponent is 16383 + 15 = 0x400E and
    // the mantissa starts with AC 44.
    EXPECT_EQ(rate80(44100), (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rate80(0), Bytes(10, 0));
    for (double rate : {1.0, 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 4294967295.0, 0.5, -22050.0}) {
        Bytes b = rate80(rate);
        EXPECT_EQ(orvi::formats::IeeeExtendedToReal(b.data()), rate) << rate;
    }
    Bytes huge = rate80(INFINITY);
    EXPECT_EQ(huge[0], 0x7F);
    EXPECT_EQ(huge[1], 0xFF);
    EXPECT_EQ(orvi::formats::IeeeExtendedToReal(huge.data()), HUGE_VAL);
    Bytes nan = rate80(NAN);
    // A NaN is unequal to itself and may carry either sign, so only the exponent bits are
    // compared.
    EXPECT_EQ((nan[0] & 0x7F) << 8 | nan[1], 0x7FFF);
}

TEST(AiffRead, PcmSixteenBitIsDeliveredLittleEndian)
{
    AiffSpec s;
    s.sound = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    CAiffFile f;
    ASSERT_EQ(f.Open(orvi::test::memorySource(makeAiff(s))), 0);
    WAVEFORMATEX wf = header(f);
    EXPECT_EQ(wf.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wf.nChannels, 2);
    EXPECT_EQ(wf.nSamplesPerSec, 44100u);
    EXPECT_EQ(wf.nBlockAlign, 4);
    EXPECT_EQ(wf.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(f.DataSize, 8u);
    EXPECT_EQ(f.TotalSamples, 2u);
    EXPECT_EQ(f.HeaderState, CAiffFile::HeaderAiff);
    EXPECT_EQ(readAll(f), (Bytes{0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE}));
}

// Each PCM width read from AIFF and Sun files comes out in the wave layout.
TEST(AiffRead, EveryPcmWidthIsConverted)
{
    struct Case {
        int bits;
        std::uint32_t sunEncoding;
        Bytes stored;
        Bytes delivered;
    };
    // Widths above 8 bits need their bytes reversed. The 8-bit row differs: stored samples are
    // signed and wave samples unsigned, so each is shifted by 0x80, and 0xFF (-1) becomes 0x7F.
    const Case cases[] = {
        {8, 2, {0x00, 0x7F, 0x80, 0xFF}, {0x80, 0xFF, 0x00, 0x7F}},
        {16, 3, {0x01, 0x02, 0x03, 0x04}, {0x02, 0x01, 0x04, 0x03}},
        {24, 4, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, {0x03, 0x02, 0x01, 0x06, 0x05, 0x04}},
        {32, 5, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05}},
    };
    for (const Case& c : cases) {
        AiffSpec s;
        s.channels = 1;
        s.sampleSize = c.bits;
        s.sound = c.stored;
        const struct {
            const char* name;
            Bytes file;
        } files[] = {{"AIFF", makeAiff(s)}, {"Sun", makeSnd(c.sunEncoding, 8000, 1, c.stored)}};
        for (const auto& [name, file] : files) {
            CAiffFile f;
            ASSERT_EQ(f.Open(orvi::test::memorySource(file)), 0) << name << c.bits;
            EXPECT_EQ(header(f).wBitsPerSample, c.bits);
            EXPECT_EQ(f.TotalSamples, c.stored.size() * 8 / c.bits);
            // Reads of an odd size still deliver whole samples.
            EXPECT_EQ(readAll(f, 5), c.delivered) << name << c.bits;
        }
    }
}

// AIFC's little-endian and float rows, and Sun float and double, come out in the wave layout.
TEST(AiffRead, LittleEndianAndFloatSamplesAreConverted)
{
    struct Case {
        const char* type;  // AIFC compression type, or null for a Sun file
        std::uint32_t sunEncoding;
        int sampleSize;
        WORD tag;
        WORD bits;
        Bytes stored;
        Bytes delivered;
    };
    const Bytes f32 = {0x3F, 0x80, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x00};  // 1.0, -0.5
    const Bytes f32le = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xBF};
    // The last byte of each value is set too, so a reversal that stops short of the full 8 bytes
    // shows.
    const Bytes f64 = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0x01, 0xBF, 0xE0, 0, 0, 0, 0, 0, 0x02};
    const Bytes f64le = {0x01, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x02, 0, 0, 0, 0, 0, 0xE0, 0xBF};
    const Case cases[] = {
        {"sowt", 0, 16, WAVE_FORMAT_PCM, 16, {0x01, 0x02, 0x03, 0x04}, {0x01, 0x02, 0x03, 0x04}},
        {"SOWT", 0, 24, WAVE_FORMAT_PCM, 24, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"sowt", 0, 8, WAVE_FORMAT_PCM, 8, {0x00, 0x7F, 0x80}, {0x80, 0xFF, 0x00}},
        {"twos", 0, 16, WAVE_FORMAT_PCM, 16, {0x01, 0x02, 0x03, 0x04}, {0x02, 0x01, 0x04, 0x03}},
        {"in24", 0, 24, WAVE_FORMAT_PCM, 24, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        {"fl32", 0, 32, WAVE_FORMAT_IEEE_FLOAT, 32, f32, f32le},
        {"FL32", 0, 16, WAVE_FORMAT_IEEE_FLOAT, 32, f32, f32le},  // sampleSize is not what decides
        {"fl64", 0, 64, WAVE_FORMAT_IEEE_FLOAT, 64, f64, f64le},
        {nullptr, 6, 0, WAVE_FORMAT_IEEE_FLOAT, 32, f32, f32le},
        {nullptr, 7, 0, WAVE_FORMAT_IEEE_FLOAT, 64, f64, f64le},
    };
    for (const Case& c : cases) {
        const std::string what = c.type ? c.type : "sun " + std::to_string(c.sunEncoding);
        Bytes file;
        if (c.type) {
            AiffSpec s;
            s.aifc = true;
            s.compression = c.type;
            s.channels = 1;
            s.sampleSize = c.sampleSize;
            s.sound = c.stored;
            file = makeAiff(s);
        } else {
            file = makeSnd(c.sunEncoding, 8000, 1, c.stored);
        }
        CAiffFile f;
        ASSERT_EQ(f.Open(orvi::test::memorySource(file)), 0) << what;
        WAVEFORMATEX wf = header(f);
        EXPECT_EQ(wf.wFormatTag, c.tag) << what;
        EXPECT_EQ(wf.wBitsPerSample, c.bits) << what;
        EXPECT_EQ(wf.nBlockAlign, c.bits / 8) << what;
        EXPECT_EQ(f.TotalSamples, c.stored.size() * 8 / c.bits) << what;
        EXPECT_EQ(readAll(f, 13), c.delivered) << what;  // reads end on whole samples
    }
}

TEST(AiffRead, ChunksAroundCommAndSsndArePassedOverBySize)
{
    AiffSpec s;
    // Searching for the letters would land inside this body, and leaving out the pad byte would
    // put the next header one byte off.
    chunk(s.before, "NAME", {'S', 'S', 'N', 'D', 'x'});  // odd size, padded; holds the letters SSND
    chunk(s.before, "ANNO", {'h', 'i'});
    s.sound = {1, 2, 3, 4};
    chunk(s.after, "ID3 ", Bytes(30, 0xEE));
    CAiffFile f;
    ASSERT_EQ(f.Open(orvi::test::memorySource(makeAiff(s))), 0);
    EXPECT_EQ(f.DataSize, 4u);
    EXPECT_EQ(readAll(f), (Bytes{2, 1, 4, 3}));  // stops at the end of the sound data
}

TEST(AiffRead, CompressionTypesAreMatchedWithoutCase)
{
    struct Case {
        const char* type;
        int opens;
        WORD tag;
    };
    const Case cases[] = {
        {"NONE", 0, WAVE_FORMAT_PCM}, {"none", 0, WAVE_FORMAT_PCM}, {"None", 0, WAVE_FORMAT_PCM},
        {"ulaw", 0, WAVE_FORMAT_MULAW}, {"ALAW", 0, WAVE_FORMAT_ALAW}, {"Sowt", 0, WAVE_FORMAT_PCM},
        {"Fl32", 0, WAVE_FORMAT_IEEE_FLOAT}, {"XXXX", 4, 0}, {"qdm2", 4, 0},
    };
    for (const Case& c : cases) {
        AiffSpec s;
        s.aifc = true;
        s.compression = c.type;
        s.sound = Bytes(16, 0x55);
        CAiffFile f;
        EXPECT_EQ(f.Open(orvi::test::memorySource(makeAiff(s))), c.opens) << c.type;
        // A refused file must also leave the tag at 0 and, below, the handle closed.
        EXPECT_EQ(header(f).wFormatTag, c.tag) << c.type;
        if (c.opens) {
            EXPECT_FALSE(f.Handle.isOpen());
        }
    }
}

TEST(AiffRead, Ima4IsDescribedByItsPackets)
{
    AiffSpec s;
    s.aifc = true;
    s.compression = "ima4";
    s.rate = rate80(11025);
    // Each channel's packet has 34 bytes for 64 samples, so a stereo block is 68. The 209 bytes
    // hold 3 whole blocks, or 192 samples per channel, and the rest does not count.
    s.sound = Bytes(34 * 2 * 3 + 5, 0);  // three stereo packets and a few stray bytes
    CAiffFile f;
    ASSERT_EQ(f.Open(orvi::test::memorySource(makeAiff(s))), 0);
    WAVEFORMATEX wf = header(f);
    EXPECT_EQ(wf.wFormatTag, WAVE_FORMAT_AIFC_IMA4);
    EXPECT_EQ(wf.nBlockAlign, 68);
    EXPECT_EQ(wf.cbSize, 2);
    EXPECT_EQ(f.Format[18] | f.Format[19] << 8, 64);
    EXPECT_EQ(f.TotalSamples, 3u * 64);
    EXPECT_EQ(f.Seek(100), 68u);
}

TEST(AiffRead, SsndOffsetBytesBeforeTheFirstFrameAreSkipped)
{
    AiffSpec s;
    s.channels = 1;
    s.ssndOffset = 4;
    // Four of the 8 bytes are skipped, which leaves two mono 16-bit samples. Seek counts from the
    // first of them, so position 2 is the sample 0x5678.
    s.sound = {0xEE, 0xEE, 0xEE, 0xEE, 0x12, 0x34, 0x56, 0x78};
    CAiffFile f;
    ASSERT_EQ(f.Open(orvi::test::memorySource(makeAiff(s))), 0);
    EXPECT_EQ(f.TotalSamples, 2u);
    EXPECT_EQ(readAll(f), (Bytes{0x34, 0x12, 0x78, 0x56}));
    EXPECT_EQ(f.Seek(2), 2u);
    EXPECT_EQ(readAll(f), (Bytes{0x78, 0x56}));
}

TEST(AiffRead, MaceIsDescribedByItsPacketsOfSixSamples)
{
    struct Case {
        const char* compression;
        WORD tag;
        WORD blockAlign;  // stereo
    } cases[] = {{"MAC3", WAVE_FORMAT_AIFC_MACE3, 4}, {"MAC6", WAVE_FORMAT_AIFC_MACE6, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        AiffSpec s;
        s.aifc = true;
        s.compression = c.compression;
        s.sampleSize = 8;
        s.rate = rate80(22050);
        // 41 bytes for MAC3 and 21 for MAC6 both hold ten packets of 6 samples, 60 in all. Seeking
        // to 3 blocks and a byte returns 12 or 6.
        s.sound = Bytes(std::size_t{c.blockAlign} * 10 + 1, 0);  // ten packets and a stray byte
        CAiffFile f;
        ASSERT_EQ(f.Open(orvi::test::memorySource(makeAiff(s))), 0);
        const WAVEFORMATEX wf = header(f);
        EXPECT_EQ(wf.wFormatTag, c.tag);
        EXPECT_EQ(wf.nSamplesPerSec, 22050u);
        EXPECT_EQ(wf.nBlockAlign, c.blockAlign);
        EXPECT_EQ(f.TotalSamples, 60u);
        EXPECT_EQ(f.Seek(c.blockAlign * 3 + 1), c.blockAlign * 3u);
    }
}

TEST(AiffRead, SunFiles)
{
    Bytes ulaw(10, 0xFF);
    CAiffFile f;
    // An offset of 32 leaves 8 bytes after the fixed header, which must be skipped; 10 bytes of
    // 8-bit stereo are 5 frames.
    ASSERT_EQ(f.Open(orvi::test::memorySource(makeSnd(1, 8000, 2, ulaw, 32))), 0);
    EXPECT_EQ(f.HeaderState, CAiffFile::HeaderSnd);
    EXPECT_EQ(header(f).wFormatTag, WAVE_FORMAT_MULAW);
    EXPECT_EQ(f.DataOffset, 32u);
    EXPECT_EQ(f.TotalSamples, 5u);
    EXPECT_EQ(readAll(f), ulaw);

    for (std::uint32_t encoding : {23u, 25u, 26u, 99u}) {
        EXPECT_EQ(f.Open(orvi::test::memorySource(makeSnd(encoding, 8000, 1, Bytes(8, 0)))), 4) << encoding;
    }
}

TEST(AiffRead, MalformedHeadersAreRefused)
{
    struct Case {
        const char* what;
        Bytes file;
    };
    std::vector<Case> cases;
    // Starts from a valid file with 8 sound bytes and applies a small change, so a refusal can be
    // put down to that change.
    auto aiff = [](auto change) {
        AiffSpec s;
        s.sound = Bytes(8, 0);
        change(s);
        return makeAiff(s);
    };
    cases.push_back({"zero channels", aiff([](AiffSpec& s) { s.channels = 0; })});
    cases.push_back({"negative channels", aiff([](AiffSpec& s) { s.channels = 0x8000; })});
    cases.push_back({"zero sample size", aiff([](AiffSpec& s) { s.sampleSize = 0; })});
    cases.push_back({"sample size 40", aiff([](AiffSpec& s) { s.sampleSize = 40; })});
    cases.push_back({"rate 0", aiff([](AiffSpec& s) { s.rate = rate80(0); })});
    cases.push_back({"rate infinite", aiff([](AiffSpec& s) { s.rate = rate80(INFINITY); })});
    cases.push_back({"rate above 32 bits", aiff([](AiffSpec& s) { s.rate = rate80(1e12); })});
    cases.push_back({"negative rate", aiff([](AiffSpec& s) { s.rate = rate80(-8000); })});
    // The chunk begins with two 4-byte words, offset and block size, so fewer than 8 bytes cannot
    // hold them.
    cases.push_back({"SSND size below 8", aiff([](AiffSpec& s) { s.ssndSize = 4; })});
    cases.push_back({"SSND offset past the sound", aiff([](AiffSpec& s) { s.ssndOffset = 9; })});
    // 30000 channels of 4 bytes make a block of 120000, more than the 16-bit nBlockAlign can hold.
    cases.push_back({"too many channels", aiff([](AiffSpec& s) { s.channels = 30000; s.sampleSize = 32; })});
    Bytes hugeChunk;
    chunk(hugeChunk, "ANNO", {});
    // Lowest byte of the size: 240, while the whole file has 70 bytes.
    hugeChunk[7] = 0xF0;  // claims far more than the file holds
    cases.push_back({"chunk past the end", aiff([&](AiffSpec& s) { s.before = hugeChunk; })});
    Bytes longComm = aiff([](AiffSpec&) {});
    // COMM follows the 12-byte form header, and its size ends 7 bytes further in.
    longComm[12 + 7] = 20;  // plain AIFF COMM must be 18
    cases.push_back({"AIFF COMM size", longComm});
    Bytes notForm = aiff([](AiffSpec&) {});
    notForm[8] = 'X';
    cases.push_back({"form type", notForm});
    Bytes lowOffset = makeSnd(3, 8000, 1, Bytes(4, 0));
    lowOffset[7] = 20;
    cases.push_back({"sun offset inside its header", lowOffset});
    Bytes farOffset = makeSnd(3, 8000, 1, Bytes(4, 0));
    farOffset[4] = 0x7F;
    cases.push_back({"sun offset past the end", farOffset});
    Bytes negativeOffset = makeSnd(3, 8000, 1, Bytes(4, 0));
    // Makes the offset 0x80000018, which is negative when read as signed.
    negativeOffset[4] = 0x80;
    cases.push_back({"sun negative offset", negativeOffset});
    cases.push_back({"sun zero channels", makeSnd(3, 8000, 0, Bytes(4, 0))});
    cases.push_back({"sun zero rate", makeSnd(3, 0, 1, Bytes(4, 0))});

    for (const Case& c : cases) {
        CAiffFile f;
        EXPECT_EQ(f.Open(orvi::test::memorySource(c.file)), 4) << c.what;
    }
    TempDir dir;
    CAiffFile f;
    EXPECT_EQ(f.Open(dir.file("missing.aiff"), CAiffFile::ModeRead), 3);
    // A directory gives the same code as a missing file, distinct from the 4 for bad content.
    EXPECT_EQ(f.Open(dir.path(), CAiffFile::ModeRead), 3);
}

TEST(AiffRead, SoundSizePastTheEndIsCut)
{
    AiffSpec s;
    s.sound = Bytes(12, 0);
    s.ssndSize = 0x7FFFFFF0;
    CAiffFile f;
    ASSERT_EQ(f.Open(orvi::test::memorySource(makeAiff(s))), 0);
    // The stated size is replaced by what the file holds: 12 bytes, or 3 blocks of 4.
    EXPECT_EQ(f.DataSize, 12u);
    EXPECT_EQ(f.TotalSamples, 3u);
}

TEST(AiffRead, TruncatedFixturesAreRefused)
{
    for (const char* name : {"pcm16_stereo_tags.aiff", "pcm8_mono.aiff", "none.aifc", "ulaw.aifc", "ima4.aifc",
                             "pcm16.au", "ulaw.au"}) {
        Bytes whole = orvi::test::readFile(orvi::test::fixture(std::string("aiff/") + name));
        ASSERT_FALSE(whole.empty()) << name;
        CAiffFile f;
        ASSERT_EQ(f.Open(orvi::test::fixture(std::string("aiff/") + name), CAiffFile::ModeRead), 0) << name;
        // DataOffset is where the sound begins, so any shorter prefix has lost part of the header.
        // The whole file is opened first to get it.
        std::size_t headerSize = f.DataOffset;
        f.Close();
        for (std::size_t length = 0; length < headerSize; ++length) {
            Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length));
            EXPECT_EQ(f.Open(orvi::test::memorySource(cut)), 4) << name << " cut at " << length;
        }
    }
}

// Every header byte of each fixture set to 0x00, 0x7F and 0xFF: the file opens or is refused
// with 4, and an accepted one reads no more than its data length.
TEST(AiffRead, CorruptedHeaderBytesAreHandled)
{
    for (const char* name : {"pcm16_stereo_tags.aiff", "none.aifc", "ima4.aifc", "pcm16.au"}) {
        Bytes whole = orvi::test::readFile(orvi::test::fixture(std::string("aiff/") + name));
        CAiffFile f;
        ASSERT_EQ(f.Open(orvi::test::fixture(std::string("aiff/") + name), CAiffFile::ModeRead), 0);
        std::size_t headerSize = f.DataOffset;
        f.Close();
        for (std::size_t at = 0; at < headerSize; ++at) {
            for (std::uint8_t value : {0x00, 0x7F, 0xFF}) {
                // A fresh copy each time, so exactly one byte is forced to a value and earlier
                // changes do not add up.
                Bytes bad = whole;
                bad[at] = value;
                int rc = f.Open(orvi::test::memorySource(bad));
                ASSERT_TRUE(rc == 0 || rc == 4) << name << " byte " << at;
                if (rc == 0) {
                    // An accepted header may describe less sound than before, but not a range
                    // beyond the end of the file.
                    EXPECT_LE(f.DataOffset + f.DataSize, whole.size()) << name << " byte " << at;
                    EXPECT_LE(readAll(f).size(), f.DataSize);
                }
            }
        }
    }
}

TEST(AiffRead, SeekAlignsToBlocks)
{
    AiffSpec s;
    for (int i = 0; i < 40; ++i) s.sound.push_back(static_cast<std::uint8_t>(i));
    CAiffFile f;
    ASSERT_EQ(f.Open(orvi::test::memorySource(makeAiff(s))), 0);
    // Stereo 16-bit blocks have 4 bytes, so 23 goes down to 20.
    EXPECT_EQ(f.Seek(23), 20u);
    EXPECT_EQ(f.Position, 20u);
    BYTE two[2];
    ASSERT_EQ(f.Read(two, 2), 2);
    EXPECT_EQ(two[0], 21);
    EXPECT_EQ(f.Seek(-4, CAiffFile::OriginEnd), 36u);
    // Origin 7, used while the position is 36, is expected to give 0, and a negative target stops
    // at 0.
    EXPECT_EQ(f.Seek(0, 7), 0u);
    EXPECT_EQ(f.Seek(-1), 0u);
    // A position past the 40 bytes is accepted as it is; the read there then delivers nothing.
    EXPECT_EQ(f.Seek(1000), 1000u);
    EXPECT_EQ(f.Read(two, 2), 0);
}

// A header as the writer lays it out, checked against what the file states.
struct Written {
    Bytes file;
    // FORM takes 12 bytes, FVER 12 and the COMM id 4, which puts the size at 28.
    std::uint32_t commSize() const { return readBe32(file, 28); }
};

// Writes one file in the order Open, Format, WriteHeader, Write. With `close` false the bytes are
// read while the object is still open, before Close has filled in the sizes; a `blockAlign` of 0
// means channels * bits / 8.
Written writeAiffc(WORD tag, WORD channels, WORD bits, const Bytes& sound, bool close = true,
                   WORD blockAlign = 0)
{
    TempDir dir;
    CAiffFile f;
    EXPECT_EQ(f.Open(dir.file("w.aifc"), CAiffFile::ModeCreate), 0);
    WAVEFORMATEX wf{};
    wf.wFormatTag = tag;
    wf.nChannels = channels;
    wf.nSamplesPerSec = 44100;
    wf.wBitsPerSample = bits;
    wf.nBlockAlign = blockAlign ? blockAlign : static_cast<WORD>(channels * bits / 8);
    wf.nAvgBytesPerSec = wf.nBlockAlign * 44100u;
    std::memcpy(f.Format.data(), &wf, sizeof wf);
    EXPECT_TRUE(f.WriteHeader());
    EXPECT_EQ(f.Write(sound.data(), static_cast<LONG>(sound.size())), static_cast<LONG>(sound.size()));
    if (close) f.Close();
    return {orvi::test::readFile(dir.file("w.aifc"))};
}

TEST(AiffWrite, OddSoundGetsPadAndSizes)
{
    Bytes sound(1001);
    for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<std::uint8_t>(i * 7);
    Written w = writeAiffc(WAVE_FORMAT_PCM, 1, 8, sound);
    const Bytes& file = w.file;
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{'F', 'O', 'R', 'M'}));
    EXPECT_EQ(readBe32(file, 4), file.size() - 8);
    EXPECT_EQ(w.commSize(), 38u);
    EXPECT_EQ(file[39], 8);  // sampleSize states the real width
    EXPECT_EQ(readBe32(file, 34), 1001u);
    // The compression type ends at 54, and the name with its length byte takes 16 more.
    std::size_t ssnd = 54 + 16;
    EXPECT_EQ(Bytes(file.begin() + ssnd, file.begin() + ssnd + 4), (Bytes{'S', 'S', 'N', 'D'}));
    // 1001 bytes and the two leading words; the pad byte is left out here but counts in the FORM
    // size above.
    EXPECT_EQ(readBe32(file, ssnd + 4), 1009u);
    // The writer pads with a space. The last sample, stored as 0xD8, cannot be mistaken for it.
    EXPECT_EQ(file.back(), 0x20);
    EXPECT_EQ(file.size(), ssnd + 16 + 1001 + 1);
    EXPECT_EQ(file[ssnd + 16], sound[0] ^ 0x80);  // stored signed
}

TEST(AiffWrite, HeaderOfEachCompression)
{
    struct Case {
        WORD tag;
        WORD bits;
        WORD blockAlign;
        const char* type;
        std::uint32_t commSize;
        // Name with its length byte, filled up to an even number of bytes. For ima4 that is 1 + 20
        // + 1 = 22, and 18 + 4 + 22 = 44 is the COMM size.
        Bytes name;
    };
    const Case cases[] = {
        {WAVE_FORMAT_PCM, 16, 0, "NONE", 38, {15, 'n', 'o', 't', ' ', 'c', 'o', 'm', 'p', 'r', 'e', 's', 's', 'e', 'd', ' '}},
        {WAVE_FORMAT_ALAW, 8, 0, "alaw", 32, {9, 'A', 'L', 'a', 'w', ' ', '2', ':', '1', ' '}},
        {WAVE_FORMAT_MULAW, 8, 0, "ulaw", 32, {9, 0xB5, 'L', 'a', 'w', ' ', '2', ':', '1', ' '}},
        {WAVE_FORMAT_AIFC_IMA4, 4, 68, "ima4", 44,
         {20, 'I', 'M', 'A', ' ', '1', '6', ' ', 'b', 'i', 't', ' ', '4', '-', 't', 'o', '-', '1', ' ', 'b', 'i', 0}},
    };
    for (const Case& c : cases) {
        Written w = writeAiffc(c.tag, 2, c.bits, Bytes(136, 0), true, c.blockAlign);
        const Bytes& file = w.file;
        EXPECT_EQ(w.commSize(), c.commSize) << c.type;
        EXPECT_EQ(Bytes(file.begin() + 12, file.begin() + 24),
                  (Bytes{'F', 'V', 'E', 'R', 0, 0, 0, 4, 0xA2, 0x80, 0x51, 0x40}));
        EXPECT_EQ(Bytes(file.begin() + 40, file.begin() + 50), rate80(44100));
        EXPECT_EQ(std::string(file.begin() + 50, file.begin() + 54), c.type);
        EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 54 + static_cast<long>(c.name.size())), c.name) << c.type;
        // 136 bytes are 34 PCM blocks of 4 or 68 blocks of 2. For ima4 the field counts packets,
        // 136 / 68 = 2, not the 128 samples in them.
        std::uint32_t frames = c.tag == WAVE_FORMAT_AIFC_IMA4 ? 2 : c.tag == WAVE_FORMAT_PCM ? 34 : 68;
        EXPECT_EQ(readBe32(file, 34), frames) << c.type;
    }
}

TEST(AiffWrite, FormatsWithoutARowAreRefused)
{
    TempDir dir;
    CAiffFile f;
    ASSERT_EQ(f.Open(dir.file("w.aifc"), CAiffFile::ModeCreate), 0);
    WAVEFORMATEX wf{WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 0};
    std::memcpy(f.Format.data(), &wf, sizeof wf);
    EXPECT_FALSE(f.WriteHeader());
    EXPECT_EQ(f.CompressionIndex, orvi::formats::kAiffNoRow);
    BYTE b[4] = {};
    // After the refused header, Write takes nothing and Close adds nothing, so the file stays
    // empty.
    EXPECT_EQ(f.Write(b, 4), 0);
    f.Close();
    EXPECT_TRUE(orvi::test::readFile(dir.file("w.aifc")).empty());
}

TEST(AiffWrite, WrittenFilesReadBackBitExact)
{
    TempDir dir;
    for (WORD bits : {8, 16, 24, 32}) {
        Bytes sound(bits / 8 * 2 * 101);
        for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<std::uint8_t>(i * 13 + 5);
        CAiffFile w;
        ASSERT_EQ(w.Open(dir.file("w.aifc"), CAiffFile::ModeCreate), 0);
        WAVEFORMATEX wf{WAVE_FORMAT_PCM, 2, 22050, 0, static_cast<WORD>(bits / 4), bits, 0};
        wf.nAvgBytesPerSec = wf.nBlockAlign * 22050u;
        std::memcpy(w.Format.data(), &wf, sizeof wf);
        ASSERT_TRUE(w.WriteHeader());
        // Pieces that split samples between writes.
        std::size_t at = 0;
        // 5 bytes end inside a sample at 16, 24 and 32 bits, so the rest must be kept until the
        // next write; 5 + 7 = 12 ends on a whole sample at each width. The last piece is cut to
        // what remains.
        for (std::size_t piece : {std::size_t{5}, std::size_t{7}, sound.size()}) {
            std::size_t n = std::min(piece, sound.size() - at);
            ASSERT_EQ(w.Write(sound.data() + at, static_cast<LONG>(n)), static_cast<LONG>(n));
            at += n;
        }
        w.Close();

        CAiffFile r;
        ASSERT_EQ(r.Open(dir.file("w.aifc"), CAiffFile::ModeRead), 0) << bits;
        EXPECT_EQ(header(r).wBitsPerSample, bits);
        EXPECT_EQ(header(r).nSamplesPerSec, 22050u);
        EXPECT_EQ(r.TotalSamples, 101u);
        EXPECT_EQ(readAll(r), sound) << bits;
    }
}

TEST(AiffWrite, UnfinishedFileIsReadToItsEnd)
{
    Bytes sound(400, 0x11);
    Written w = writeAiffc(WAVE_FORMAT_PCM, 2, 16, sound, false);
    // Without Close the FORM size is still 0, and the reader must go by the end of the file: 400 /
    // 4 = 100 blocks.
    EXPECT_EQ(readBe32(w.file, 4), 0u);
    CAiffFile r;
    ASSERT_EQ(r.Open(orvi::test::memorySource(w.file)), 0);
    EXPECT_EQ(r.DataSize, 400u);
    EXPECT_EQ(r.TotalSamples, 100u);
}

TEST(AiffWrite, ReadModeNeitherWritesNorFixesUp)
{
    TempDir dir;
    AiffSpec s;
    s.sound = Bytes(8, 1);
    Bytes original = makeAiff(s);
    orvi::test::writeFile(dir.file("a.aiff"), original);
    for (int mode : {CAiffFile::ModeRead, CAiffFile::ModeReadWrite}) {
        CAiffFile f;
        ASSERT_EQ(f.Open(dir.file("a.aiff"), mode), 0);
        // Write is tried in read mode only; in read-write mode the test shows that opening and
        // closing alone leave the file as it was.
        if (mode == CAiffFile::ModeRead) {
            EXPECT_EQ(f.Write(s.sound.data(), 2), 0);
        }
        f.Close();
        EXPECT_EQ(orvi::test::readFile(dir.file("a.aiff")), original);
    }
}

TEST(AiffProbe, AcceptsOnlyItsFormats)
{
    // A minimal RIFF header, whose size of 4 covers just the letters WAVE.
    const Bytes wave = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    using orvi::formats::DetectFormat;
    EXPECT_NE(orvi::test::detectInMemory("wave.wav", wave).Code, orvi::formats::kDetectAiff);
    EXPECT_EQ(DetectFormat(orvi::test::fixture("aiff/pcm16.au")).Code, orvi::formats::kDetectAiff);
    EXPECT_EQ(DetectFormat(orvi::test::fixture("aiff/none.aifc")).Code, orvi::formats::kDetectAiff);
}

}  // namespace
