/*
 * Builds WAVE files byte by byte and checks how CRiffFile reads, writes and retags them, including
 * the RF64 form with its 64-bit sizes. Small helpers append little-endian fields and nest chunks,
 * and they let a test declare sizes that disagree with the bytes present. A new file needs its
 * format set after Open, then WriteHeader, Write and Close in that order, while a tag update is a
 * read-write Open followed by a Close that gets the tag set. The fixture's one CRiffFile is opened
 * again and again within a test, so state left from one file would show in the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/FormatsTesting.h"
#include "formats/RiffFile.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"
#include "tags/TagSet.h"

namespace {

using orvi::formats::CRiffFile;
using orvi::formats::EstimateAcmSizes;
using orvi::formats::WaveFormatBlock;
using orvi::test::fixture;
using orvi::test::readAll;
using orvi::test::readFile;
using orvi::test::TempDir;
using orvi::test::writeFile;
using Bytes = std::vector<std::uint8_t>;

void le16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void id(Bytes& b, const char* four)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(four[i]));
}
// The top byte is widened to unsigned before the shift, since a value of 0x80 or more shifted by
// 24 does not fit a signed int.
std::uint32_t at32(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t at16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
std::string idAt(const Bytes& b, std::size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// The default for declared means "use the real size", so this helper cannot write a size field of
// 0xFFFFFFFF; dataSizedByDs64 does that. The pad byte after an odd body is not counted in the
// size.
Bytes chunk(const char* four, const Bytes& body, std::uint32_t declared = 0xFFFFFFFF)
{
    Bytes b;
    id(b, four);
    le32(b, declared != 0xFFFFFFFF ? declared : static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2) b.push_back(0);
    return b;
}
// The four type characters are part of the LIST body, so its size is 4 more than the chunks
// inside.
Bytes list(const char* type, const Bytes& chunks)
{
    Bytes body;
    id(body, type);
    body.insert(body.end(), chunks.begin(), chunks.end());
    return chunk("LIST", body);
}
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The defaults describe 16-bit stereo at 44100 Hz, so an empty initialiser gives a valid PCM
// format and a case names only what it changes.
struct Fmt {
    std::uint16_t tag = 1;
    std::uint16_t channels = 2;
    std::uint32_t rate = 44100;
    std::uint32_t avg = 176400;
    std::uint16_t blockAlign = 4;
    std::uint16_t bits = 16;
    std::uint16_t cbSize = 0;
    Bytes extension = {};
    bool shortChunk = false;  // the 16-byte chunk of plain PCM
};

// cbSize is written as given, whatever the real length of the extension, so a case can declare
// more than it supplies. With the defaults the body has 18 bytes and the whole chunk 26, a number
// many offsets below rest on.
Bytes fmtChunk(const Fmt& f)
{
    Bytes b;
    le16(b, f.tag);
    le16(b, f.channels);
    le32(b, f.rate);
    le32(b, f.avg);
    le16(b, f.blockAlign);
    le16(b, f.bits);
    if (!f.shortChunk) le16(b, f.cbSize);
    b.insert(b.end(), f.extension.begin(), f.extension.end());
    return chunk("fmt ", b);
}

// A declared size of 0 means "compute it", the 4 added being the "WAVE" identifier. A test that
// needs a real 0 in the field has to patch bytes 4 to 7 afterwards.
Bytes wave(const Bytes& chunks, std::uint32_t declared = 0)
{
    Bytes b;
    id(b, "RIFF");
    le32(b, declared ? declared : static_cast<std::uint32_t>(chunks.size() + 4));
    id(b, "WAVE");
    return b + chunks;
}

// A step of 7 runs through all 256 byte values before repeating, so audio read from a slightly
// wrong offset does not match. A shorter ramp is always the beginning of a longer one.
Bytes ramp(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

WAVEFORMATEX header(const WaveFormatBlock& f)
{
    WAVEFORMATEX wf;
    std::memcpy(&wf, f.data(), sizeof wf);
    return wf;
}
std::uint32_t channelMask(const WaveFormatBlock& f) { return f[20] | f[21] << 8 | f[22] << 16 | std::uint32_t(f[23]) << 24; }

class RiffFileTest : public ::testing::Test {
protected:
    std::string put(const Bytes& bytes, const std::string& name = "t.wav")
    {
        const std::string path = dir.file(name);
        writeFile(path, bytes);
        return path;
    }
    // Reads from memory and asks for no tags; tests of tags or of writing use real paths instead.
    int open(const Bytes& bytes) { return riff.Open(orvi::test::memorySource(bytes), nullptr); }

    TempDir dir;
    CRiffFile riff;
};

// ---- Reading ----------------------------------------------------------------------------------

TEST_F(RiffFileTest, PcmFileDescribesItsStreamAndReadsTheDataBytes)
{
    const Bytes audio = ramp(4000);
    ASSERT_EQ(open(wave(fmtChunk({}) + chunk("LIST", Bytes(10, 'x')) + chunk("data", audio))), 0);
    const WAVEFORMATEX wf = header(riff.Format);
    EXPECT_EQ(wf.wFormatTag, 1);
    EXPECT_EQ(wf.nChannels, 2);
    EXPECT_EQ(wf.nSamplesPerSec, 44100u);
    EXPECT_EQ(wf.wBitsPerSample, 16);
    // 12 bytes of form header, 26 of fmt chunk, 18 of LIST chunk and 8 of data header make 64.
    EXPECT_EQ(riff.DataOffset, 64u);
    EXPECT_EQ(riff.DataSize, 4000u);
    EXPECT_EQ(riff.TotalSamples, 1000u);
    EXPECT_EQ(riff.Mode, CRiffFile::ModeRead);
    EXPECT_EQ(readAll(riff, 333), audio);
}

TEST_F(RiffFileTest, HeaderFieldsAndSampleCounts)
{
    struct Case {
        const char* name;
        Fmt fmt;
        Bytes fact;  // empty: no fact chunk
        std::size_t dataBytes;
        WORD blockAlign;
        DWORD avg;
        WORD cbSize;
        ULONGLONG samples;
    };
    Bytes fact5000;
    le32(fact5000, 5000);
    // Used as an extension whose first word is no usable block size: the cases with these bytes
    // get their count from the fact chunk or from the limit set by the data.
    Bytes coefs(32, 0x11);
    Bytes factHuge;
    // No 256 bytes of audio can hold this many frames. The case expects the count to stop at 256 *
    // 32 = 8192.
    le32(factHuge, 453003257);
    // The first word of the extension gives the samples per block, and the rest is filled up to
    // the size that cbSize declares.
    auto perBlock = [](std::uint16_t samples, std::size_t size) {
        Bytes b;
        le16(b, samples);
        b.resize(size, 0x11);
        return b;
    };
    // PCM does not trust the derived fields: a block align of 1 for 16-bit stereo becomes 2 * 2 =
    // 4 and the byte rate 44100 * 4 = 176400. A fact chunk of 5000 is also passed over for PCM,
    // because 4000 bytes in 4-byte frames are 1000 frames.
    const Case cases[] = {
        {"PCM with wrong block align and rate: recomputed", {1, 2, 44100, 1, 1, 16}, {}, 4000, 4, 176400, 0, 1000},
        {"PCM with a fact chunk: counted from the data", {}, fact5000, 4000, 4, 176400, 0, 1000},
        {"PCM cbSize ignored", {1, 1, 8000, 16000, 2, 16, 22}, {}, 100, 2, 16000, 0, 50},
        {"16-byte PCM format chunk", {.shortChunk = true}, {}, 400, 4, 176400, 0, 100},
        {"24-bit mono", {1, 1, 48000, 144000, 3, 24}, {}, 300, 3, 144000, 0, 100},
        {"8-bit", {1, 1, 11025, 11025, 1, 8}, {}, 77, 1, 11025, 0, 77},
        {"12-bit samples in two bytes", {1, 2, 8000, 0, 0, 12}, {}, 400, 4, 32000, 0, 100},
        // 87 blocks of 500 samples, then 38 bytes: a 7-byte header of two samples and 31 bytes of two each.
        {"MS ADPCM without fact: by its blocks", {2, 1, 22050, 11155, 256, 4, 32, perBlock(500, 32)}, {}, 11155 * 2,
         256, 11155, 32, 87 * 500 + 2 + 62},
        // 1 block of 1017 samples, then 104 bytes: a 4-byte header of one sample and 25 words of eight.
        {"IMA ADPCM with its last block cut short", {0x11, 1, 22050, 11100, 512, 4, 2, perBlock(1017, 2)}, {},
         512 + 104, 512, 11100, 2, 1017 + 1 + 200},
        {"GSM 6.10 without fact: 320 samples a block", {0x31, 1, 8000, 1625, 65, 0, 2, perBlock(320, 2)}, {}, 660, 65,
         1625, 2, 3200},
        {"MS ADPCM with fact", {2, 1, 22050, 11155, 256, 4, 32, coefs}, fact5000, 11155 * 2, 256, 11155, 32, 5000},
        {"fact far beyond the data: bounded by it", {2, 1, 22050, 11155, 256, 4, 32, coefs}, factHuge, 256, 256, 11155,
         32, 256 * 32},
        {"cbSize 200: extension dropped", {0x11, 1, 22050, 11100, 512, 4, 200, Bytes(200, 1)}, {}, 512, 512, 11100,
         0, 1017},
        {"cbSize past the chunk: cut to it", {0x11, 1, 22050, 11100, 512, 4, 20, perBlock(1017, 2)}, {}, 512, 512,
         11100, 2, 1017},
        {"compressed with average rate 0: by the sample size", {0x31, 1, 8000, 0, 65, 16}, {}, 650, 65, 0, 0, 325},
    };
    // Compressed formats without a fact chunk are counted by blocks, and a rest too short to
    // decode adds nothing: 660 bytes of GSM are 10 blocks of 65 and 10 bytes over, so 3200 frames.
    // With a byte rate of 0 the sample size is used, and 650 bytes at 16 bits give 325.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes chunks = fmtChunk(c.fmt);
        if (!c.fact.empty()) chunks = chunks + chunk("fact", c.fact);
        ASSERT_EQ(open(wave(chunks + chunk("data", ramp(c.dataBytes)))), 0);
        const WAVEFORMATEX wf = header(riff.Format);
        EXPECT_EQ(wf.nBlockAlign, c.blockAlign);
        EXPECT_EQ(wf.nAvgBytesPerSec, c.avg);
        EXPECT_EQ(wf.cbSize, c.cbSize);
        EXPECT_EQ(riff.TotalSamples, c.samples);
        EXPECT_EQ(riff.DataSize, c.dataBytes);
        riff.Close(0, nullptr);
    }
}

TEST_F(RiffFileTest, ExtensionBytesAreKeptForCompressedFormats)
{
    Bytes ext;
    le16(ext, 1017);
    ASSERT_EQ(open(wave(fmtChunk({0x11, 1, 22050, 11100, 512, 4, 2, ext}) + chunk("data", ramp(512)))), 0);
    EXPECT_EQ(header(riff.Format).cbSize, 2);
    // The extension starts at byte 18, right behind the fixed fields, and its first word must come
    // through unchanged.
    EXPECT_EQ(riff.Format[18] | riff.Format[19] << 8, 1017);
}

TEST_F(RiffFileTest, ExtensibleChannelMaskIsNormalised)
{
    struct Case {
        WORD channels;
        DWORD mask;
        DWORD expected;
    };
    // A mask is kept when it has one bit per channel, as 0x4 has for mono. With no bits, or with
    // three for two channels, it becomes the usual layout for that channel count: 0x3F for six,
    // 0x63F for eight. Nine channels have no such layout and get 0.
    const Case cases[] = {{6, 0, 0x3F}, {2, 0x3, 0x3}, {2, 0x7, 0x3}, {1, 0x4, 0x4}, {8, 0, 0x63F}, {9, 0, 0}};
    for (const Case& c : cases) {
        Bytes ext;
        // The extension is the 2-byte valid-bits field, the 4-byte mask and the 16-byte
        // sub-format, which add up to the cbSize of 22.
        le16(ext, 16);
        le32(ext, c.mask);
        ext.insert(ext.end(), 16, 0);  // sub-format
        const WORD ba = WORD(2 * c.channels);
        ASSERT_EQ(open(wave(fmtChunk({0xFFFE, c.channels, 48000, ba * 48000u, ba, 16, 22, ext}) +
                            chunk("data", ramp(ba * 10u)))),
                  0);
        EXPECT_EQ(channelMask(riff.Format), c.expected) << c.channels << " channels, mask " << c.mask;
        EXPECT_EQ(riff.TotalSamples, 10u);
        riff.Close(0, nullptr);
    }
}

TEST_F(RiffFileTest, DataChunkLongerThanTheFileIsCutToTheFile)
{
    // Both the data chunk and the form claim 1000000 bytes, so only the real file length can bound
    // the audio.
    Bytes file = wave(fmtChunk({}) + chunk("data", ramp(1000), 1000000), 1000000);
    ASSERT_EQ(open(file), 0);
    EXPECT_EQ(riff.DataSize, 1000u);
    EXPECT_EQ(riff.TotalSamples, 250u);
    EXPECT_EQ(readAll(riff).size(), 1000u);
}

// A recorder that never closed its file leaves the data size, and maybe the RIFF size, at 0.
TEST_F(RiffFileTest, SizesNeverFilledInReadToTheEndOfTheFile)
{
    for (const bool riffSizeToo : {false, true}) {
        SCOPED_TRACE(riffSizeToo ? "RIFF and data size 0" : "data size 0");
        Bytes file = wave(fmtChunk({}) + chunk("data", ramp(1000), 0));
        // wave() cannot write a form size of 0 itself, because it takes 0 as a request to compute
        // the size.
        if (riffSizeToo) std::fill(file.begin() + 4, file.begin() + 8, 0);
        ASSERT_EQ(open(file), 0);
        EXPECT_EQ(riff.DataSize, 1000u);
        EXPECT_EQ(riff.TotalSamples, 250u);
        EXPECT_EQ(readAll(riff), ramp(1000));
        riff.Close(0, nullptr);
    }
}

TEST_F(RiffFileTest, ChunkRunningPastTheFormEndStopsTheWalk)
{
    // The form ends where the junk chunk's data begins: the fmt chunk behind it is not seen.
    Bytes chunks = fmtChunk({1, 1, 8000, 16000, 2, 16}) + chunk("data", ramp(40)) + chunk("junk", Bytes(8, 0)) +
                   fmtChunk({});
    // The declared size covers "WAVE" (4), the fmt chunk (26), the data chunk (48) and the junk
    // header (8). The second fmt chunk says stereo, so one channel proves that it was not read.
    ASSERT_EQ(open(wave(chunks, 4 + 26 + 48 + 8)), 0);
    EXPECT_EQ(header(riff.Format).nChannels, 1);
    EXPECT_EQ(riff.TotalSamples, 20u);
    riff.Close(0, nullptr);

    // With the fmt chunk itself past the end there is no format.
    EXPECT_EQ(open(wave(fmtChunk({}) + chunk("data", ramp(40)), 4 + 10)), 4);
}

TEST_F(RiffFileTest, BytesThatCannotStartAChunkEndTheWalk)
{
    // Zero fill after the audio (a preallocated recording) is not walked as empty chunks: the
    // chunk behind it is never reached, and a large fill opens at once.
    const Bytes afterFill = chunk("data", ramp(80));
    // The chunk behind the fill has 80 bytes of audio, so a size of 40 shows that the walk ended
    // in the zeros.
    ASSERT_EQ(open(wave(fmtChunk({1, 1, 8000, 16000, 2, 16}) + chunk("data", ramp(40)) + Bytes(64, 0) + afterFill)), 0);
    EXPECT_EQ(riff.DataSize, 40u);
    riff.Close(0, nullptr);

    const std::string path = dir.file("filled.wav");
    // The form size is declared close to 4 GiB so that the fill lies inside the form. A correct
    // small size would end the walk before the zeros and test nothing.
    const Bytes head = wave(fmtChunk({}) + chunk("data", ramp(40)), 0xFFFFFFF0u);
    {
        orvi::platform::File file;
        ASSERT_TRUE(file.open(path, orvi::platform::OpenMode::Create));
        ASSERT_EQ(file.write(head.data(), static_cast<std::int64_t>(head.size())), static_cast<std::int64_t>(head.size()));
        const std::int64_t end = std::int64_t{1} << 32;  // a sparse fill of zeros to 4 GiB
        // Writing one byte at the last offset gives the file its full length without storing the
        // zeros between. Walked as empty chunks of 8 bytes, they would take over 500 million
        // steps.
        ASSERT_EQ(file.seek(end - 1, orvi::platform::Origin::Begin), end - 1);
        ASSERT_EQ(file.write(Bytes{0}.data(), 1), 1);
    }
    // Tag chunks may stand behind the data, so a reader asked for tags has a reason to go on into
    // the fill.
    orvi::tags::TagSet tags;
    ASSERT_EQ(riff.Open(path, &tags, CRiffFile::ModeRead, 0), 0);
    EXPECT_EQ(riff.DataSize, 40u);
}

TEST_F(RiffFileTest, UnusableFilesAreRefused)
{
    const Bytes data = chunk("data", ramp(64));
    const Bytes good = wave(fmtChunk({}) + data);
    Bytes notWave = good;
    // Bytes 8 to 11 hold the form type. The rest stays valid, so the refusal can only come from
    // this field.
    std::memcpy(&notWave[8], "AVI ", 4);
    Bytes notRiff = good;
    std::memcpy(&notRiff[0], "RIFX", 4);
    struct Case {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"not RIFF", notRiff},
        {"not WAVE", notWave},
        {"no format chunk", wave(data)},
        {"no data chunk", wave(fmtChunk({}))},
        {"format tag 0", wave(fmtChunk({.tag = 0}) + data)},
        {"0 channels, PCM", wave(fmtChunk({.channels = 0}) + data)},
        {"0 channels, compressed", wave(fmtChunk({0x55, 0, 44100, 16000, 1, 0}) + data)},
        {"4-bit PCM", wave(fmtChunk({1, 2, 44100, 44100, 1, 4}) + data)},
        {"0-bit extensible", wave(fmtChunk({0xFFFE, 2, 44100, 0, 0, 0}) + data)},
        {"0-bit compressed, no byte rate", wave(fmtChunk({0x2, 1, 22050, 0, 256, 0}) + data)},
        {"format chunk of 4 bytes", wave(chunk("fmt ", {1, 0, 2, 0}) + data)},
        {"garbage", ramp(300)},
    };
    // The result 4 means that the file was opened but is not usable, and 3 below that it could not
    // be opened. There is no Close between the cases, so a refused file must leave the object
    // ready for the next Open.
    for (const Case& c : cases) EXPECT_EQ(open(c.file), 4) << c.name;
    EXPECT_EQ(riff.Open(dir.file("missing.wav"), nullptr, CRiffFile::ModeRead, 0), 3);
    EXPECT_EQ(riff.Open(dir.path(), nullptr, CRiffFile::ModeRead, 0), 3) << "a directory";
    EXPECT_EQ(riff.Mode, CRiffFile::ModeClosed);

    // 4-bit ADPCM counts by its byte rate and is fine.
    EXPECT_EQ(open(wave(fmtChunk({0x11, 1, 22050, 11100, 512, 4}) + data)), 0);
}

TEST_F(RiffFileTest, EveryTruncationAndCorruptionIsRefusedOrBounded)
{
    const Bytes good = wave(fmtChunk({}) + chunk("fact", {1, 0, 0, 0}) + chunk("data", ramp(400)));
    // The loop includes the full length, so the unharmed file is tried as well. Where a cut file
    // opens, its data must end within the n bytes that are left.
    for (std::size_t n = 0; n <= good.size(); ++n) {
        const Bytes cut(good.begin(), good.begin() + n);
        const int rc = open(cut);
        ASSERT_TRUE(rc == 0 || rc == 4) << n;
        if (rc == 0) {
            EXPECT_LE(riff.DataOffset + riff.DataSize, n);
            EXPECT_EQ(readAll(riff).size(), riff.DataSize);
        }
        riff.Close(0, nullptr);
    }
    // The fixed seed gives the same damaged files on each run, so a round number in a failure
    // message is enough to find the case again.
    std::mt19937 random(7);
    for (int round = 0; round < 600; ++round) {
        Bytes bad = good;
        // The header takes 58 bytes (12 + 26 + 12 + 8). Damage within the first 60 therefore hits
        // sizes, identifiers and format fields, and hardly ever the audio.
        for (int k = 0; k < 4; ++k) bad[random() % 60] = static_cast<std::uint8_t>(random());
        const int rc = open(bad);
        ASSERT_TRUE(rc == 0 || rc == 4) << round;
        if (rc == 0) {
            EXPECT_LE(riff.DataOffset + riff.DataSize, bad.size());
            // 162 is the 180-byte format block less the 18 fixed bytes. A larger cbSize would
            // promise extension bytes that the block does not hold.
            EXPECT_LE(header(riff.Format).cbSize, 162);
            EXPECT_EQ(readAll(riff, 4096).size(), riff.DataSize);
            // The target may be far outside the 400 bytes of audio, and the position still has to
            // end within them.
            riff.Seek(static_cast<LONGLONG>(random()), CRiffFile::OriginData);
            EXPECT_LE(riff.Position, riff.DataSize);
        }
        riff.Close(0, nullptr);
    }
}

TEST_F(RiffFileTest, ReadStopsAtTheEndOfTheData)
{
    ASSERT_EQ(open(wave(fmtChunk({}) + chunk("data", ramp(10)) + chunk("LIST", Bytes(20, 'x')))), 0);
    Bytes buf(64);
    EXPECT_EQ(riff.Read(buf.data(), 64), 10) << "the chunk after the data is not audio";
    EXPECT_EQ(riff.Read(buf.data(), 64), 0);
    EXPECT_EQ(riff.Position, riff.DataSize);
    // A negative length counts as nothing to read and must not reach the file as a huge unsigned
    // one.
    EXPECT_EQ(riff.Read(buf.data(), -5), 0);
    EXPECT_EQ(riff.Write(buf.data(), 4), 0) << "read mode";
}

TEST_F(RiffFileTest, SeekIsBlockAlignedAndStaysInsideTheData)
{
    const Bytes audio = ramp(4000);
    ASSERT_EQ(open(wave(fmtChunk({}) + chunk("data", audio))), 0);
    // Frames have 4 bytes here, so 1001 goes down to 1000 and the next read starts on the first
    // channel of a frame.
    EXPECT_EQ(riff.Seek(1001, CRiffFile::OriginData), 1000);
    EXPECT_EQ(riff.Position, 1000u);
    BYTE b[4];
    ASSERT_EQ(riff.Read(b, 4), 4);
    EXPECT_EQ(b[0], audio[1000]);

    EXPECT_EQ(riff.Seek(-7, CRiffFile::OriginData), 0);
    ASSERT_EQ(riff.Read(b, 1), 1);
    EXPECT_EQ(b[0], audio[0]) << "never before the data";
    // A target past the end stops at the data size, from where a read gives 0 bytes.
    EXPECT_EQ(riff.Seek(999999, CRiffFile::OriginData), 4000);
    EXPECT_EQ(riff.Read(b, 4), 0);
    EXPECT_EQ(riff.Seek(8, 0), 0) << "other origins are not served";
}

// ---- Writing ----------------------------------------------------------------------------------

void setFormat(CRiffFile& f, const Fmt& fmt)
{
    const Bytes chunkBytes = fmtChunk(fmt);
    // Cleared first so that a short format leaves no extension bytes from an earlier one behind
    // it.
    f.Format.fill(0);
    // The 8 bytes skipped are the chunk header, as Format holds just the body. The limit of 180
    // keeps a long extension within the block.
    std::memcpy(f.Format.data(), chunkBytes.data() + 8, std::min<std::size_t>(chunkBytes.size() - 8, 180));
}

TEST_F(RiffFileTest, CreatedPcmFileHasTheDocumentedLayout)
{
    const std::string path = dir.file("new.wav");
    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeCreate, 0), 0);
    EXPECT_TRUE(readFile(path).empty()) << "nothing before the header";
    setFormat(riff, {});
    ASSERT_TRUE(riff.WriteHeader());
    // The form header (12), fmt chunk (26), fact chunk (12) and data header (8) make 58. The fact
    // value sits at 12 + 26 + 8 = 46, where Close can fill in the count later.
    EXPECT_EQ(riff.DataOffset, 58u);
    EXPECT_EQ(riff.FactOffset, 46u);
    const Bytes audio = ramp(4000);
    EXPECT_EQ(riff.Write(audio.data(), 1000), 1000);
    EXPECT_EQ(riff.Write(audio.data() + 1000, 3000), 3000);
    EXPECT_EQ(riff.DataSize, 4000u);
    // The frame count is known only now, after the audio, so it is handed to Close and lands in
    // the fact chunk written earlier.
    EXPECT_EQ(riff.Close(1000, nullptr), 0);

    const Bytes b = readFile(path);
    ASSERT_EQ(b.size(), 58u + 4000);
    EXPECT_EQ(idAt(b, 0), "RIFF");
    // The form size leaves out the identifier and the size field itself, 8 bytes together.
    EXPECT_EQ(at32(b, 4), b.size() - 8);
    EXPECT_EQ(idAt(b, 8), "WAVE");
    EXPECT_EQ(idAt(b, 12), "fmt ");
    EXPECT_EQ(at32(b, 16), 18u);
    EXPECT_EQ(at16(b, 20), 1);
    EXPECT_EQ(idAt(b, 38), "fact");
    EXPECT_EQ(at32(b, 42), 4u);
    EXPECT_EQ(at32(b, 46), 1000u);
    EXPECT_EQ(idAt(b, 50), "data");
    EXPECT_EQ(at32(b, 54), 4000u);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), b.begin() + 58));

    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeRead, 0), 0);
    EXPECT_EQ(riff.TotalSamples, 1000u);
    EXPECT_EQ(readAll(riff), audio);
}

TEST_F(RiffFileTest, OddDataGetsItsPadByteAndFactStaysZeroWithoutACount)
{
    const std::string path = dir.file("odd.wav");
    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeCreate, 0), 0);
    setFormat(riff, {1, 1, 8000, 8000, 1, 8});
    ASSERT_TRUE(riff.WriteHeader());
    EXPECT_EQ(riff.Write("\x80\x81\x82", 3), 3);
    riff.Close(0, nullptr);

    const Bytes b = readFile(path);
    // 3 bytes of audio and the pad byte follow the 58-byte header. The form size counts the pad
    // byte, the data size does not.
    ASSERT_EQ(b.size(), 58u + 4);
    EXPECT_EQ(at32(b, 46), 0u) << "fact value";
    EXPECT_EQ(at32(b, 54), 3u) << "data size";
    EXPECT_EQ(b[61], 0) << "pad byte";
    EXPECT_EQ(at32(b, 4), b.size() - 8);
}

TEST_F(RiffFileTest, MpegExtensionChunkCarriesTheFrameSize)
{
    Bytes layer3;  // wID, fdwFlags, nBlockSize, nFramesPerBlock, nCodecDelay
    le16(layer3, 1);
    le32(layer3, 2);
    le16(layer3, 417);
    le16(layer3, 1);
    le16(layer3, 1393);
    struct Case {
        WORD tag;
        DWORD rate;
        DWORD avg;
        SHORT broadcast;
        int frameBytes;  // -1: no "mext" chunk
    };
    // The frame size is the samples per frame times the byte rate over the sample rate, rounded
    // down: 1152 * 16000 / 44100 gives 417. At 22050 Hz a layer 3 frame has 576 samples, so 576 *
    // 8000 / 22050 gives 208. Any nonzero flag asks for the chunk, -1 as well, but PCM never gets
    // one.
    const Case cases[] = {
        {0x55, 44100, 16000, 1, 417}, {0x55, 22050, 8000, -1, 208}, {0x50, 48000, 24000, 1, 576},
        {0x55, 44100, 16000, 0, -1},  {0x01, 44100, 176400, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string path = dir.file("mpeg.wav");
        riff.BroadcastMpeg = c.broadcast;
        ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeCreate, 0), 0);
        const bool pcm = c.tag == 1;
        setFormat(riff, {c.tag, 2, c.rate, c.avg, WORD(pcm ? 4 : 1), WORD(pcm ? 16 : 0), WORD(pcm ? 0 : 12),
                         pcm ? Bytes{} : layer3});
        ASSERT_TRUE(riff.WriteHeader());
        EXPECT_EQ(riff.Write("abcd", 4), 4);
        riff.Close(1152, nullptr);
        EXPECT_EQ(riff.BroadcastMpeg, c.broadcast) << "kept across files";

        const Bytes b = readFile(path);
        // The fact chunk follows the fmt chunk, which ends at 12 + 26 = 38 for PCM and at 12 + 8 +
        // 30 = 50 with the 12-byte extension.
        const std::size_t fact = pcm ? 38 : 50;
        ASSERT_EQ(idAt(b, fact), "fact");
        EXPECT_EQ(at32(b, fact + 8), 1152u);
        if (c.frameBytes < 0) {
            EXPECT_EQ(idAt(b, fact + 12), "data");
            continue;
        }
        ASSERT_EQ(idAt(b, 62), "mext");
        // The body is two 16-bit fields and 10 zero bytes. With its 8-byte header the chunk runs
        // from 62 to 84, where the data chunk starts.
        EXPECT_EQ(at32(b, 66), 14u);
        EXPECT_EQ(at16(b, 70), 0x000F);
        EXPECT_EQ(at16(b, 72), c.frameBytes);
        EXPECT_EQ(Bytes(b.begin() + 74, b.begin() + 84), Bytes(10, 0));
        EXPECT_EQ(idAt(b, 84), "data");
        EXPECT_EQ(idAt(b, 92), "abcd") << "first audio byte at 92";
    }
}

TEST_F(RiffFileTest, WritingNeedsTheHeaderAndClosingEarlyLeavesAValidFile)
{
    const std::string path = dir.file("early.wav");
    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeCreate, 0), 0);
    // Until the header is written there is no place for audio, so the write is refused instead of
    // landing at the start of the file.
    EXPECT_EQ(riff.Write("ab", 2), 0) << "before WriteHeader";
    EXPECT_EQ(riff.Seek(4, CRiffFile::OriginData), 0);
    setFormat(riff, {});
    // A format is set but WriteHeader was never called. Close has to write the header itself, or
    // the Open below would find no chunks.
    riff.Close(0, nullptr);
    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeRead, 0), 0);
    EXPECT_EQ(riff.DataSize, 0u);
    riff.Close(0, nullptr);

    // Opening for creation must forget the format read from the previous file. If it stayed, this
    // Close would write a header for it.
    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeCreate, 0), 0);
    riff.Close(0, nullptr);
    EXPECT_TRUE(readFile(path).empty()) << "no format: nothing written";
    EXPECT_EQ(riff.Open(dir.file("no/such/dir.wav"), nullptr, CRiffFile::ModeCreate, 0), 3);
}

TEST_F(RiffFileTest, ExtensionIsWrittenForCompressedFormatsOnly)
{
    struct Case {
        Fmt fmt;
        std::uint32_t written;
    };
    const Case cases[] = {
        {{0x11, 1, 22050, 11100, 512, 4, 2, {0xF9, 0x03}}, 20},
        {{0x11, 1, 22050, 11100, 512, 4, 3, {1, 2, 3}}, 21},
        {{1, 2, 44100, 176400, 4, 16, 22, Bytes(22, 9)}, 18},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("ext.wav");
        ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeCreate, 0), 0);
        setFormat(riff, c.fmt);
        ASSERT_TRUE(riff.WriteHeader());
        riff.Close(0, nullptr);
        const Bytes b = readFile(path);
        EXPECT_EQ(at32(b, 16), c.written);
        // An odd fmt body gets a pad byte: 21 written bytes put the fact chunk at 20 + 21 + 1 =
        // 42.
        const std::size_t fact = 20 + c.written + (c.written & 1);
        EXPECT_EQ(idAt(b, fact), "fact");
        ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeRead, 0), 0);
        // The comparison covers just the extension bytes that were written, which is the size of
        // the fmt body less its 18 fixed bytes.
        EXPECT_EQ(std::memcmp(riff.Format.data() + 18, c.fmt.extension.data(), c.written - 18), 0);
        riff.Close(0, nullptr);
    }
}

// ---- Tag chunks at open, close and update -----------------------------------------------------

class RiffTagChunkTest : public RiffFileTest {
protected:
    // Album is the field most of these tests follow. It is stored in the INAM chunk, so that
    // identifier is the one looked for in the files.
    void SetUp() override { orvi::tags::TagSet::SetText(tags.Album, std::u16string_view(u"Blue")); }

    // Uses the fixture's reader, so a file still open in riff has to be closed before this call.
    std::u16string albumRead(const std::string& path)
    {
        orvi::tags::TagSet read;
        EXPECT_EQ(riff.Open(path, &read, CRiffFile::ModeRead, 0), 0);
        riff.Close(0, nullptr);
        return std::u16string(orvi::tags::TagSet::text(read.Album));
    }

    orvi::tags::TagSet tags;
};

TEST_F(RiffTagChunkTest, CreatedFileGetsTheTagChunksInsideTheFormAfterTheData)
{
    const std::string path = dir.file("tagged.wav");
    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeCreate, 0), 0);
    setFormat(riff, {1, 1, 8000, 8000, 1, 8});
    ASSERT_TRUE(riff.WriteHeader());
    riff.Write("abc", 3);
    riff.Close(3, &tags);

    const Bytes b = readFile(path);
    EXPECT_EQ(at32(b, 54), 3u);
    // The list starts after the 58-byte header, 3 bytes of audio and the pad byte. A reader that
    // steps over the data chunk by its padded size arrives here.
    ASSERT_EQ(idAt(b, 62), "LIST");
    EXPECT_EQ(idAt(b, 70), "INFO");
    EXPECT_EQ(idAt(b, 74), "INAM");
    // The text is stored with its closing zero, so "Blue" takes 5 bytes. The pad byte after it
    // takes the file from 87 to 88.
    EXPECT_EQ(at32(b, 78), 5u);
    EXPECT_EQ(std::string(b.begin() + 82, b.begin() + 86), "Blue");
    EXPECT_EQ(b.size(), 88u);
    EXPECT_EQ(at32(b, 4), b.size() - 8);
    EXPECT_EQ(at32(b, 46), 3u);

    orvi::tags::TagSet read;
    ASSERT_EQ(riff.Open(path, &read, CRiffFile::ModeRead, 0), 0);
    EXPECT_EQ(orvi::tags::TagSet::text(read.Album), u"Blue");
    EXPECT_EQ(riff.Position, 0u);
    BYTE first;
    ASSERT_EQ(riff.Read(&first, 1), 1);
    EXPECT_EQ(first, 'a') << "positioned at the data after the tags were read";
}

TEST_F(RiffTagChunkTest, UpdateReplacesTagChunksAndKeepsAudioAndOtherChunks)
{
    // The odd length makes the update keep a pad byte, so the chunks after the audio start at 402
    // and not at 401.
    const Bytes audio = ramp(401);
    const Bytes oldInfo = list("INFO", chunk("IART", {'o', 'l', 'd', 0}));
    const Bytes smpl = chunk("smpl", Bytes(36, 5));
    // These bytes lie behind the end that the form declares. They are no chunk, and the update has
    // to carry them along behind the new form end.
    const Bytes trailing = {'T', 'A', 'G', '!'};
    Bytes chunks = fmtChunk({1, 1, 8000, 8000, 1, 8}) + oldInfo + chunk("data", audio) + oldInfo + smpl +
                   chunk("cue ", Bytes(28, 1));
    const Bytes before = wave(chunks) + trailing;
    const std::string path = put(before, "update.wav");

    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeReadWrite, 0), 0);
    // The tags to store are given at Close; until then the file has only been opened for update.
    EXPECT_EQ(riff.Close(0, &tags), 0);

    const Bytes b = readFile(path);
    const std::size_t dataAt = 12 + 26 + oldInfo.size();
    EXPECT_EQ(idAt(b, 12 + 26), "JUNK") << "the old list before the data";
    // The old list keeps its size under the new name, so the audio behind it does not move.
    EXPECT_EQ(at32(b, 12 + 26 + 4), at32(before, 12 + 26 + 4));
    ASSERT_EQ(idAt(b, dataAt), "data");
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), b.begin() + dataAt + 8));
    std::size_t at = dataAt + 8 + 402;
    // The second old list stood between the data and this chunk. With it gone, smpl follows the
    // audio directly.
    EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + smpl.size()), smpl);
    at += smpl.size();
    // The new list comes right after smpl, so the old cue chunk has gone along with the old lists.
    EXPECT_EQ(idAt(b, at), "LIST");
    EXPECT_EQ(idAt(b, at + 12), "INAM");
    at += 8 + at32(b, at + 4);
    EXPECT_EQ(idAt(b, at), "JUNK") << "room for the next save";
    // The JUNK chunk is the last one in the form, so its end must agree with the form size and be
    // the place where the trailing bytes begin.
    const std::size_t formEnd = at + 8 + at32(b, at + 4);
    EXPECT_EQ(at32(b, 4), formEnd - 8);
    EXPECT_EQ(Bytes(b.begin() + formEnd, b.end()), trailing);

    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeRead, 0), 0);
    EXPECT_EQ(readAll(riff), audio);
    riff.Close(0, nullptr);
    EXPECT_EQ(albumRead(path), u"Blue");
    EXPECT_EQ(orvi::test::namesIn(dir.path()), std::vector<std::string>{"update.wav"}) << "no temporary file left";
}

// The second save fits the room the first one left: one write in place, same size, and the
// old text is gone from the file.
TEST_F(RiffTagChunkTest, ASaveThatFitsTheOldTagSpaceIsWrittenInPlace)
{
    const Bytes audio = ramp(300);
    const std::string path =
        put(wave(fmtChunk({1, 1, 8000, 8000, 1, 8}) + chunk("data", audio) + chunk("smpl", Bytes(12, 5))));
    orvi::tags::TagSet::SetText(tags.Comment, std::u16string_view(u"a private note"));
    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeReadWrite, 0), 0);
    ASSERT_EQ(riff.Close(0, &tags), 0);
    const Bytes first = readFile(path);

    // Without the comment the tags need less space than the first save took, so they fit into the
    // old list and the JUNK chunk after it.
    orvi::tags::TagSet::SetText(tags.Comment, std::u16string_view(u""));
    orvi::tags::TagSet::SetText(tags.Album, std::u16string_view(u"Green"));
    // The second round saves the same tags again, to show that a save in place leaves room that
    // the next one can use, without growing or shrinking the file.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeReadWrite, 0), 0);
        ASSERT_EQ(riff.Close(0, &tags), 0);
        const Bytes b = readFile(path);
        EXPECT_EQ(b.size(), first.size());
        EXPECT_EQ(at32(b, 4), b.size() - 8);
        // The closing zero of the literal is left out of the search, so the word is found even
        // where other text follows it. Old text must not survive in the unused part of the tag
        // space.
        EXPECT_EQ(std::search(b.begin(), b.end(), std::begin("private"), std::end("private") - 1), b.end());
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 44 + 300 + 20), Bytes(first.begin(), first.begin() + 44 + 300 + 20))
            << "header, audio and the smpl chunk stay";
        EXPECT_EQ(albumRead(path), u"Green");
    }
}

// A full disk or a kill at any byte of the save leaves the old file or the new one, and a
// failed save says so.
#ifndef _WIN32  // a full disk and a kill are simulated with POSIX resource limits
TEST_F(RiffTagChunkTest, ASaveCutShortLeavesTheOldFileOrTheNew)
{
    const Bytes before = wave(fmtChunk({1, 1, 8000, 8000, 1, 8}) + list("INFO", chunk("IART", {'o', 0})) +
                              chunk("data", ramp(3001)));
    const std::string path = put(before, "cut.wav");
    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeReadWrite, 0), 0);
    ASSERT_EQ(riff.Close(0, &tags), 0);
    const Bytes after = readFile(path);
    // If the save had changed nothing, the comparisons below could not tell the old file from the
    // new one.
    ASSERT_NE(after, before);

    for (std::uint64_t limit : orvi::test::limitsBelow(after.size(), 24)) {
        writeFile(path, before);
        int rc;
        {
            // The limit applies inside this block only, so that reading the file back and
            // restoring it for the next round are not affected.
            orvi::test::FileSizeLimit full(limit);
            ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeReadWrite, 0), 0);
            rc = riff.Close(0, &tags);
        }
        // With a limit below the size of the new file the save cannot finish. Close has to report
        // that, leave the old file as it was and remove what it had written elsewhere.
        EXPECT_NE(rc, 0) << limit;
        EXPECT_EQ(readFile(path), before) << limit;
        EXPECT_EQ(orvi::test::namesIn(dir.path()), std::vector<std::string>{"cut.wav"}) << limit;
    }
    for (std::uint64_t limit : orvi::test::limitsBelow(after.size(), 24)) {
        writeFile(path, before);
        // The update uses an object of its own, so the fixture's reader takes no part in the
        // killed run.
        const bool killed = orvi::test::runKilledAtByte(limit, [&] {
            CRiffFile update;
            update.Open(path, nullptr, CRiffFile::ModeReadWrite, 0);
            update.Close(0, &tags);
        });
        EXPECT_TRUE(killed) << limit;
        const Bytes found = readFile(path);
        // Either complete file is right after a kill, as the moment may fall before or after the
        // new one takes the place of the old. A mixture of both is the failure looked for.
        EXPECT_TRUE(found == before || found == after) << limit;
    }
}
#endif

TEST_F(RiffTagChunkTest, UpdateOfATruncatedDataChunkFixesItsSize)
{
    const std::string path = put(wave(fmtChunk({1, 1, 8000, 8000, 1, 8}) + chunk("data", ramp(100), 5000), 5000));
    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeReadWrite, 0), 0);
    riff.Close(0, &tags);
    const Bytes b = readFile(path);
    // The data size field is at 12 + 26 + 4 = 42 and the audio runs from 46 to 146. If the field
    // kept its 5000, a reader would take the new tags at 146 for audio.
    EXPECT_EQ(at32(b, 42), 100u);
    EXPECT_EQ(idAt(b, 146), "LIST") << "the tags are reachable behind the data";
    EXPECT_EQ(at32(b, 4), b.size() - 8);
}

// Whatever the chunks around it say, a tag update never changes the audio that a reader sees.
TEST_F(RiffTagChunkTest, UpdateOfCorruptFilesKeepsTheAudio)
{
    const Bytes good = wave(fmtChunk({1, 1, 8000, 8000, 1, 8}) + list("INFO", chunk("IART", {'a', 0})) +
                            chunk("data", ramp(301)) + chunk("smpl", Bytes(12, 3)) +
                            list("INFO", chunk("ICMT", {'c', 'c', 0})) + chunk("cue ", Bytes(4, 0))) +
                       Bytes{1, 2, 3};
    // A fixed seed again, so that a failing round can be repeated. Unlike the reader test, the
    // damage here can fall anywhere in the file.
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        Bytes bad = good;
        for (int k = 0; k < 3; ++k) bad[random() % bad.size()] = static_cast<std::uint8_t>(random());
        const std::string path = put(bad);
        // Damage that makes the file unreadable leaves no audio to compare, so the round is
        // skipped.
        if (riff.Open(path, nullptr, CRiffFile::ModeRead, 0) != 0) continue;
        // The measure is the audio read from the damaged file and not the original ramp, because
        // damage can change the audio bytes or the size of the data chunk.
        const Bytes audio = readAll(riff);
        riff.Close(0, nullptr);
        ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeReadWrite, 0), 0);
        riff.Close(0, &tags);
        ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeRead, 0), 0) << round;
        EXPECT_EQ(readAll(riff), audio) << round;
        riff.Close(0, nullptr);
    }
}

TEST_F(RiffTagChunkTest, AnUpdateWithoutATagSetChangesNothing)
{
    const Bytes before = wave(fmtChunk({}) + list("INFO", chunk("IART", {'a', 0})) + chunk("data", ramp(8)));
    const std::string path = put(before);
    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeReadWrite, 0), 0);
    // The file has an INFO list, so this also shows that a null tag set means "leave the tags" and
    // not "remove them".
    riff.Close(0, nullptr);
    EXPECT_EQ(readFile(path), before);
}

// ---- Size estimates ---------------------------------------------------------------------------

TEST(RiffAcmEstimate, BytesForFramesByFormat)
{
    struct Case {
        const char* name;
        Fmt fmt;
        LONGLONG frames;
        LONGLONG bytes;
        LONGLONG outFrames;
    };
    Bytes spb;
    le16(spb, 1017);
    // Bytes are rounded up to what holds the frames asked for: 1000 frames of IMA ADPCM need one
    // block of 512 bytes, which gives 1017, and 1152 * 16000 / 44100 becomes 418 for MPEG. An
    // unknown layout gives -1 and hands back the frames asked for. The extensible case has a byte
    // rate of 0, so its 240 bytes come from the frame size of 24.
    const Case cases[] = {
        {"PCM 16 stereo", {}, 1000, 4000, 1000},
        {"PCM 24 mono", {1, 1, 48000, 144000, 3, 24}, 10, 30, 10},
        {"extensible 6 x 32", {0xFFFE, 6, 48000, 0, 24, 32}, 10, 240, 10},
        {"IMA ADPCM", {0x11, 1, 22050, 11100, 512, 4, 2, spb}, 1000, 512, 1017},
        {"MPEG layer 3", {0x55, 2, 44100, 16000, 1, 0}, 1152, 418, 1152},
        {"AC-3: not known", {0x92, 2, 48000, 24000, 1, 0}, 1536, -1, 1536},
        {"IMA ADPCM 6 channels: not known", {0x11, 6, 44100, 100000, 4096, 4}, 100, -1, 100},
    };
    for (const Case& c : cases) {
        WaveFormatBlock block{};
        const Bytes f = fmtChunk(c.fmt);
        std::memcpy(block.data(), f.data() + 8, f.size() - 8);
        // Preset to a value that no case expects, so the check fails if the function leaves it
        // unset, also when it returns -1.
        LONGLONG out = -99;
        EXPECT_EQ(EstimateAcmSizes(block, c.frames, &out), c.bytes) << c.name;
        EXPECT_EQ(out, c.outFrames) << c.name;
    }
}

}  // namespace

// ---- RF64 -------------------------------------------------------------------------------------

namespace rf64 {

void le64(Bytes& b, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint64_t at64(const Bytes& b, std::size_t at) { return at32(b, at) | std::uint64_t(at32(b, at + 4)) << 32; }

// An RF64 (or BW64) form whose ds64 chunk gives the form size, the data size and the count.
Bytes form(const char* id4, std::uint64_t dataSize, std::uint64_t samples, const Bytes& chunks)
{
    Bytes ds64;
    // The form size counts "WAVE" (4), the ds64 chunk (8 + 28) and the chunks given.
    le64(ds64, 4 + 36 + chunks.size());
    le64(ds64, dataSize);
    le64(ds64, samples);
    // The number of entries in the table of further chunk sizes, which is empty here.
    le32(ds64, 0);
    Bytes b;
    id(b, id4);
    // In an RF64 form the 32-bit size is set to this value and the ds64 chunk holds the real one.
    le32(b, 0xFFFFFFFF);
    id(b, "WAVE");
    return b + chunk("ds64", ds64) + chunks;
}

// A data chunk whose 32-bit size reads 0xFFFFFFFF: the ds64 chunk has its size.
Bytes dataSizedByDs64(const Bytes& audio)
{
    Bytes b;
    id(b, "data");
    le32(b, 0xFFFFFFFF);
    b.insert(b.end(), audio.begin(), audio.end());
    if (audio.size() % 2) b.push_back(0);
    return b;
}

// Changes the shared threshold for the life of the object and restores the former value, also when
// an ASSERT ends the test early.
class Rf64Threshold {
public:
    explicit Rf64Threshold(std::int64_t bytes) : saved_(CRiffFile::Rf64Threshold) { CRiffFile::Rf64Threshold = bytes; }
    ~Rf64Threshold() { CRiffFile::Rf64Threshold = saved_; }

private:
    std::int64_t saved_;
};

}  // namespace rf64

TEST_F(RiffFileTest, Rf64FormsTakeTheirSizesFromTheDs64Chunk)
{
    using rf64::form;
    const Bytes audio = ramp(4000);
    const Fmt adpcm{2, 1, 22050, 11155, 256, 4, 32, Bytes(32, 0x11)};
    Bytes factInDs64;
    le32(factInDs64, 0xFFFFFFFF);
    Bytes fact7000;
    le32(fact7000, 7000);
    const Bytes info = list("INFO", chunk("INAM", Bytes{'S', 'e', 'a', 0}));
    struct Case {
        const char* name;
        Bytes file;
        ULONGLONG dataSize;
        ULONGLONG samples;
        bool titled;
    };
    // The ds64 data size counts only where the chunk's own field reads 0xFFFFFFFF. In the third
    // file the ds64 chunk says 0 and the data chunk 4000, and 4000 is used. The fact count works
    // the same way: the 6000 of the ds64 chunk stands in for 0xFFFFFFFF, while a fact chunk with
    // 7000 keeps its own number.
    const Case cases[] = {
        {"RF64 PCM with tags after the data", form("RF64", 4000, 1000, fmtChunk({}) + rf64::dataSizedByDs64(audio) + info),
         4000, 1000, true},
        {"BW64", form("BW64", 4000, 1000, fmtChunk({}) + rf64::dataSizedByDs64(audio)), 4000, 1000, false},
        {"32-bit data size that fits: kept", form("RF64", 0, 0, fmtChunk({}) + chunk("data", audio) + info), 4000, 1000,
         true},
        {"ds64 data size beyond the file: cut", form("RF64", 1ULL << 40, 0, fmtChunk({}) + rf64::dataSizedByDs64(audio)),
         4000, 1000, false},
        {"compressed, fact count in the ds64",
         form("RF64", 4000, 6000, fmtChunk(adpcm) + chunk("fact", factInDs64) + rf64::dataSizedByDs64(audio)), 4000,
         6000, false},
        {"compressed, fact count of its own",
         form("RF64", 4000, 6000, fmtChunk(adpcm) + chunk("fact", fact7000) + rf64::dataSizedByDs64(audio)), 4000,
         7000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvi::tags::TagSet tags;
        ASSERT_EQ(riff.Open(orvi::test::memorySource(c.file), &tags), 0);
        EXPECT_TRUE(riff.IsRf64());
        EXPECT_EQ(riff.DataSize, c.dataSize);
        EXPECT_EQ(riff.TotalSamples, c.samples);
        EXPECT_EQ(std::u16string(orvi::tags::TagSet::text(tags.Album)), c.titled ? u"Sea" : u"");  // INAM
        EXPECT_EQ(readAll(riff), audio);
        riff.Close(0, nullptr);
    }

    Bytes noDs64 = rf64::form("RF64", 4000, 1000, fmtChunk({}) + rf64::dataSizedByDs64(audio));
    // Renames the ds64 chunk, the first one after "WAVE". The sizes marked 0xFFFFFFFF then have
    // nothing to refer to, and the file is refused.
    std::memcpy(noDs64.data() + 12, "JUNK", 4);
    EXPECT_EQ(open(noDs64), 4) << "an RF64 form without its ds64 chunk";
}

TEST_F(RiffFileTest, FormPastTheThresholdIsClosedAsRf64)
{
    // 1000 bytes is well below the 3001 bytes of audio, so the form is past the limit when it is
    // closed.
    const rf64::Rf64Threshold lowered(1000);
    const std::string path = dir.file("big.wav");
    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeCreate, 0), 0);
    setFormat(riff, {1, 1, 8000, 8000, 1, 8});
    ASSERT_TRUE(riff.WriteHeader());
    const Bytes audio = ramp(3001);
    for (std::size_t at = 0; at < audio.size(); at += 1000)
        ASSERT_EQ(riff.Write(audio.data() + at, static_cast<LONG>(std::min<std::size_t>(1000, audio.size() - at))),
                  static_cast<LONG>(std::min<std::size_t>(1000, audio.size() - at)));
    orvi::tags::TagSet tags;
    orvi::tags::TagSet::SetText(tags.Title, std::u16string_view(u"Sea"));
    riff.FramesWritten = 0x100000000ULL + 3001;  // a count past 32 bits goes to the ds64 chunk only
    // The ds64 chunk takes its count from FramesWritten and not from the 3001 passed here, as the
    // frame count check below shows.
    EXPECT_EQ(riff.Close(3001, &tags), 0);

    const Bytes b = readFile(path);
    EXPECT_EQ(idAt(b, 0), "RF64");
    EXPECT_EQ(at32(b, 4), 0xFFFFFFFFu);
    EXPECT_EQ(idAt(b, 8), "WAVE");
    EXPECT_EQ(idAt(b, 12), "ds64");
    EXPECT_EQ(at32(b, 16), 28u);
    EXPECT_EQ(rf64::at64(b, 20), b.size() - 8) << "form size";
    EXPECT_EQ(rf64::at64(b, 28), 3001u) << "data size";
    EXPECT_EQ(rf64::at64(b, 36), 0x100000000ULL + 3001) << "frame count";
    // The ds64 chunk takes 8 + 28 = 36 bytes, so what a RIFF file has at 12 is at 48 here, and the
    // audio begins at 58 + 36 = 94.
    EXPECT_EQ(idAt(b, 48), "fmt ") << "the chunks moved on by the ds64 chunk";
    EXPECT_EQ(idAt(b, 74), "fact");
    EXPECT_EQ(at32(b, 82), 0xFFFFFFFFu) << "fact count in the ds64";
    EXPECT_EQ(idAt(b, 86), "data");
    EXPECT_EQ(at32(b, 90), 0xFFFFFFFFu);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), b.begin() + 94));
    EXPECT_EQ(b[94 + 3001], 0) << "pad byte";

    orvi::tags::TagSet read;
    ASSERT_EQ(riff.Open(path, &read, CRiffFile::ModeRead, 0), 0);
    EXPECT_TRUE(riff.IsRf64());
    // The stored count is beyond 32 bits, but PCM is counted from its data: 3001 frames of one
    // byte.
    EXPECT_EQ(riff.TotalSamples, 3001u);
    EXPECT_EQ(std::u16string(orvi::tags::TagSet::text(read.Title)), u"Sea");
    EXPECT_EQ(readAll(riff), audio);
    riff.Close(0, nullptr);

    // A tag save keeps the form RF64, its sizes in the ds64 chunk: once written anew (the new
    // title does not fit), once in place (the room left after it).
    for (const char16_t* title : {u"A lake far longer than the sea", u"Pond"}) {
        ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeReadWrite, 0), 0);
        orvi::tags::TagSet::SetText(tags.Title, std::u16string_view(title));
        EXPECT_EQ(riff.Close(0, &tags), 0);
        const Bytes saved = readFile(path);
        EXPECT_EQ(idAt(saved, 0), "RF64");
        EXPECT_EQ(at32(saved, 4), 0xFFFFFFFFu);
        EXPECT_EQ(rf64::at64(saved, 20), saved.size() - 8);
        // The data size in the ds64 chunk has to survive a tag save, since the 32-bit field at 90
        // keeps its mark and cannot replace it.
        EXPECT_EQ(rf64::at64(saved, 28), 3001u);
        EXPECT_EQ(at32(saved, 90), 0xFFFFFFFFu);
        EXPECT_TRUE(std::equal(audio.begin(), audio.end(), saved.begin() + 94)) << "the audio stays";
        orvi::tags::TagSet again;
        ASSERT_EQ(riff.Open(path, &again, CRiffFile::ModeRead, 0), 0);
        EXPECT_EQ(std::u16string(orvi::tags::TagSet::text(again.Title)), title);
        EXPECT_EQ(readAll(riff), audio);
        riff.Close(0, nullptr);
    }
}

TEST_F(RiffFileTest, FormBelowTheThresholdKeepsTheRiffLayout)
{
    // The finished file has 58 + 4 = 62 bytes, one less than this limit, so a form just below the
    // threshold is tested.
    const rf64::Rf64Threshold lowered(58 + 4 + 1);
    const std::string path = dir.file("small.wav");
    ASSERT_EQ(riff.Open(path, nullptr, CRiffFile::ModeCreate, 0), 0);
    setFormat(riff, {1, 1, 8000, 8000, 1, 8});
    ASSERT_TRUE(riff.WriteHeader());
    ASSERT_EQ(riff.Write("\x80\x81\x82\x83", 4), 4);
    // No tags are given, so nothing is added after the audio that could take the form past the
    // limit.
    EXPECT_EQ(riff.Close(4, nullptr), 0);
    const Bytes b = readFile(path);
    EXPECT_EQ(idAt(b, 0), "RIFF");
    EXPECT_EQ(b.size(), 62u);
}

// A data chunk of 5 GiB (a sparse file): the tag chunks after it lie beyond what 32-bit chunk
// offsets reach and are read all the same.
TEST_F(RiffFileTest, TagChunksAfterADataChunkPast4GiBAreRead)
{
    constexpr std::uint64_t kData = 5ULL << 30;
    const Bytes info = list("INFO", chunk("INAM", Bytes{'F', 'a', 'r', 0}));
    // Only the header of the data chunk is built here, and the audio itself is left to the hole in
    // the file. A frame has 4 bytes, hence kData / 4 frames.
    const Bytes head = rf64::form("RF64", kData, kData / 4, fmtChunk({}) + rf64::dataSizedByDs64({}));
    Bytes fixed = head;  // the ds64 form size covers the data and the list
    const std::uint64_t formSize = head.size() - 8 + kData + info.size();
    // form() counted only the chunks it was given. The form size is the first field of the ds64
    // body, at 12 + 8 = 20, and without this change the list would lie outside the form.
    for (int i = 0; i < 8; ++i) fixed[20 + i] = static_cast<std::uint8_t>(formSize >> (8 * i));
    const std::string path = dir.file("huge.wav");
    {
        orvi::platform::File file;
        ASSERT_TRUE(file.open(path, orvi::platform::OpenMode::Create));
        ASSERT_EQ(file.write(fixed.data(), static_cast<std::int64_t>(fixed.size())), static_cast<std::int64_t>(fixed.size()));
        const auto at = static_cast<std::int64_t>(fixed.size() + kData);
        // Seeking over the 5 GiB leaves a hole that reads as zeros, so the test needs hardly any
        // disk space where the file system supports sparse files.
        ASSERT_EQ(file.seek(at, orvi::platform::Origin::Begin), at);
        ASSERT_EQ(file.write(info.data(), static_cast<std::int64_t>(info.size())), static_cast<std::int64_t>(info.size()));
    }
    orvi::tags::TagSet tags;
    ASSERT_EQ(riff.Open(path, &tags, CRiffFile::ModeRead, 0), 0);
    EXPECT_EQ(riff.DataSize, kData);
    EXPECT_EQ(riff.TotalSamples, kData / 4);
    EXPECT_EQ(std::u16string(orvi::tags::TagSet::text(tags.Album)), u"Far");
    // The target is already a multiple of the 4-byte frame, so the alignment leaves it alone. It
    // is also larger than 32 bits can hold, so a shortened offset would show.
    EXPECT_EQ(riff.Seek(static_cast<LONGLONG>(kData) - 4), static_cast<LONGLONG>(kData) - 4);
    BYTE last[8];
    // 8 bytes are asked for and 4 are left in the data. The list chunk follows directly and must
    // not be read as audio.
    EXPECT_EQ(riff.Read(last, sizeof last), 4) << "the data ends where the ds64 chunk says";
}
