// DTS core frame headers in the four sync forms and the stream parser, on frames built bit
// by bit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/DtsInfo.h"
#include "formats/FormatsTesting.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CDtsInfo;
using orvi::formats::DtsHeader;
using orvi::test::TempDir;
using orvi::test::BitWriter;
using orvi::test::le16;
using orvi::test::le32;
using orvi::test::packed14;
using orvi::test::swapped16;
using Bytes = std::vector<std::uint8_t>;

// Raw codes as they stand in the header, not the values they mean. Counts are stored less one:
// nblks 15 is 16 blocks of 32 samples, 512 in all, and fsize 2047 is 2048 bytes.
struct CoreFields {
    unsigned nblks = 15;  // 512 samples
    unsigned fsize = 2047;
    unsigned amode = 9;
    unsigned sfreq = 8;  // 44100
    unsigned rate = 22;  // 1411 kbit/s
    // A code other than 0 shows up in the parsed Amode as the flag 0x80: amode 9 becomes 0x89.
    unsigned lff = 1;
};

// A 16-bit big-endian core frame of fsize + 1 bytes.
Bytes coreFrame(const CoreFields& f)
{
    BitWriter w;
    // The fields up to lff take 87 bits, so they end within the first 11 bytes of the frame.
    w.put(0x7FFE8001, 32).put(1, 1).put(31, 5).put(0, 1).put(f.nblks, 7).put(f.fsize, 14);
    w.put(f.amode, 6).put(f.sfreq, 4).put(f.rate, 5).put(0, 10).put(f.lff, 2);
    return w.bytes(f.fsize + 1);
}

enum class Form { Be16, Le16, Be14, Le14 };

// The other three forms are derived from the same 16-bit big-endian bytes, so all four carry equal
// header fields and a test can expect equal results from them.
Bytes inForm(const Bytes& be, Form form)
{
    switch (form) {
    case Form::Be16: return be;
    case Form::Le16: return swapped16(be);
    case Form::Be14: return packed14(be, true);
    case Form::Le14: return packed14(be, false);
    }
    return be;
}

Bytes repeated(const Bytes& frame, int times, std::size_t junk = 0)
{
    // Zero bytes hold no sync word, so the first frame is the first thing to be found, at offset
    // junk.
    Bytes out(junk, 0);
    for (int i = 0; i < times; ++i) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

DWORD parseHeaderOfExactly14(const Bytes& bytes, DtsHeader& header)
{
    // The copy is a heap block of exactly HeaderBytes, so a memory checker such as
    // AddressSanitizer can report a parser that reads further. In the frame itself such a read
    // would go unnoticed.
    auto copy = std::make_unique<BYTE[]>(CDtsInfo::HeaderBytes);
    std::memcpy(copy.get(), bytes.data(), CDtsInfo::HeaderBytes);
    return CDtsInfo::ParseHeader(copy.get(), header);
}

TEST(DtsParseHeader, FieldsAndRefusals)
{
    struct Case {
        const char* name;
        CoreFields fields;
        DWORD frameSize;
        int amode;
        DWORD rate, bitrate;
    };
    // A frameSize of 0 means that the header must be refused. The two smallest sizes mark the
    // limit: fsize 13 is a frame of 14 bytes and passes, fsize 12 is one of 13 and does not. Rate
    // code 31 gives a Bitrate of 3, which is no rate in kbit/s; the stream parser has to work the
    // rate out from the frames then.
    const Case cases[] = {
        {"5.0 with LFE", {}, 2048, 9 | 0x80, 44100, 1411},
        {"stereo 48k 768k", {15, 1005, 2, 13, 15, 0}, 1006, 2, 48000, 768},
        {"AMODE 15", {7, 511, 15, 13, 31, 0}, 512, 15, 48000, 3},
        {"smallest frame", {15, 13, 0, 3, 0, 0}, 14, 0, 32000, 32},
        {"frame of 13 bytes", {15, 12, 2, 13, 15, 0}, 0, 0, 0, 0},
        {"SFREQ 4", {15, 1005, 2, 4, 15, 0}, 0, 0, 0, 0},
        {"SFREQ 5", {15, 1005, 2, 5, 15, 0}, 0, 0, 0, 0},
        {"AMODE 16", {15, 1005, 16, 13, 15, 0}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DtsHeader h;
        ASSERT_EQ(parseHeaderOfExactly14(coreFrame(c.fields), h), c.frameSize);
        if (c.frameSize == 0) continue;
        EXPECT_EQ(h.FrameSize, c.frameSize);
        EXPECT_EQ(h.Samples, (c.fields.nblks + 1) * 32);
        EXPECT_EQ(h.Amode, c.amode);
        EXPECT_EQ(h.SampleRate, c.rate);
        EXPECT_EQ(h.Bitrate, c.bitrate);
    }
    DtsHeader h;
    EXPECT_EQ(parseHeaderOfExactly14(Bytes(14, 0), h), 0u);
}

using DtsInfoTest = ::testing::Test;

TEST_F(DtsInfoTest, EveryFormAfterJunk)
{
    // FSIZE 2047: 2048 bytes in the 16-bit forms; 1171 words of 14 bits (2342 bytes) in the
    // 14-bit ones.
    const struct {
        Form form;
        DWORD frameSize;
    } forms[] = {{Form::Be16, 2048}, {Form::Le16, 2048}, {Form::Be14, 2342}, {Form::Le14, 2342}};
    for (const auto& f : forms) {
        SCOPED_TRACE(static_cast<int>(f.form));
        Bytes stream(100, 0);
        Bytes frames = inForm(repeated(coreFrame({}), 20), f.form);
        stream.insert(stream.end(), frames.begin(), frames.end());
        CDtsInfo info;
        ASSERT_EQ(orvi::test::parseInMemory(info, stream), 0);
        EXPECT_EQ(info.DataOffset, 100u);
        EXPECT_EQ(info.FrameSize, f.frameSize);
        const auto& wf = info.Format;
        // Format is read by byte offset: format tag, channels, sample rate, bytes a second, block
        // align, bits, size of the extra data, channel mask. Amode 9 with the LFE flag makes six
        // channels, hence mask 0x3F. From kbit/s to bytes a second the factor is 125, so 1411
        // gives 176375.
        EXPECT_EQ(le16(wf, 0), 8);
        EXPECT_EQ(le16(wf, 2), 6);
        EXPECT_EQ(le32(wf, 4), 44100u);
        EXPECT_EQ(le32(wf, 8), 1411u * 125);
        EXPECT_EQ(le16(wf, 12), 1);
        EXPECT_EQ(le16(wf, 14), 16);
        EXPECT_EQ(le16(wf, 16), 4);
        EXPECT_EQ(le32(wf, 18), 0x3Fu);
        EXPECT_EQ(info.TotalSamples, 20u * 512) << "the frames counted, not the table bitrate";
    }
}

TEST_F(DtsInfoTest, LengthFromFramesWhenTheRateCodeNamesNoBitrate)
{
    for (unsigned rate : {29u, 30u, 31u}) {
        SCOPED_TRACE(rate);
        CoreFields fields;
        fields.fsize = 1023;
        fields.sfreq = 13;
        fields.rate = rate;
        CDtsInfo info;
        ASSERT_EQ(orvi::test::parseInMemory(info, repeated(coreFrame(fields), 10, 50)), 0);
        EXPECT_EQ(info.TotalSamples, 10u * 512);
        // With no bitrate in the table the byte rate comes from the frame: 1024 bytes for 512
        // samples at 48000 Hz are 96000 bytes a second.
        EXPECT_EQ(le32(info.Format, 8), 1024u * 48000 / 512);
    }
}

TEST_F(DtsInfoTest, HdStreamCountsCoreAndExtensionAsOneFrame)
{
    Bytes period = coreFrame({});
    BitWriter ext;  // extension substream header: 8-bit header size, 16-bit size field
    // The single bit before the sizes chooses their width: 0 for 8 and 16 bits, 1 for 12 and 20.
    // Both sizes are stored less one, so 15 is a header of 16 bytes and 3999 a substream of 4000.
    ext.put(0x64582025, 32).put(0, 8).put(0, 2).put(0, 1).put(15, 8).put(3999, 16);
    Bytes substream = ext.bytes(4000);
    period.insert(period.end(), substream.begin(), substream.end());
    BitWriter wide;  // the same with the 12/20-bit fields
    wide.put(0x64582025, 32).put(0, 8).put(0, 2).put(1, 1).put(15, 12).put(3999, 20);
    Bytes widePeriod = coreFrame({});
    Bytes wideSubstream = wide.bytes(4000);
    widePeriod.insert(widePeriod.end(), wideSubstream.begin(), wideSubstream.end());

    for (const Bytes& p : {period, widePeriod}) {
        CDtsInfo info;
        ASSERT_EQ(orvi::test::parseInMemory(info, repeated(p, 10, 100)), 0);
        // FrameSize spans core and extension, 6048 bytes, but the extension adds no samples of its
        // own: ten periods are still 5120. The byte rate below stays that of the core.
        EXPECT_EQ(info.FrameSize, 2048u + 4000);
        EXPECT_EQ(info.DataOffset, 100u);
        EXPECT_EQ(info.TotalSamples, 10u * 512);
        EXPECT_EQ(le32(info.Format, 8), 1411u * 125);
    }
}

TEST_F(DtsInfoTest, FirstFrameMustStartInTheFirst4096Bytes)
{
    CDtsInfo info;
    // The whole 14-byte header must lie in the first 4096 bytes. At offset 4082 it ends exactly
    // there; one byte further on, the parser answers 4, the same code as for an empty file. A file
    // that can't be opened gives 3.
    ASSERT_EQ(orvi::test::parseInMemory(info, repeated(coreFrame({}), 2, 4096 - 14)), 0);
    EXPECT_EQ(info.DataOffset, 4096u - 14);
    EXPECT_EQ(orvi::test::parseInMemory(info, repeated(coreFrame({}), 2, 4096 - 13)), 4);
    TempDir dir;
    EXPECT_EQ(info.Parse(dir.file("missing.dts")), 3);
    EXPECT_EQ(orvi::test::parseInMemory(info, {}), 4);
}

TEST_F(DtsInfoTest, TruncatedAndRandomFilesStayWithinBounds)
{
    for (Form form : {Form::Be16, Form::Le14}) {
        Bytes stream = inForm(repeated(coreFrame({}), 3), form);
        // Each length up to 300 is tried, where the header ends, then steps of 311. From 14 bytes
        // on the header is complete and parsing succeeds, even in the 14-bit form: seven words
        // carry 98 bits, and the header fields need 87.
        for (std::size_t n = 0; n < stream.size(); n += n < 300 ? 1 : 311) {
            CDtsInfo info;
            int rc = orvi::test::parseInMemory(info, Bytes(stream.begin(), stream.begin() + n));
            ASSERT_EQ(rc, n >= 14 ? 0 : 4) << n;
        }
    }
    std::mt19937 random(11);
    const Bytes syncs[] = {{0x7F, 0xFE, 0x80, 0x01}, {0xFE, 0x7F, 0x01, 0x80},
                           {0x1F, 0xFF, 0xE8, 0x00, 0x07, 0xF0}, {0xFF, 0x1F, 0x00, 0xE8, 0xF0, 0x07}};
    for (int round = 0; round < 60; ++round) {
        Bytes noise(1 + random() % 6000);
        for (auto& b : noise) b = static_cast<std::uint8_t>(random());
        // Real sync words are strewn over the noise, so the parser meets headers with random
        // fields rather than none at all. The bound leaves room for the longest sync, six bytes.
        for (std::size_t at = 0; at + 6 < noise.size(); at += 1 + random() % 500) {
            const Bytes& s = syncs[random() % 4];
            std::copy(s.begin(), s.end(), noise.begin() + static_cast<std::ptrdiff_t>(at));
        }
        CDtsInfo info;
        int rc = orvi::test::parseInMemory(info, noise);
        ASSERT_TRUE(rc == 0 || rc == 4) << round;
        if (rc == 0) {
            // Whatever the noise held, an accepted stream must keep the limits of
            // FieldsAndRefusals: no frame under 14 bytes, and a rate code that names a sample
            // rate.
            EXPECT_GE(info.FrameSize, 14u);
            EXPECT_NE(le32(info.Format, 4), 0u);
        }
    }
}

}  // namespace
