// The header frame written before a copied layer III stream: its shape, and what the reader
// takes from it once filled in.
#include <gtest/gtest.h>

#include "formats/MpegFile.h"
#include "formats/MpegHeaderFrame.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CMpegFile;
using orvi::formats::FillHeaderFrame;
using orvi::formats::ReserveHeaderFrame;
using orvi::formats::StreamDelays;
using Bytes = std::vector<std::uint8_t>;

// Sync, version and layer III, with a CRC (the no-CRC bit clear).
constexpr std::uint32_t kSyncMpeg1Layer3 = 0xFFFA0000;
// Differs from the word above by 0x0018 in its upper half, which is the two version bits, both
// clear here. Layer III and the clear no-CRC bit stay.
constexpr std::uint32_t kSyncMpeg25Layer3 = 0xFFE20000;

// Most significant byte first, the order in which a frame header stands in a stream: 0xFFFA9000
// becomes FF FA 90 00. The casts are needed because a braced list refuses to narrow a 32-bit
// value.
Bytes wordBytes(std::uint32_t word) { return {Bytes::value_type(word >> 24), Bytes::value_type(word >> 16), Bytes::value_type(word >> 8), Bytes::value_type(word)}; }

// Frames of the stream: a header word at the start of each zero body.
void appendFrame(Bytes& out, std::uint32_t word)
{
    const int length = CMpegFile::CFrameHeader(word).GetFrameLength();
    // A fatal assertion leaves just this helper, not the test that called it. The four header
    // bytes must fit in the frame, or the copy below would run past the end.
    ASSERT_GT(length, 4);
    const Bytes header = wordBytes(word);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(length), 0);
    std::copy(header.begin(), header.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST(MpegHeaderFrame, IsShapedAsTheFirstFrameWithRoomForTheHeader)
{
    // Lengths are 144 x bit rate / sample rate, rounded down: 144 x 128000 / 44100 gives 417, and
    // 64 kbit/s gives 208. At 32 kbit/s there would be 104 bytes, so a higher rate is expected. At
    // 8 kHz the factor is 72: 72 x 24000 / 8000 = 216.
    const struct {
        const char* name;
        std::uint32_t first;
        int bitrate;  // kbit/s of the reserved frame; 0: none
        int length;
    } cases[] = {
        {"128 kbit/s keeps its rate", kSyncMpeg1Layer3 | 9u << 12 | 0u << 10, 128, 417},
        {"padded first frame", kSyncMpeg1Layer3 | 9u << 12 | 1u << 9, 128, 417},
        {"32 kbit/s stereo is too small", kSyncMpeg1Layer3 | 1u << 12, 64, 208},
        {"8 kbit/s mono at 8 kHz", kSyncMpeg25Layer3 | 1u << 12 | 2u << 10 | 3u << 6, 24, 216},
        {"free format", kSyncMpeg1Layer3, 0, 0},
        {"layer II", 0xFFFC0000 | 9u << 12, 0, 0},
        {"no header", 0x12345678, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes first = wordBytes(c.first);
        const Bytes frame = ReserveHeaderFrame(first.data(), first.size());
        ASSERT_EQ(frame.size(), static_cast<std::size_t>(c.length));
        if (frame.empty()) continue;
        const auto header = CMpegFile::CFrameHeader::FromBytes(frame.data());
        EXPECT_EQ(header.GetBitrate(), c.bitrate);
        // A set padding bit would add one byte, so the padded case also expects 417 and not 418.
        EXPECT_EQ(header.GetPadding(), 0);
        // The rows that yield a frame all leave this bit clear in their first word, so it has to
        // be set on the way.
        EXPECT_EQ(header.Word() & (1u << 16), 1u << 16) << "no CRC";
        EXPECT_EQ(header.GetSampleRate(), CMpegFile::CFrameHeader(c.first).GetSampleRate());
        EXPECT_EQ(header.GetChannelCode(), CMpegFile::CFrameHeader(c.first).GetChannelCode());
    }
}

// The reader takes the counts and the delays from the filled frame; what follows the audio
// (an ID3v1 tag here) is not counted.
TEST(MpegHeaderFrame, FilledInHoldsTheCountsAndTheDelays)
{
    const std::uint32_t cbr = kSyncMpeg1Layer3 | 1u << 16 | 9u << 12 | 1u << 6;  // 128 kbit/s joint stereo
    const std::uint32_t faster = (cbr & ~(0xFu << 12)) | 11u << 12;             // 192 kbit/s
    const struct {
        const char* name;
        bool variable;
        const char* letters;
    } cases[] = {{"constant", false, "Info"}, {"variable", true, "Xing"}};
    orvi::test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes audio;
        // In the variable case frames 0, 3, ... 39 are the faster ones, 14 of 40. The first frame,
        // which shapes the header frame, is then a 192 kbit/s one.
        for (int i = 0; i < 40; ++i) appendFrame(audio, c.variable && i % 3 == 0 ? faster : cbr);
        Bytes file = ReserveHeaderFrame(audio.data(), audio.size());
        const std::size_t headerLength = file.size();
        file.insert(file.end(), audio.begin(), audio.end());
        Bytes tag = {'T', 'A', 'G'};
        tag.resize(128, 0);
        file.insert(file.end(), tag.begin(), tag.end());
        const std::string path = dir.file(std::string(c.name) + ".mp3");
        orvi::test::writeFile(path, file);

        ASSERT_TRUE(FillHeaderFrame(path, 0, audio.size(), StreamDelays{true, 576, 1000, "LAME3.100"}));
        const Bytes filled = orvi::test::readFile(path);
        ASSERT_EQ(filled.size(), file.size());
        // Four header bytes and the 32 bytes of side information of two-channel MPEG-1 come before
        // the letters, hence 36. The flags follow at 40.
        EXPECT_EQ(std::string(filled.begin() + 36, filled.begin() + 40), c.letters);
        EXPECT_TRUE(std::equal(filled.begin() + static_cast<std::ptrdiff_t>(headerLength), filled.end(), file.begin() + static_cast<std::ptrdiff_t>(headerLength)))
            << "only the header frame changes";

        CMpegFile mpeg;
        ASSERT_EQ(mpeg.Open(orvi::platform::File::inMemory(Bytes(filled.begin(), filled.end()))), 0);
        const auto bigEndian = [&](std::size_t at) {
            return std::uint32_t(filled[at]) << 24 | std::uint32_t(filled[at + 1]) << 16 | filled[at + 2] << 8 | filled[at + 3];
        };
        // The header frame is left out of the frame count, but its bytes are in the byte count:
        // 417 + 40 x 417 = 17097 in the constant case.
        EXPECT_EQ(bigEndian(44), 40u) << "frames";
        EXPECT_EQ(bigEndian(48), headerLength + audio.size()) << "bytes";
        ASSERT_TRUE(mpeg.Gapless().found);
        EXPECT_EQ(mpeg.Gapless().frameCount, 40u);
        EXPECT_EQ(mpeg.Gapless().encoderDelay, 576u);
        EXPECT_EQ(mpeg.Gapless().padding, 1000u);
        EXPECT_EQ(std::string(mpeg.Gapless().encoder.begin(), mpeg.Gapless().encoder.end()), "LAME3.100");
        EXPECT_EQ(mpeg.TotalSamples(), 40u * 1152 - 576 - 1000);
    }
}

}  // namespace
