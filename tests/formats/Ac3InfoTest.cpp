// AC-3 and E-AC-3 frame headers and the stream parser, on frames built bit by bit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/Ac3Info.h"
#include "formats/FormatsTesting.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::Ac3Frame;
using orvi::formats::CAc3Info;
using orvi::test::TempDir;
using orvi::test::BitWriter;
using orvi::test::le16;
using orvi::test::le32;
using Bytes = std::vector<std::uint8_t>;

// Writes the fields in bitstream order. The optional 2-bit mix and surround fields depend on acmod
// and move lfeon: it is bit 51 for acmod 1, bit 53 for acmod 2 and bit 55 for acmod 7, counted
// from 0. Leaving one out would make the parser read lfeon from the wrong place.
Bytes ac3Header(unsigned fscod, unsigned frmsizecod, unsigned acmod, unsigned lfeon, unsigned bsid = 8)
{
    BitWriter w;
    w.put(0x0B77, 16).put(0, 16).put(fscod, 2).put(frmsizecod, 6).put(bsid, 5).put(0, 3).put(acmod, 3);
    if (acmod == 2) w.put(0, 2);
    if (acmod != 2 && (acmod & 1) && acmod != 1) w.put(0, 2);
    if (acmod != 2 && (acmod & 4)) w.put(0, 2);
    return w.put(lfeon, 1).bytes();
}

// The frmsiz field is the frame size in 16-bit words less one, so 383 means 768 bytes. The next
// field is a second rate code when fscod is 3 and the block count code otherwise. The fields
// before bsid add up to 40 bits here as in ac3Header, so bsid can be read before the layout is
// known.
Bytes eac3Header(unsigned strmtyp, unsigned frmsiz, unsigned fscod, unsigned next, unsigned acmod,
                 unsigned lfeon, unsigned bsid = 16)
{
    BitWriter w;
    w.put(0x0B77, 16).put(strmtyp, 2).put(0, 3).put(frmsiz, 11).put(fscod, 2).put(next, 2);
    return w.put(acmod, 3).put(lfeon, 1).put(bsid, 5).bytes();
}

// A whole frame: the header followed by zeros up to its size.
Bytes frameOf(const Bytes& header)
{
    Ac3Frame f;
    int size = CAc3Info::ParseFrame(header.data(), f);
    EXPECT_GT(size, 0);
    Bytes frame = header;
    // The lower bound of 8 keeps the header whole, and keeps a negative error code from turning
    // into a huge size after the failed expectation.
    frame.resize(static_cast<std::size_t>(std::max(size, 8)), 0);
    return frame;
}

// The two arguments must be different vectors, because inserting a vector's own range into itself
// is undefined.
void append(Bytes& to, const Bytes& more, int times = 1)
{
    for (int i = 0; i < times; ++i) to.insert(to.end(), more.begin(), more.end());
}

struct FrameCase {
    const char* name;
    Bytes header;
    int result;
    Ac3Frame frame;  // compared when result > 0
};

TEST(Ac3ParseFrame, FieldsAndErrorCodes)
{
    // Expected bit rates follow from the frame size and are rounded: 836 * 8 * 44100 / 1536 =
    // 192018.75 gives 192019, not the nominal 192000. With one block the divisor is 256: 200 * 8 *
    // 48000 / 256 = 300000. The failures are -1 for the syncword or stream type, -2 for bsid, -3
    // for a size or reduced-rate code and -4 for the AC-3 rate code.
    const FrameCase cases[] = {
        {"448k 3/2 LFE", ac3Header(0, 30, 7, 1), 1792, {1, 1792, 6, 0x3F, 448000, 48000}},
        {"44.1k stereo odd code", ac3Header(1, 21, 2, 0), 836, {1, 836, 2, 0x3, 192019, 44100}},
        {"32k mono", ac3Header(2, 0, 1, 0), 192, {1, 192, 1, 0x3, 32000, 32000}},
        {"2/1 with LFE", ac3Header(0, 8, 4, 1), 256, {1, 256, 4, 0x10B, 64000, 48000}},
        {"bsid 10 quarter rate", ac3Header(0, 16, 2, 0, 10), 512, {1, 512, 2, 0x3, 32000, 12000}},
        {"E-AC-3 fscod2 1", eac3Header(0, 383, 3, 1, 2, 0), 768, {2, 768, 2, 0x3, 88200, 22050}},
        {"E-AC-3 one block", eac3Header(0, 99, 0, 0, 7, 1), 200, {2, 200, 6, 0x3F, 300000, 48000}},
        {"E-AC-3 dependent, bsid 11", eac3Header(1, 255, 0, 3, 3, 0, 11), 512, {2, 512, 3, 0x7, 128000, 48000}},
        {"no syncword", Bytes{0x0B, 0x78, 0, 0, 0, 0, 0x40, 0}, -1, {}},
        {"E-AC-3 stream type 3", eac3Header(3, 383, 0, 3, 2, 0), -1, {}},
        {"bsid 17", eac3Header(0, 383, 0, 3, 2, 0, 17), -2, {}},
        {"bsid 31", ac3Header(0, 30, 2, 0, 31), -2, {}},
        {"frmsizecod 38", ac3Header(0, 38, 2, 0), -3, {}},
        {"E-AC-3 frame of 6 bytes", eac3Header(0, 2, 0, 3, 2, 0), -3, {}},
        {"E-AC-3 fscod2 3", eac3Header(0, 383, 3, 3, 2, 0), -3, {}},
        {"AC-3 fscod 3", ac3Header(3, 30, 2, 0), -4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the header's 8 bytes on the heap, so that a 9th byte read is caught.
        ASSERT_EQ(c.header.size(), CAc3Info::FrameHeaderBytes);
        auto bytes = std::make_unique<BYTE[]>(CAc3Info::FrameHeaderBytes);
        std::memcpy(bytes.get(), c.header.data(), CAc3Info::FrameHeaderBytes);
        Ac3Frame f;
        EXPECT_EQ(CAc3Info::ParseFrame(bytes.get(), f), c.result);
        // On an error code only the return value is checked; the contents of the frame are left
        // open.
        if (c.result <= 0) continue;
        EXPECT_EQ(f.Type, c.frame.Type);
        EXPECT_EQ(f.FrameSize, c.frame.FrameSize);
        EXPECT_EQ(f.Channels, c.frame.Channels);
        EXPECT_EQ(f.ChannelMask, c.frame.ChannelMask);
        EXPECT_EQ(f.Bitrate, c.frame.Bitrate);
        EXPECT_EQ(f.SampleRate, c.frame.SampleRate);
    }
}

using Ac3InfoTest = ::testing::Test;

TEST_F(Ac3InfoTest, JunkBeforeFirstFrameAndAverageOfFirstFive)
{
    // 3000 bytes without a syncword, five frames at 448 kbit/s, then frames at 192 kbit/s
    // that the average must not see.
    Bytes stream(3000, 0x55);
    append(stream, frameOf(ac3Header(0, 30, 7, 1)), 5);
    append(stream, frameOf(ac3Header(0, 20, 7, 1)), 20);
    CAc3Info info;
    ASSERT_EQ(orvi::test::parseInMemory(info, stream), 0);
    const auto& wf = info.Format;
    EXPECT_EQ(le16(wf, 0), 0x92);
    EXPECT_EQ(le16(wf, 2), 6);
    EXPECT_EQ(le32(wf, 4), 48000u);
    EXPECT_EQ(le32(wf, 8), 56000u);
    EXPECT_EQ(le16(wf, 12), 1);
    EXPECT_EQ(le16(wf, 14), 16);
    EXPECT_EQ(le16(wf, 16), 4);
    EXPECT_EQ(le32(wf, 18), 0x3Fu);
    EXPECT_EQ(info.FirstFrame.FrameSize, 1792);
    EXPECT_DOUBLE_EQ(info.AverageBitrate, 448.0);
    EXPECT_EQ(info.FileSize, stream.size());
    EXPECT_EQ(info.DataOffset, 3000u);
    EXPECT_EQ(info.TotalSamples, static_cast<ULONGLONG>(double(stream.size() - 3000) / 56000.0 * 48000.0));
}

TEST_F(Ac3InfoTest, FramesAcrossReadPiecesAndTheScanLimit)
{
    // Junk lengths: frames running on past the first 16000-byte read; a first frame just
    // inside the scanned range; one after the last piece read (which starts at or before
    // 240000 bytes), which is not seen.
    const struct {
        std::size_t junk;
        bool found;
    } cases[] = {{15000, true}, {239990, true}, {260000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.junk);
        Bytes stream(c.junk, 0);
        append(stream, frameOf(ac3Header(0, 30, 7, 1)), 8);
        CAc3Info info;
        ASSERT_EQ(orvi::test::parseInMemory(info, stream), 0);
        EXPECT_EQ(le32(info.Format, 4), c.found ? 48000u : 0u);
        EXPECT_EQ(info.AverageBitrate, c.found ? 448.0 : 0.0);
        EXPECT_EQ(info.TotalSamples != 0, c.found);
    }
}

TEST_F(Ac3InfoTest, RefusalsAndFilesWithoutFrames)
{
    CAc3Info info;
    TempDir dir;
    EXPECT_EQ(info.Parse(dir.file("missing.ac3")), 3);

    // Syncwords whose headers are all damaged: refused.
    Bytes damaged;
    for (int i = 0; i < 10; ++i) {
        append(damaged, ac3Header(3, 30, 2, 0));
        damaged.resize(damaged.size() + 100, 0);
    }
    EXPECT_EQ(orvi::test::parseInMemory(info, damaged), 4);

    // No syncword at all, and an empty file: accepted with a zero format and no length, for
    // the file object to refuse; no division by a zero average.
    for (const Bytes& none : {Bytes(5000, 0x11), Bytes{}}) {
        CAc3Info empty;
        ASSERT_EQ(orvi::test::parseInMemory(empty, none), 0);
        EXPECT_EQ(le16(empty.Format, 2), 0);
        EXPECT_EQ(le32(empty.Format, 4), 0u);
        EXPECT_EQ(le32(empty.Format, 8), 0u);
        EXPECT_EQ(empty.TotalSamples, 0u);
    }
}

TEST_F(Ac3InfoTest, TruncatedAndRandomFilesStayWithinBounds)
{
    Bytes stream;
    append(stream, frameOf(eac3Header(0, 255, 0, 3, 7, 1)), 3);
    append(stream, frameOf(ac3Header(0, 30, 7, 1)), 3);
    std::vector<std::size_t> cuts;
    for (std::size_t n = 0; n <= 300; ++n) cuts.push_back(n);
    for (std::size_t n = 301; n < stream.size(); n += 397) cuts.push_back(n);
    for (std::size_t n : cuts) {
        CAc3Info info;
        int rc = orvi::test::parseInMemory(info, Bytes(stream.begin(), stream.begin() + n));
        ASSERT_TRUE(rc == 0 || rc == 4) << n;
    }

    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        Bytes noise(1 + random() % 20000);
        for (auto& b : noise) b = static_cast<std::uint8_t>(random());
        // Seed syncwords so that the header paths run on random fields.
        for (std::size_t at = 0; at + 1 < noise.size(); at += 1 + random() % 700) {
            noise[at] = 0x0B;
            noise[at + 1] = 0x77;
        }
        CAc3Info info;
        int rc = orvi::test::parseInMemory(info, noise);
        ASSERT_TRUE(rc == 0 || rc == 4) << round;
        if (rc == 0 && info.FirstFrame.SampleRate > 0) {
            EXPECT_GT(info.AverageBitrate, 0.0);
        }
    }
}

}  // namespace
