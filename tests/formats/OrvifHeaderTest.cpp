/*
 * Checks that an ORVIF header is read and written correctly: a WAVEFORMATEX, an extension for
 * formats other than PCM, then the audio. The helpers build such files in memory from parts, and
 * the reading tests pass them to ReadOrvifHeader, which returns 0, 4 for an unusable header or 3
 * for a missing file. The last test goes the other way, writing a file through CRawFile and
 * reading it back. There the header length that was read must be handed to the CRawFile before it
 * seeks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/OrvifHeader.h"
#include "formats/FormatsTesting.h"

namespace {

using orvi::formats::CRawFile;
using orvi::formats::OrvifHeader;
using orvi::formats::ReadOrvifHeader;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// cbSize is only declared here; the caller appends the extension, and can so promise more bytes
// than it supplies. The tests look for the extension at byte 18, so the structure has to be 18
// bytes long.
Bytes header(WORD tag, WORD channels, WORD blockAlign, WORD cbSize)
{
    WAVEFORMATEX wf{tag, channels, 48000, 48000u * blockAlign, blockAlign, 16, cbSize};
    Bytes b(sizeof wf);
    std::memcpy(b.data(), &wf, sizeof wf);
    return b;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

orvi::formats::HandlerResult readHeader(const Bytes& file, OrvifHeader& h)
{
    orvi::platform::File source = orvi::test::memorySource(file);
    return ReadOrvifHeader(source, h);
}

TEST(OrvifHeader, PcmHeaderIsEighteenBytes)
{
    OrvifHeader h;
    ASSERT_EQ(readHeader(header(1, 2, 4, 0) + Bytes(4000, 0x11), h), 0);
    EXPECT_EQ(h.HeaderLength, 18u);
    EXPECT_EQ(h.DataSize, 4000);
    // 4000 bytes of audio at 4 bytes per block, two 16-bit channels, make 1000 samples.
    EXPECT_EQ(h.SampleCount, 1000);
}

TEST(OrvifHeader, ExtensibleHeaderCarriesItsExtension)
{
    Bytes extension(22);
    for (std::size_t i = 0; i < extension.size(); ++i) extension[i] = static_cast<std::uint8_t>(0xA0 + i);
    OrvifHeader h;
    ASSERT_EQ(readHeader(header(0xFFFE, 2, 4, 22) + extension + Bytes(400, 0), h), 0);
    // 18 + 22. The 400 bytes after that make 100 samples, so the extension isn't counted as audio.
    EXPECT_EQ(h.HeaderLength, 40u);
    EXPECT_EQ(h.SampleCount, 100);
    EXPECT_EQ(Bytes(h.Format.begin() + 18, h.Format.begin() + 40), extension);
    // The byte after the extension stays zero; no audio spills into the format block.
    EXPECT_EQ(h.Format[40], 0);
}

TEST(OrvifHeader, UnusableHeadersAreRefused)
{
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"ADPCM tag", header(2, 1, 4, 0) + Bytes(8, 0)},
        {"extension above 150", header(0xFFFE, 1, 2, 151) + Bytes(200, 0)},
        {"extension cut short", header(0xFFFE, 1, 2, 22) + Bytes(10, 0)},
        {"no block align", header(1, 1, 0, 0) + Bytes(8, 0)},
        {"no channels", header(1, 0, 2, 0) + Bytes(8, 0)},
    };
    for (const Case& c : cases) {
        OrvifHeader h;
        EXPECT_EQ(readHeader(c.file, h), 4) << c.what;
    }
    Bytes whole = header(0xFFFE, 2, 4, 22) + Bytes(22, 0);
    // Each length from 0 to 39 is refused: under 18 the fixed part is cut, and from 18 on the
    // extension is.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        OrvifHeader h;
        EXPECT_EQ(readHeader(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)), h), 4) << length;
    }
    TempDir dir;
    OrvifHeader h;
    EXPECT_EQ(ReadOrvifHeader(dir.file("missing.orvif"), h), 3);
}

// The writing path's header and audio, read back through the reading path's steps.
TEST(OrvifHeader, WrittenFilesReadBackBitExact)
{
    struct Case {
        Bytes format;
        std::size_t headerLength;
    };
    Bytes extension(22, 0x5A);
    const Case cases[] = {
        {header(1, 2, 4, 0), 18},
        {header(1, 2, 4, 6) + Bytes(6, 0x77), 18},  // PCM carries no extension
        {header(0xFFFE, 6, 12, 22) + extension, 40},
    };
    TempDir dir;
    Bytes audio(1200);
    // 31 is odd, so 256 bytes in a row all differ and shifted audio can't pass for the original.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 31);
    for (const Case& c : cases) {
        orvi::formats::WaveFormatBlock format{};
        std::copy(c.format.begin(), c.format.end(), format.begin());
        CRawFile out;
        ASSERT_EQ(out.Open(dir.file("w.orvif"), CRawFile::ModeCreate), 0);
        ASSERT_TRUE(orvi::formats::WriteOrvifHeader(out, format));
        EXPECT_EQ(out.HeaderSize, c.headerLength);
        ASSERT_EQ(out.Write(audio.data(), static_cast<LONG>(audio.size())), static_cast<LONG>(audio.size()));
        out.Close();

        OrvifHeader h;
        ASSERT_EQ(ReadOrvifHeader(dir.file("w.orvif"), h), 0);
        EXPECT_EQ(h.HeaderLength, c.headerLength);
        // Only 16 bytes are compared, because cbSize follows and may change: PCM given with 6
        // comes back with 0.
        EXPECT_EQ(Bytes(h.Format.begin(), h.Format.begin() + 16), Bytes(format.begin(), format.begin() + 16));
        EXPECT_EQ(h.Format[16], c.headerLength - 18);
        EXPECT_EQ(Bytes(h.Format.begin() + 18, h.Format.begin() + static_cast<long>(c.headerLength)),
                  Bytes(c.format.begin() + 18, c.format.begin() + static_cast<long>(c.headerLength)));
        CRawFile in;
        ASSERT_EQ(in.Open(dir.file("w.orvif"), CRawFile::ModeRead), 0);
        // Must be set before the seek, so that position 0 means the first audio byte and not the
        // start of the header.
        in.HeaderSize = h.HeaderLength;
        in.Seek(0);
        // Asks for 10 bytes more than there are; the read has to return 1200 and stop at the end.
        Bytes back(audio.size() + 10);
        EXPECT_EQ(in.Read(back.data(), static_cast<LONG>(back.size())), static_cast<LONG>(audio.size()));
        back.resize(audio.size());
        EXPECT_EQ(back, audio);
    }
}

}  // namespace
