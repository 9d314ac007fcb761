/*
 * Builds narrowband and wideband AMR files in memory and checks what CAmrInfo makes of them: frame
 * and sample counts, data offset and the wave format bytes. Lists of frame types become files
 * through amrFile, and the fixture's parse hands these to its CAmrInfo. Parsing gives 0 for a file
 * it accepts, 4 for one it refuses and 3 for one that does not exist. The wave format is checked
 * after refusals too, and the last test feeds cut and random input.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formats/AmrInfo.h"
#include "formats/FormatsTesting.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CAmrInfo;
using orvi::test::TempDir;
using orvi::test::le16;
using orvi::test::le32;
using Bytes = std::vector<std::uint8_t>;

const std::string kNarrow = "#!AMR\n";
const std::string kWide = "#!AMR-WB\n";
// The meaning of a type depends on the band: 8 is SID in narrowband, but a speech mode with 60
// payload bytes in wideband.
constexpr unsigned kNarrowSid = 8, kWideSid = 9, kNoData = 15;

// Payload bytes after the header byte, by frame type, for building frames.
unsigned payloadBytes(bool wide, unsigned type)
{
    // Indexed by the four-bit frame type, so type must be below 16. A 0 means that the frame is
    // its header byte alone.
    static const unsigned narrow[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
    static const unsigned wideband[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};
    return wide ? wideband[type] : narrow[type];
}

// The magic, then one frame per type: header byte (quality bit set), then payload bytes.
Bytes amrFile(const std::string& magic, const std::vector<unsigned>& types)
{
    const bool wide = magic == kWide;
    Bytes b(magic.begin(), magic.end());
    for (unsigned t : types) {
        // The type sits in bits 3 to 6 and the quality bit is bit 2, so type 7 gives 0x3C. The
        // other bits are padding and stay clear.
        b.push_back(static_cast<std::uint8_t>(t << 3 | 0x04));
        for (unsigned i = 0; i < payloadBytes(wide, t); ++i) b.push_back(static_cast<std::uint8_t>(0x55 + i));
    }
    return b;
}

std::vector<unsigned> repeat(unsigned type, std::size_t n) { return std::vector<unsigned>(n, type); }

// A first frame of one type, then enough 12.2 kbit/s frames to pass the size check.
std::vector<unsigned> startingWith(unsigned first)
{
    // Type 7 is 12.2 kbit/s in narrowband only; in a wideband file the same number makes frames
    // with 58 payload bytes.
    std::vector<unsigned> types = repeat(7, 20);
    types.insert(types.begin(), first);
    return types;
}

class AmrInfoTest : public ::testing::Test {
protected:
    // Reused by every parse call within a test, so later cases also show that old results are
    // replaced.
    CAmrInfo amr;

    int parse(const Bytes& bytes) { return orvi::test::parseInMemory(amr, bytes); }
};

TEST_F(AmrInfoTest, NarrowbandModeGivesItsWaveFormatAndExactLength)
{
    const Bytes file = amrFile(kNarrow, repeat(7, 1000));
    ASSERT_EQ(file.size(), 6u + 32 * 1000);
    ASSERT_EQ(parse(file), 0);
    EXPECT_EQ(amr.DataOffset, 6u);
    EXPECT_EQ(amr.FrameCount, 1000u);
    EXPECT_EQ(amr.TotalSamples, 1000u * 160);
    EXPECT_FLOAT_EQ(amr.Bitrate, 12.2f);
    EXPECT_EQ(le16(amr.Format, 0), 0x136u);
    EXPECT_EQ(le16(amr.Format, 2), 1u);
    EXPECT_EQ(le32(amr.Format, 4), 8000u);
    // Bytes per second come from the bit rate: 12200 / 8 = 1525.
    EXPECT_EQ(le32(amr.Format, 8), 1525u);
    EXPECT_EQ(le16(amr.Format, 12), 64u);
    EXPECT_EQ(le16(amr.Format, 14), 16u);
    EXPECT_EQ(le16(amr.Format, 16), 2u);
    EXPECT_EQ(le16(amr.Format, 18), 7u);
}

TEST_F(AmrInfoTest, FramesAreCountedByTheirOwnSizes)
{
    struct Case {
        const char* name;
        // A reference, so that the loop can tell the band by the address of the string.
        const std::string& magic;
        std::vector<unsigned> types;
        std::uint64_t frames;
        std::uint32_t rate, avgBytes, firstType;
    };
    // The expected byte rate follows the first frame, whatever comes after it: 4750 / 8 = 593.75,
    // cut to 593. SID and NO_DATA frames count like speech, so 30 + 6 gives 36.
    std::vector<unsigned> mixed = repeat(0, 30);  // 4.75 with SID and NO_DATA frames between
    mixed.insert(mixed.end(), {kNarrowSid, kNoData, kNoData, 5, 7, kNarrowSid});
    std::vector<unsigned> wideMixed = repeat(2, 20);
    wideMixed.insert(wideMixed.end(), {kWideSid, kNoData, 14, 8, 0});
    const Case cases[] = {
        {"4.75", kNarrow, repeat(0, 200), 200, 8000, 593, 0},
        {"narrow mixed", kNarrow, mixed, 36, 8000, 593, 0},
        {"6.6", kWide, repeat(0, 100), 100, 16000, 825, 0},
        {"23.85", kWide, repeat(8, 100), 100, 16000, 2981, 8},
        {"wide mixed", kWide, wideMixed, 25, 16000, 1581, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(parse(amrFile(c.magic, c.types)), 0);
        const bool wide = &c.magic == &kWide;
        EXPECT_EQ(amr.DataOffset, wide ? 9u : 6u);
        EXPECT_EQ(amr.FrameCount, c.frames);
        // A frame lasts 20 ms, which is 160 samples at 8000 Hz and 320 at 16000 Hz.
        EXPECT_EQ(amr.TotalSamples, c.frames * (wide ? 320 : 160));
        EXPECT_EQ(le32(amr.Format, 4), c.rate);
        EXPECT_EQ(le32(amr.Format, 8), c.avgBytes);
        EXPECT_EQ(le16(amr.Format, 18), c.firstType);
    }
}

TEST_F(AmrInfoTest, FilesOfOneOrTwoFramesAreRead)
{
    ASSERT_EQ(parse(amrFile(kNarrow, repeat(0, 1))), 0);  // 19 bytes
    EXPECT_EQ(amr.FrameCount, 1u);
    EXPECT_EQ(amr.TotalSamples, 160u);
    // The NO_DATA frame is a single byte, yet adds its full 320 samples.
    ASSERT_EQ(parse(amrFile(kWide, {2, kNoData})), 0);
    EXPECT_EQ(amr.FrameCount, 2u);
    EXPECT_EQ(amr.TotalSamples, 640u);
}

TEST_F(AmrInfoTest, JunkAndACutLastFrameDoNotCount)
{
    Bytes file = amrFile(kNarrow, repeat(7, 10));
    // Each of these bytes has to be skipped singly; taking one for a frame with payload would
    // swallow part of the good frames behind it.
    const Bytes junk = {0x80, 0x81, 0x83, 0x60, 0x68, 0x70};  // padding bits set, types 12 to 14
    file.insert(file.end(), junk.begin(), junk.end());
    const Bytes more = amrFile(kNarrow, repeat(7, 10));
    // Skips the second file's 6-byte magic, so only its frames follow the junk.
    file.insert(file.end(), more.begin() + 6, more.end());
    // The last frame loses one byte and no longer counts: 10 + 9 = 19.
    file.resize(file.size() - 1);
    ASSERT_EQ(parse(file), 0);
    EXPECT_EQ(amr.FrameCount, 19u);
}

TEST_F(AmrInfoTest, RefusalsStillBuildTheWaveFormat)
{
    struct Case {
        const char* name;
        Bytes bytes;
        // Set by the magic alone: 8000 or 16000 where it is known, 0 where it is not, even though
        // no frame was accepted.
        std::uint32_t rate;
    };
    Bytes otherMagic = amrFile(kNarrow, repeat(7, 10));
    otherMagic[4] = 'X';
    // The magic is followed by a four-byte channel field. The frames appended below are good ones,
    // so it is the magic that causes the refusal.
    Bytes multichannel = {'#', '!', 'A', 'M', 'R', '_', 'M', 'C', '1', '.', '0', '\n', 0, 0, 0, 1};
    Bytes mcFrames = amrFile(kNarrow, repeat(7, 10));
    multichannel.insert(multichannel.end(), mcFrames.begin() + 6, mcFrames.end());
    const Bytes oneFrame = amrFile(kNarrow, repeat(7, 1));
    const Case cases[] = {
        {"wideband SID first", amrFile(kWide, startingWith(kWideSid)), 16000},
        {"narrowband SID first", amrFile(kNarrow, startingWith(kNarrowSid)), 8000},
        {"NO_DATA first", amrFile(kNarrow, startingWith(kNoData)), 8000},
        {"narrowband type 8 is SID", amrFile(kNarrow, repeat(8, 30)), 8000},
        {"not a magic", otherMagic, 0},
        {"multichannel magic", multichannel, 0},
        {"magic only", Bytes(kNarrow.begin(), kNarrow.end()), 8000},
        {"first frame cut short", Bytes(oneFrame.begin(), oneFrame.end() - 1), 8000},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.bytes), 4);
        EXPECT_EQ(amr.TotalSamples, 0u);
        EXPECT_EQ(le16(amr.Format, 0), 0x136u);
        EXPECT_EQ(le32(amr.Format, 4), c.rate);
        EXPECT_EQ(le32(amr.Format, 8), 0u);
        EXPECT_EQ(le16(amr.Format, 16), 2u);
        // Stands in the place of the first frame's type when there is none to report.
        EXPECT_EQ(le16(amr.Format, 18), 0xFFFFu);
    }
    TempDir dir;
    EXPECT_EQ(amr.Parse(dir.file("missing.amr")), 3);
    EXPECT_EQ(le16(amr.Format, 0), 0x136u);
}

TEST_F(AmrInfoTest, TruncatedAndRandomInputStaysWithinBounds)
{
    const Bytes full = amrFile(kWide, repeat(8, 12));
    for (std::size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        const int rc = parse(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
        // The magic is 9 bytes and a type 8 frame 61, so 70 bytes is the shortest accepted length.
        // From there the count grows with each whole frame: 130 bytes still give 1, 131 give 2.
        ASSERT_EQ(rc, n >= 9 + 61 ? 0 : 4);
        if (rc == 0) {
            EXPECT_EQ(amr.FrameCount, (n - 9) / 61);
        }
    }
    // A fixed seed, so a failing input comes up again on the next run.
    std::mt19937 rng(99);
    for (int i = 0; i < 200; ++i) {
        Bytes bytes(i % 2 ? kNarrow.begin() : kWide.begin(), i % 2 ? kNarrow.end() : kWide.end());
        bytes.resize(bytes.size() + rng() % 20000);
        // Starts behind the longer magic. In narrowband files bytes 6 to 8 therefore stay zero
        // from the resize.
        for (std::size_t k = 9; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(rng());
        const int rc = parse(bytes);
        ASSERT_TRUE(rc == 0 || rc == 4);
        // A frame takes at least its header byte, so there can't be more frames than bytes.
        EXPECT_LE(amr.FrameCount, bytes.size());
    }
}

}  // namespace
