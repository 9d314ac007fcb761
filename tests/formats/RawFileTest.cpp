/*
 * Checks audio files without a header at two levels: a raw file object that reads, writes and
 * seeks by bytes counted after a caller-set header size, and the functions that pick a format for
 * such a file. The raw file cases run over memory sources or a temporary directory and inspect the
 * object's public fields between calls, so the order of calls within a test matters. The format
 * path goes from an extension or code to a tag, from the tag to a guessed layout, and from the
 * layout to a length in frames.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/RawFile.h"
#include "formats/FormatsTesting.h"

namespace {

using orvi::formats::CRawFile;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Each byte holds its own offset modulo 256, so a byte read back tells where in the file it came
// from.
Bytes counting(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

TEST(RawFile, SeekAlignsToBlockSizeAfterTheHeader)
{
    CRawFile raw;
    ASSERT_EQ(raw.Open(orvi::test::memorySource(counting(2000))), 0);
    EXPECT_EQ(raw.Size, 2000u);
    raw.HeaderSize = 6;
    raw.BlockSize = 4;
    // 1001 is rounded down to a multiple of 4, giving 1000. Position leaves out the 6 header bytes
    // and the handle includes them, hence 1006 below.
    EXPECT_EQ(raw.Seek(1001), 1000u);
    EXPECT_EQ(raw.Position, 1000u);
    EXPECT_EQ(raw.Handle.tell(), 1006);
    BYTE b[2];
    ASSERT_EQ(raw.Read(b, 2), 2);
    // The cast reduces 1006 to 238, the value counting() stored at that offset.
    EXPECT_EQ(b[0], static_cast<BYTE>(1006));
    EXPECT_EQ(raw.Position, 1002u);

    raw.BlockSize = 0;  // treated and stored as 1
    EXPECT_EQ(raw.Seek(7), 7u);
    EXPECT_EQ(raw.BlockSize, 1);
    // This 0 is a refusal and not a new offset, since Position still holds 7 from the seek before.
    EXPECT_EQ(raw.Seek(5, 1), 0u);  // only origin 3 moves
    EXPECT_EQ(raw.Position, 7u);
}

TEST(RawFile, ReadsToTheEndOfTheFile)
{
    CRawFile raw;
    ASSERT_EQ(raw.Open(orvi::test::memorySource(counting(10))), 0);
    BYTE b[16];
    EXPECT_EQ(raw.Read(b, 16), 10);
    EXPECT_EQ(raw.Read(b, 16), 0);
    EXPECT_EQ(raw.Position, 10u);
    EXPECT_EQ(raw.Write(b, 4), 0);  // read mode
}

TEST(RawFile, CreateWritesForwardOnly)
{
    TempDir dir;
    CRawFile raw;
    ASSERT_EQ(raw.Open(dir.file("w.raw"), CRawFile::ModeCreate), 0);
    Bytes data = counting(100);
    EXPECT_EQ(raw.Write(data.data(), 0), 0);
    EXPECT_EQ(raw.Write(data.data(), 100), 100);
    EXPECT_EQ(raw.Size, 100u);
    EXPECT_EQ(raw.Position, 100u);
    // In create mode a seek answers 0 and moves nothing. The next write therefore appends at 100
    // and the file ends with 200 bytes, where a real rewind would have left 100.
    EXPECT_EQ(raw.Seek(0), 0u);
    EXPECT_EQ(raw.Position, 100u);
    EXPECT_EQ(raw.Write(data.data(), 100), 100);
    raw.Close();
    EXPECT_FALSE(raw.Handle.isOpen());
    EXPECT_EQ(raw.Mode, CRawFile::ModeClosed);
    EXPECT_EQ(orvi::test::readFile(dir.file("w.raw")).size(), 200u);
}

TEST(RawFile, OpenResetsStateAndReportsAccessErrors)
{
    TempDir dir;
    orvi::test::writeFile(dir.file("a.raw"), counting(10));
    CRawFile raw;
    ASSERT_EQ(raw.Open(dir.file("a.raw"), CRawFile::ModeRead), 0);
    raw.HeaderSize = 4;
    raw.BlockSize = 8;
    // Opened again without a Close, so Open itself has to drop the header and block sizes set for
    // the previous file.
    ASSERT_EQ(raw.Open(dir.file("a.raw"), CRawFile::ModeReadWrite, 0x40), 0);
    EXPECT_EQ(raw.HeaderSize, 0u);
    EXPECT_EQ(raw.BlockSize, 1);
    EXPECT_EQ(raw.Mode, CRawFile::ModeReadWrite);

    EXPECT_EQ(raw.Open(dir.file("missing.raw"), CRawFile::ModeRead), 3);
    EXPECT_FALSE(raw.Handle.isOpen());
    // The file exists, but a mode value that Open does not know gives the same result 3 as a
    // missing file.
    EXPECT_EQ(raw.Open(dir.file("a.raw"), 7), 3);
    EXPECT_EQ(raw.Open(dir.file("no/such/dir.raw"), CRawFile::ModeCreate), 3);
    BYTE b[4];
    EXPECT_EQ(raw.Read(b, 4), 0);
    EXPECT_EQ(raw.Seek(0), 0u);
}

TEST(Headerless, ExtensionsGiveTheirFormatTags)
{
    struct Case {
        const char* extension;
        WORD tag;
    };
    const Case cases[] = {
        {".vox", 0x17}, {".g721", 0x40}, {".g723", 0x14}, {".g726", 0x64}, {".g7231", 0x42},
        {".g729", 0x83}, {".spx", 1},    {".pcm", 1},     {".raw", 1},     {".dat", 1},
        {".gsm", 0x31}, {".adpcm", 1},  {".lpcm", 1},    {".mp3", 0},     {".PCM", 0},
        {"", 0},
    };
    // Tag 0 means no match. The lookup is case-sensitive, which is why ".PCM" gets 0 while ".pcm"
    // gets 1.
    for (const Case& c : cases) EXPECT_EQ(orvi::formats::HeaderlessFormatTag(c.extension), c.tag) << c.extension;
    EXPECT_EQ(orvi::formats::HeaderlessFormatTagForCode(5), 0x17);
    EXPECT_EQ(orvi::formats::HeaderlessFormatTagForCode(10), 0x83);
    EXPECT_EQ(orvi::formats::HeaderlessFormatTagForCode(22), 1);
    EXPECT_EQ(orvi::formats::HeaderlessFormatTagForCode(11), 1);
}

TEST(Headerless, GuessedLayoutGivesTheLength)
{
    struct Case {
        WORD tag;
        WORD blockAlign;
        DWORD avgBytes;
        LONGLONG framesIn32000Bytes;
    };
    const Case cases[] = {
        {1, 2, 16000, 16000},       // 2 s of 16-bit mono
        {0x17, 1, 4000, 64000},     // 4-bit OKI ADPCM: two samples a byte
        {0x83, 10, 1000, 256000},   // G.729
        {0x1234, 0, 0, 0},          // no known coding: no length
    };
    for (const Case& c : cases) {
        auto block = orvi::formats::GuessHeaderlessFormat(c.tag);
        WAVEFORMATEX wf;
        // The block is a plain byte array, so the struct is copied out instead of being read
        // through a cast pointer.
        std::memcpy(&wf, block.data(), sizeof wf);
        EXPECT_EQ(wf.wFormatTag, c.tag);
        EXPECT_EQ(wf.nChannels, 1);
        EXPECT_EQ(wf.nSamplesPerSec, 8000u);
        EXPECT_EQ(wf.wBitsPerSample, 16);
        EXPECT_EQ(wf.cbSize, 0);
        EXPECT_EQ(wf.nBlockAlign, c.blockAlign);
        EXPECT_EQ(wf.nAvgBytesPerSec, c.avgBytes);
        // Frames are bytes times the sample rate over the byte rate: 32000 * 8000 / 4000 = 64000
        // for tag 0x17. A byte rate of 0 gives 0 frames.
        EXPECT_EQ(orvi::formats::HeaderlessSampleCount(block, 32000), c.framesIn32000Bytes) << c.tag;
    }

    // A layout the host puts afterwards: 44100 Hz stereo 16-bit.
    WAVEFORMATEX stereo{1, 2, 44100, 176400, 4, 16, 0};
    orvi::formats::WaveFormatBlock block{};
    std::memcpy(block.data(), &stereo, sizeof stereo);
    // 176401 bytes are 44100 frames of 4 bytes and one byte over, which adds no frame.
    EXPECT_EQ(orvi::formats::HeaderlessSampleCount(block, 176401), 44100);
    stereo.nChannels = 0;
    std::memcpy(block.data(), &stereo, sizeof stereo);
    // Without channels there is no frame to count, even though the block align and byte rate still
    // look usable.
    EXPECT_EQ(orvi::formats::HeaderlessSampleCount(block, 176400), 0);
}

}  // namespace
