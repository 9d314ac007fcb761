/*
 * Checks reading, writing and detecting QCP files, which are RIFF forms of type QLCM. The helpers
 * build a form from chunks, and the reading tests open it from memory with CQcelpFile to check the
 * format block, the sample count, and that reads and seeks stay within the data. Files cut short
 * or with changed header bytes must be opened or refused with 4. The writing tests create a file
 * on disk in a fixed order, Open, Format, WriteHeader, Write, Close, and compare it byte for byte
 * with one built by the helpers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/FormatTable.h"
#include "formats/FormatsTesting.h"
#include "formats/QcelpFile.h"

namespace {

using orvi::formats::CQcelpFile;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

void le16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(Bytes& b, std::uint32_t v)
{
    le16(b, static_cast<std::uint16_t>(v));
    le16(b, static_cast<std::uint16_t>(v >> 16));
}
void id(Bytes& b, const char* four)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(four[i]));
}
// The size field leaves out the pad byte: a body of 3 bytes is stored with size 3 but takes 8 + 3
// + 1 = 12 bytes.
Bytes chunk(const char* four, const Bytes& body)
{
    Bytes b;
    id(b, four);
    le32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2) b.push_back(0);
    return b;
}
// The RIFF size counts the form type and the chunks, but not the 8 bytes of "RIFF" and the size
// itself.
Bytes form(const char* type, const std::vector<Bytes>& chunks)
{
    Bytes body;
    id(body, type);
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes b;
    id(b, "RIFF");
    le32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The "fmt " chunk data of RFC 3625 for QCELP-13K; variable rate with the usual rate map.
Bytes fmtBody(std::uint16_t packetSize = 35, std::uint16_t blockSize = 160, bool variable = true)
{
    Bytes b = {1, 0};
    const BYTE guid[16] = {0x41, 0x6D, 0x7F, 0x5E, 0x15, 0xB1, 0xD0, 0x11,
                           0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E};
    for (BYTE g : guid) b.push_back(g);
    le16(b, 2);
    std::string name = "Qcelp 13K";
    name.resize(80, '\0');
    for (char c : name) b.push_back(static_cast<std::uint8_t>(c));
    le16(b, 14000);
    le16(b, packetSize);
    le16(b, blockSize);
    le16(b, 8000);
    le16(b, 16);
    // Each pair is the data bytes in a packet and the rate octet in front of them: {34, 4} is a
    // packet of 35 bytes with octet 4.
    const BYTE map[][2] = {{34, 4}, {16, 3}, {7, 2}, {3, 1}, {0, 0}};
    le32(b, variable ? 5 : 0);
    // There are always eight slots, so the layout stays the same; those beyond the five used, or
    // all of them for a fixed rate, are zero.
    for (int i = 0; i < 8; ++i) {
        b.push_back(variable && i < 5 ? map[i][0] : 0);
        b.push_back(variable && i < 5 ? map[i][1] : 0);
    }
    // The fields above make 110 bytes, the map's count 4 and its slots 16, so 130; zeros fill the
    // rest up to 150.
    b.resize(150, 0);
    return b;
}

Bytes vrat(std::uint32_t packets)
{
    Bytes b;
    le32(b, 1);
    le32(b, packets);
    return b;
}

// Full, half and eighth rate packets in turn: 35, 17 and 4 bytes.
Bytes packets(int count)
{
    // Each pair is the rate octet and the data bytes after it. Three packets make 35 + 17 + 4 = 56
    // bytes, so 12 make 224 and 10 make 203.
    Bytes out;
    for (int i = 0; i < count; ++i) {
        const int sizes[][2] = {{4, 34}, {3, 16}, {1, 3}};
        out.push_back(static_cast<std::uint8_t>(sizes[i % 3][0]));
        for (int k = 0; k < sizes[i % 3][1]; ++k) out.push_back(static_cast<std::uint8_t>(i * 7 + k));
    }
    return out;
}

WAVEFORMATEX header(const CQcelpFile& f)
{
    WAVEFORMATEX wf;
    std::memcpy(&wf, f.Format.data(), sizeof wf);
    return wf;
}

TEST(QcelpRead, DescribesTheStreamFromTheFormatChunk)
{
    Bytes data(3500, 0x11);
    Bytes fmt = fmtBody(35, 160, false);
    CQcelpFile f;
    ASSERT_EQ(f.Open(orvi::test::memorySource(form("QLCM", {chunk("fmt ", fmt), chunk("data", data)}))), 0);
    WAVEFORMATEX wf = header(f);
    EXPECT_EQ(wf.wFormatTag, WAVE_FORMAT_QCELP);
    EXPECT_EQ(wf.nChannels, 1);
    EXPECT_EQ(wf.nSamplesPerSec, 8000u);
    EXPECT_EQ(wf.nAvgBytesPerSec, 1750u);  // 14000 bits per second
    EXPECT_EQ(wf.nBlockAlign, 160);
    EXPECT_EQ(wf.wBitsPerSample, 16);
    EXPECT_EQ(wf.cbSize, 132);
    EXPECT_EQ(Bytes(f.Format.begin() + 18, f.Format.begin() + 150), Bytes(fmt.begin(), fmt.begin() + 132));
    EXPECT_EQ(f.DataSize, 3500u);
    // 12 for the RIFF header and form type, 8 + 150 for the format chunk and 8 for the data
    // chunk's own header.
    EXPECT_EQ(f.DataOffset, 12u + 8 + 150 + 8);
    // Without a rate map each packet is 35 bytes: 3500 / 35 = 100 packets of 160 samples.
    EXPECT_EQ(f.TotalSamples, 16000u);
    // 100 / 35 is 2 whole packets, so the seek lands at 2 * 35 = 70.
    EXPECT_EQ(f.Seek(100), 70);  // whole fixed-size packets
}

TEST(QcelpRead, VariableRateFileCountsItsPacketsAndStopsAtTheDataEnd)
{
    Bytes data = packets(12);
    Bytes list = chunk("LIST", {'I', 'N', 'F', 'O'});
    CQcelpFile f;
    ASSERT_EQ(f.Open(orvi::test::memorySource(
                  form("QLCM", {chunk("fmt ", fmtBody()), chunk("vrat", vrat(12)), chunk("data", data), list}))),
              0);
    EXPECT_EQ(f.TotalSamples, 12u * 160);
    // Has room for more than the data, so a read that ran on into the LIST chunk would return too
    // much.
    Bytes got(data.size() + 50);
    EXPECT_EQ(f.Read(got.data(), static_cast<LONG>(got.size())), static_cast<LONG>(data.size()));
    got.resize(data.size());
    EXPECT_EQ(got, data);
    BYTE more[4];
    EXPECT_EQ(f.Read(more, 4), 0);
    EXPECT_EQ(f.Position, f.DataSize);

    // Seeks land on the packet boundary at or before the offset; one past 4 GiB lands on the
    // last, not where its low 32 bits point.
    struct Case {
        LONGLONG offset;
        LONGLONG landed;
    };
    // The boundaries run 0, 35, 52, 56 and so on up to 224, the end of the data. Offset 55 lies in
    // the third packet and goes back to 52; the low 32 bits of the last offset are 57, which would
    // wrongly give 56.
    for (Case c : {Case{0, 0}, Case{34, 0}, Case{35, 35}, Case{55, 52}, Case{57, 56}, Case{10000, 224},
                   Case{0x100000000LL + 57, 224}}) {
        EXPECT_EQ(f.Seek(c.offset), c.landed) << c.offset;
        EXPECT_EQ(f.Position, static_cast<DWORD>(c.landed));
    }
    ASSERT_EQ(f.Seek(56), 56);
    BYTE octet;
    ASSERT_EQ(f.Read(&octet, 1), 1);
    // Byte 56 starts the fourth packet, a full rate one, so its octet is 4. The seek really moved
    // the reading position.
    EXPECT_EQ(octet, 4);
    EXPECT_EQ(f.Seek(-5), 0);
}

TEST(QcelpRead, DataSizePastTheEndIsCut)
{
    Bytes file = form("QLCM", {chunk("fmt ", fmtBody()), chunk("data", Bytes(100, 0))});
    // The size field ends 100 bytes before the end of the file. Its two low bytes now make 65535,
    // and the size has to come down to the 100 bytes present.
    file[file.size() - 100 - 4] = 0xFF;  // the data chunk claims 0x...FF bytes
    file[file.size() - 100 - 3] = 0xFF;
    CQcelpFile f;
    ASSERT_EQ(f.Open(orvi::test::memorySource(file)), 0);
    EXPECT_EQ(f.DataSize, 100u);
}

TEST(QcelpRead, UnusableFilesAreRefused)
{
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"WAVE form", form("WAVE", {chunk("fmt ", Bytes(16, 0)), chunk("data", Bytes(4, 0))})},
        {"no data chunk", form("QLCM", {chunk("fmt ", fmtBody())})},
        {"no fmt chunk", form("QLCM", {chunk("data", Bytes(40, 0))})},
        {"packet size 0", form("QLCM", {chunk("fmt ", fmtBody(0)), chunk("data", Bytes(40, 0))})},
        {"short fmt chunk", form("QLCM", {chunk("fmt ", Bytes(60, 1)), chunk("data", Bytes(40, 0))})},
        {"not RIFF", Bytes(200, 'x')},
    };
    for (const Case& c : cases) {
        CQcelpFile f;
        EXPECT_EQ(f.Open(orvi::test::memorySource(c.file)), 4) << c.what;
        // A refused file must not be left open.
        EXPECT_FALSE(f.Handle.isOpen());
    }
    TempDir dir;
    CQcelpFile f;
    EXPECT_EQ(f.Open(dir.file("missing.qcp"), CQcelpFile::ModeRead), 3);
}

TEST(QcelpRead, TruncatedFixtureIsRefused)
{
    std::string path = orvi::test::fixture("qcelp/variable.qcp");
    Bytes whole = orvi::test::readFile(path);
    CQcelpFile f;
    ASSERT_EQ(f.Open(path, CQcelpFile::ModeRead), 0);
    std::size_t headerSize = f.DataOffset;
    EXPECT_EQ(f.TotalSamples, 12u * 160);
    f.Close();
    // Every length that ends before the first data byte is tried, all on the same object, so a
    // refused Open must leave it fit for the next.
    for (std::size_t length = 0; length < headerSize; ++length) {
        Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length));
        EXPECT_EQ(f.Open(orvi::test::memorySource(cut)), 4) << length;
    }
}

// Every header byte of the fixture set to 0x00, 0x7F and 0xFF: opened or refused with 4; an
// opened file reads within its data and seeks within it.
TEST(QcelpRead, CorruptedHeaderBytesAreHandled)
{
    std::string path = orvi::test::fixture("qcelp/variable.qcp");
    Bytes whole = orvi::test::readFile(path);
    CQcelpFile good;
    ASSERT_EQ(good.Open(path, CQcelpFile::ModeRead), 0);
    for (std::size_t at = 0; at < good.DataOffset; ++at) {
        for (std::uint8_t value : {0x00, 0x7F, 0xFF}) {
            Bytes bad = whole;
            bad[at] = value;
            CQcelpFile f;
            int rc = f.Open(orvi::test::memorySource(bad));
            ASSERT_TRUE(rc == 0 || rc == 4) << at;
            if (rc == 0) {
                // Widened before adding, so that a huge damaged size can't wrap around in 32 bits
                // and seem to fit.
                EXPECT_LE(static_cast<std::size_t>(f.DataOffset) + f.DataSize, whole.size()) << at;
                // As a DWORD, a negative result becomes a very large number and fails the check as
                // well.
                EXPECT_LE(static_cast<DWORD>(f.Seek(1000)), f.DataSize);
                Bytes buf(600);
                EXPECT_LE(static_cast<DWORD>(f.Read(buf.data(), 600)), f.DataSize);
            }
        }
    }
}

// 18 bytes of WAVEFORMATEX and the first 132 bytes of the format chunk, as cbSize says; the
// reading test expects the same layout.
orvi::formats::WaveFormatBlock qcelpFormat(const Bytes& fmt)
{
    orvi::formats::WaveFormatBlock block{};
    WAVEFORMATEX wf{WAVE_FORMAT_QCELP, 1, 8000, 1750, 160, 16, 132};
    std::memcpy(block.data(), &wf, sizeof wf);
    std::memcpy(block.data() + 18, fmt.data(), 132);
    return block;
}

TEST(QcelpWrite, WrittenFileReadsBack)
{
    TempDir dir;
    Bytes data = packets(10);  // odd length: the data chunk gets a pad byte
    ASSERT_EQ(data.size() % 2, 1u);
    CQcelpFile w;
    ASSERT_EQ(w.Open(dir.file("w.qcp"), CQcelpFile::ModeCreate), 0);
    w.Format = qcelpFormat(fmtBody());
    ASSERT_TRUE(w.WriteHeader());
    // Steps of 10 bytes don't match the packets of 35, 17 and 4, so the packet count has to carry
    // over from one Write to the next. The last step writes 3 bytes.
    for (std::size_t at = 0; at < data.size(); at += 10) {
        auto n = static_cast<LONG>(std::min<std::size_t>(10, data.size() - at));
        ASSERT_EQ(w.Write(data.data() + at, n), n);
    }
    EXPECT_EQ(w.Close(0), 0);

    Bytes file = orvi::test::readFile(dir.file("w.qcp"));
    Bytes fmt = fmtBody();
    std::fill(fmt.begin() + 132, fmt.end(), 0);
    // The vrat chunk stands before the data, yet its count of 10 is known only once all the data
    // is written. The finished file has to hold that count, the true data size and the pad byte.
    Bytes expected = form("QLCM", {chunk("fmt ", fmt), chunk("vrat", vrat(10)), chunk("data", data)});
    EXPECT_EQ(file, expected);

    CQcelpFile r;
    ASSERT_EQ(r.Open(dir.file("w.qcp"), CQcelpFile::ModeRead), 0);
    EXPECT_EQ(r.TotalSamples, 10u * 160);
    Bytes back(data.size());
    EXPECT_EQ(r.Read(back.data(), static_cast<LONG>(back.size())), static_cast<LONG>(data.size()));
    EXPECT_EQ(back, data);
}

TEST(QcelpWrite, FormatWithoutTheCodecBytesIsRefused)
{
    TempDir dir;
    CQcelpFile w;
    ASSERT_EQ(w.Open(dir.file("w.qcp"), CQcelpFile::ModeCreate), 0);
    // cbSize is 0, so there are no codec bytes to fill the format chunk from. WriteHeader fails,
    // the Write after it takes nothing, and the file stays empty.
    WAVEFORMATEX wf{WAVE_FORMAT_QCELP, 1, 8000, 1750, 160, 16, 0};
    std::memcpy(w.Format.data(), &wf, sizeof wf);
    EXPECT_FALSE(w.WriteHeader());
    BYTE b[4] = {};
    EXPECT_EQ(w.Write(b, 4), 0);
    w.Close(0);
    EXPECT_TRUE(orvi::test::readFile(dir.file("w.qcp")).empty());
}

TEST(QcelpProbe, AcceptsOnlyQcpFiles)
{
    // Also a RIFF file with fmt and data chunks, so only the form type tells it from a QCP file.
    const Bytes wave = form("WAVE", {chunk("fmt ", Bytes(16, 0)), chunk("data", Bytes(4, 0))});
    using orvi::formats::DetectFormat;
    EXPECT_NE(orvi::test::detectInMemory("a.wav", wave).Code, orvi::formats::kDetectQcelp);
    EXPECT_EQ(DetectFormat(orvi::test::fixture("qcelp/variable.qcp")).Code, orvi::formats::kDetectQcelp);
}

}  // namespace
