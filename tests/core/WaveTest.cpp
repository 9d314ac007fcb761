// WAVE end to end through the object: write then read, the container finished at close,
// detection by content, and files finished when the object moves on.
#include <cstring>

#include "core/CoreTestSupport.h"

namespace orvi::test {
namespace {

// Payloads of repeatable pseudo-random bytes are written through the audio file object and then
// checked either by a second object that reads them back or by walking the chunks of the raw file.
// The seed fixes the bytes, so a payload can be compared exactly after the trip. A file counts as
// finished when it is closed, when the same object opens another file, or when the object is
// released, and there is a test for each of these. Headers built by hand cover layouts that the
// writing path is not used for.
std::vector<BYTE> pattern(std::size_t n, unsigned seed = 7)
{
    std::vector<BYTE> bytes(n);
    std::uint32_t x = seed;
    for (auto& b : bytes) {
        // The arithmetic is unsigned, so it wraps at 32 bits by definition. The top byte is the
        // one used, because the low bits of such a generator repeat after short periods.
        x = x * 1664525u + 1013904223u;
        b = static_cast<BYTE>(x >> 24);
    }
    return bytes;
}

std::uint32_t le32(const std::vector<BYTE>& b, std::size_t at)
{
    // Bytes are promoted to int before the shift. The top one is cast first, since 0x80 or more
    // shifted by 24 would not fit a signed int. The bytes 44 AC 00 00 give 44100.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Offset of a chunk id inside the file, or npos.
std::size_t findChunk(const std::vector<BYTE>& file, const char* id)
{
    // The first chunk follows the 12 bytes of RIFF, size and WAVE. The condition keeps a whole
    // chunk header inside the file, so the id and the size can be read.
    for (std::size_t at = 12; at + 8 <= file.size();) {
        if (std::memcmp(&file[at], id, 4) == 0) return at;
        std::uint32_t size = le32(file, at + 4);
        // Chunks start at even offsets, and the pad byte is not counted in the size: a chunk of 3
        // bytes moves on by 8 + 3 + 1 = 12.
        at += 8 + size + (size & 1);
    }
    return std::string::npos;
}

class Wave : public ::testing::Test {
protected:
    TempDir dir;

    // Writes payload as one or more buffers of the given layout; returns the object.
    void writeWave(const std::string& path, LONG rate, LONG channels, LONG bits, const std::vector<BYTE>& payload,
                   std::size_t pieceBytes, bool compressed = false, ComPtr<IAudioFile4> file = {})
    {
        // Without an object from the caller a new one is made.
        if (!file) file = newAudioFile();
        file->put_FileType(FILETYPE_RIFF);
        auto format = makeFormat(WAVE_FORMAT_PCM, rate, channels, bits);
        ASSERT_EQ(file->put_audioFormat(format.get()), S_OK);
        if (compressed) file->put_CompressedAudio(VARIANT_TRUE);
        Bstr name(path);
        ASSERT_EQ(file->CreateVideoFile(name.get()), S_OK);
        auto block = blockOf(format.get());
        // The last piece may be shorter: 8820 bytes in pieces of 4000 go out as 4000, 4000 and
        // 820. pieceBytes must not be 0, or the loop would not advance. An empty payload writes no
        // buffer at all.
        for (std::size_t at = 0; at < payload.size(); at += pieceBytes) {
            std::vector<BYTE> piece(payload.begin() + static_cast<long>(at),
                                    payload.begin() + static_cast<long>(std::min(payload.size(), at + pieceBytes)));
            ASSERT_EQ(file->WriteAudio(makeBuffer(block, piece).get()), S_OK);
        }
        ASSERT_EQ(file->CloseFile(), S_OK);
    }

    std::vector<BYTE> readBack(const std::string& path, LONG framesPerRead)
    {
        // Reading uses an object of its own, so nothing the writer still holds in memory can stand
        // in for what is on disk.
        auto file = newAudioFile();
        Bstr name(path);
        EXPECT_EQ(file->OpenFile(name.get()), S_OK);
        return readToEnd(file.get(), framesPerRead);
    }
};

TEST_F(Wave, WriteThenReadRoundTripsBitExact)
{
    struct Layout {
        LONG rate, channels, bits;
    };
    for (const Layout& l : {Layout{44100, 2, 16}, Layout{8000, 1, 8}, Layout{48000, 2, 24}, Layout{96000, 1, 32}}) {
        std::string path = dir.file("round-" + std::to_string(l.bits) + ".wav");
        const std::size_t frameBytes = static_cast<std::size_t>(l.channels * l.bits / 8);
        // 12345 frames are a multiple of neither the 1000 written at a time nor the 777 read at a
        // time, so both sides end on a short piece and their buffer borders drift apart.
        auto payload = pattern(frameBytes * 12345);
        writeWave(path, l.rate, l.channels, l.bits, payload, frameBytes * 1000);
        EXPECT_EQ(readBack(path, 777), payload) << l.bits << " bits";
    }
}

TEST_F(Wave, CloseFinishesSizesAndFactCount)
{
    std::string path = dir.file("sizes.wav");
    writeWave(path, 22050, 2, 16, pattern(4 * 2205), 4000);
    auto file = readFile(path);
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size leaves out its own id and size field, which are 8 bytes.
    EXPECT_EQ(le32(file, 4), file.size() - 8);
    std::size_t fact = findChunk(file, "fact");
    ASSERT_NE(fact, std::string::npos);
    // The count starts right after the 8 byte chunk header. It is in frames, so stereo does not
    // double it: 8820 bytes of 4 byte frames are 2205.
    EXPECT_EQ(le32(file, fact + 8), 2205u);
    std::size_t data = findChunk(file, "data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(le32(file, data + 4), 4u * 2205);
}

TEST_F(Wave, OddDataGetsItsPadByte)
{
    std::string path = dir.file("odd.wav");
    writeWave(path, 8000, 1, 8, {0x80, 0x81, 0x82}, 3, true);
    auto file = readFile(path);
    std::size_t data = findChunk(file, "data");
    ASSERT_NE(data, std::string::npos);
    // The chunk size tells the true length of 3; the pad byte shows only in the length of the
    // file.
    EXPECT_EQ(le32(file, data + 4), 3u);
    EXPECT_EQ(file.size(), data + 8 + 4) << "three data bytes and a zero pad byte";
    EXPECT_EQ(file.back(), 0);
    // Unlike the data chunk's size, the RIFF size does count the pad byte.
    EXPECT_EQ(le32(file, 4), file.size() - 8);
}

TEST_F(Wave, ContentDecidesOverTheExtension)
{
    std::string path = dir.file("actually-wave.mp3");
    writeWave(path, 8000, 1, 16, pattern(1600), 1600);
    auto file = newAudioFile();
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK);
    LONG fileType = 0;
    file->get_FileType(&fileType);
    // The name ends in mp3, but the type must come out the same as for any other WAVE file.
    EXPECT_EQ(fileType, 1);
}

TEST_F(Wave, OpeningFinishesTheFileBeingWritten)
{
    std::string readable = dir.file("readable.wav"), written = dir.file("written.wav");
    writeWave(readable, 8000, 1, 16, pattern(800), 800);

    auto file = newAudioFile();
    file->put_FileType(FILETYPE_RIFF);
    auto format = makeFormat(WAVE_FORMAT_PCM, 8000, 1, 16);
    file->put_audioFormat(format.get());
    Bstr name(written);
    ASSERT_EQ(file->CreateVideoFile(name.get()), S_OK);
    // Another seed than the readable file's, so the two contents cannot be mistaken for each
    // other.
    auto payload = pattern(1000, 3);
    ASSERT_EQ(file->WriteAudio(makeBuffer(blockOf(format.get()), payload).get()), S_OK);

    Bstr other(readable);
    // No CloseFile comes before this; the open itself has to finish the file that is being
    // written.
    ASSERT_EQ(file->OpenFile(other.get()), S_OK);
    LONG status = 0;
    file->get_Status(&status);
    // The status is 1 with a file open for reading, 2 with one being written, as checked below,
    // and 0 when an open was refused.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(readBack(written, 100), payload) << "the written file was finished before the open";

    // And the other way round: creating closes the file being read.
    Bstr third(dir.file("third.wav"));
    // Again without a CloseFile in between, this time with a file open for reading.
    ASSERT_EQ(file->CreateVideoFile(third.get()), S_OK);
    file->get_Status(&status);
    EXPECT_EQ(status, 2);
    file->CloseFile();
}

TEST_F(Wave, ReleasingTheObjectFinishesTheFile)
{
    std::string path = dir.file("released.wav");
    auto payload = pattern(2000);
    {
        // The inner block holds the only reference to the object. Its end releases it without a
        // CloseFile, and that release must complete the file before it is read below.
        auto file = newAudioFile();
        file->put_FileType(FILETYPE_RIFF);
        auto format = makeFormat(WAVE_FORMAT_PCM, 8000, 1, 16);
        file->put_audioFormat(format.get());
        Bstr name(path);
        ASSERT_EQ(file->CreateVideoFile(name.get()), S_OK);
        ASSERT_EQ(file->WriteAudio(makeBuffer(blockOf(format.get()), payload).get()), S_OK);
    }
    EXPECT_EQ(readBack(path, 300), payload);
}

TEST_F(Wave, SeekInAStreamThatDecodesWiderLandsOnTheStoredBytes)
{
    // A-law stores 8 bits a sample and decodes to 16: the seek must count stored bytes.
    std::string path = dir.file("alaw.wav");
    // At 8000 samples a second and one byte each, this is two seconds of audio.
    auto payload = pattern(8000 * 2);
    {
        auto file = newAudioFile();
        file->put_FileType(FILETYPE_RIFF);
        auto alaw = makeFormat(WAVE_FORMAT_ALAW, 8000, 1, 8);
        file->put_audioFormat(alaw.get());
        file->put_CompressedAudio(VARIANT_TRUE);
        Bstr name(path);
        ASSERT_EQ(file->CreateVideoFile(name.get()), S_OK);
        ASSERT_EQ(file->WriteAudio(makeBuffer(blockOf(alaw.get()), payload).get()), S_OK);
        file->CloseFile();
    }
    auto file = newAudioFile();
    // With this set, reading hands out the coded bytes, so they can be compared directly with what
    // was written.
    file->put_CompressedAudio(VARIANT_TRUE);
    Bstr name(path);
    ASSERT_EQ(file->OpenFile(name.get()), S_OK);
    ASSERT_EQ(file->Seek(500), S_OK);
    double now = 0;
    file->get_audioCurrentTime(&now);
    EXPECT_DOUBLE_EQ(now, 500.0);
    ComPtr<IUnknown> out;
    ASSERT_EQ(file->ReadAudioSamples(100, out.put()), S_OK);
    auto coded = payloadOf(out.get());
    // One stored byte per sample: 100 samples are 100 bytes, where decoded ones would be 200.
    ASSERT_EQ(coded.size(), 100u);
    // 500 ms at 8000 Hz are 4000 samples and so 4000 stored bytes. Counting in decoded 16-bit
    // samples would land on byte 8000.
    EXPECT_TRUE(std::equal(coded.begin(), coded.end(), payload.begin() + 4000));
}

// A canonical 44-byte header: PCM with the given channels and bits, then the data bytes.
std::vector<BYTE> canonicalWave(WORD channels, WORD bits, std::uint32_t dataBytes)
{
    std::vector<BYTE> f(44 + dataBytes, 0);
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
        // Writes the lowest byte first, as RIFF stores its numbers; n is the width of the field in
        // bytes.
        for (int i = 0; i < n; ++i) f[at + i] = static_cast<BYTE>(v >> (8 * i));
    };
    std::memcpy(&f[0], "RIFF", 4);
    // 36 is the rest of the 44 byte header after the first 8 bytes.
    put(4, 36 + dataBytes, 4);
    std::memcpy(&f[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, channels, 2);
    put(24, 8000, 4);
    // The product is formed before dividing by 8, so widths under a byte are not lost early: two
    // channels of 4 bits give 8000 bytes a second.
    put(28, 8000u * channels * bits / 8, 4);
    put(32, channels * bits / 8, 2);
    put(34, bits, 2);
    std::memcpy(&f[36], "data", 4);
    put(40, dataBytes, 4);
    return f;
}

TEST_F(Wave, UncountableLayoutsAreRefused)
{
    struct Case {
        WORD channels, bits;
    };
    // No channels or no bits make a frame of 0 bytes. Two channels of 4 bits do fill a whole byte,
    // but a single sample does not.
    for (const Case& c : {Case{0, 16}, Case{2, 4}, Case{1, 0}}) {
        std::string path = dir.file("bad.wav");
        writeFile(path, canonicalWave(c.channels, c.bits, 64));
        auto file = newAudioFile();
        Bstr name(path);
        // The code is above the largest signed 32-bit value, so it is written as unsigned and cast
        // to HRESULT.
        EXPECT_EQ(file->OpenFile(name.get()), static_cast<HRESULT>(0x80040304u)) << c.channels << "/" << c.bits;
        // Starts at a value that is not expected, so a call that leaves it untouched fails the
        // check.
        LONG status = -1;
        file->get_Status(&status);
        EXPECT_EQ(status, 0);
    }
}

// A layer 3 WAVE file written from coded buffers, with the broadcast parameter as given.
bool hasMext(const std::string& path, const VARIANT& value, TempDir& dir)
{
    auto file = newAudioFile();
    Bstr param(u"RiffWriteBroadcastMpeg");
    // The parameter is set before the file is created.
    file->SetAdditionalParam(param.get(), value);
    file->put_FileType(FILETYPE_RIFF);
    auto mp3 = makeFormat(WAVE_FORMAT_MPEGLAYER3, 44100, 2, 0, CLSID_MediaMpeg3Format);
    mp3->put_Bitrate(128000);
    file->put_audioFormat(mp3.get());
    file->put_CompressedAudio(VARIANT_TRUE);
    Bstr name(path);
    EXPECT_EQ(file->CreateVideoFile(name.get()), S_OK);
    // A layer 3 frame at 128000 bits a second and 44100 Hz is 144 * 128000 / 44100 bytes long, 417
    // when rounded down.
    std::vector<BYTE> frame(417, 0);
    // FF FB opens the header of an MPEG-1 layer 3 frame; the remaining bytes stay zero.
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    EXPECT_EQ(file->WriteAudio(makeBuffer(blockOf(mp3.get()), frame).get()), S_OK);
    file->CloseFile();
    // The search runs on the closed file, since chunks may still be missing or unfinished before
    // that.
    return findChunk(readFile(path), "mext") != std::string::npos;
}

TEST_F(Wave, BroadcastParameterSwitchesTheMextChunk)
{
    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    VARIANT off;
    VariantInit(&off);
    // The switch is turned off with an integer 0 and on with a boolean, so both kinds of VARIANT
    // have to be understood.
    off.vt = VT_I4;
    off.lVal = 0;
    EXPECT_TRUE(hasMext(dir.file("on.wav"), on, dir));
    EXPECT_FALSE(hasMext(dir.file("off.wav"), off, dir));
}

}  // namespace
}  // namespace orvi::test
