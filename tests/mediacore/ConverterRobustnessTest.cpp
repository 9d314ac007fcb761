// Untrusted input: damaged, random and cut streams cost packets, never the stream, and
// never crash; Reset resumes decoding wherever reading moved to.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "mediacore/ConverterTesting.h"

using orvi::com::ComPtr;
using namespace orvi::test;

namespace {

struct Stream {
    const char* name;
    std::vector<BYTE> block;  // what reading hands the decoder
    REFCLSID formatClass;
    int rate;
    int channels;
};

void PrintTo(const Stream& s, std::ostream* os) { *os << s.name; }

// A stream of our own encoders: three seconds of a sweep.
BufferParts encoded(const Stream& s)
{
    auto converter = newConverter();
    auto target = formatOf(s.block, s.formatClass);
    EXPECT_EQ(S_OK, converter->SetInputFormat(target.get()));
    EXPECT_EQ(S_OK, converter->Reset(CONVERTER_RESET_ENCODE)) << lastError(converter.get());
    return pump(converter.get(), pcmBlock(static_cast<WORD>(s.channels), s.rate, 16),
                bytesOf16(sweep16(s.rate, s.channels, static_cast<std::size_t>(s.rate) * 3)), 16384, true);
}

std::vector<BYTE> coded(WORD tag, int channels, int rate, WORD align = 1, WORD bits = 16)
{
    return waveBlock(tag, static_cast<WORD>(channels), static_cast<DWORD>(rate), 16000, align, bits);
}

const Stream kStreams[] = {
    {"Mpeg3", coded(WAVE_FORMAT_MPEGLAYER3, 2, 44100), CLSID_MediaMpeg3Format, 44100, 2},
    {"Mpeg2", coded(WAVE_FORMAT_MPEG, 2, 48000), CLSID_MediaAudioFormat, 48000, 2},
    {"Aac", coded(WAVE_FORMAT_AAC, 2, 44100), CLSID_MediaAacFormat, 44100, 2},
    {"Ac3", coded(WAVE_FORMAT_AC3, 2, 48000), CLSID_MediaAudioFormat, 48000, 2},
    {"Dts", coded(WAVE_FORMAT_DTS, 2, 48000), CLSID_MediaAudioFormat, 48000, 2},
    {"Vorbis", coded(WAVE_FORMAT_OGG_VORBIS, 2, 44100), CLSID_MediaOggVorbisFormat, 44100, 2},
    {"AmrNarrow", coded(WAVE_FORMAT_AMR, 1, 8000), CLSID_MediaAudioFormat, 8000, 1},
    {"AmrWide", coded(WAVE_FORMAT_AMR, 1, 16000), CLSID_MediaAudioFormat, 16000, 1},
    {"ImaAdpcm", coded(WAVE_FORMAT_IMA_ADPCM, 2, 22050), CLSID_MediaAudioFormat, 22050, 2},
    {"MsAdpcm", coded(WAVE_FORMAT_ADPCM, 2, 22050), CLSID_MediaAudioFormat, 22050, 2},
    {"Gsm", coded(WAVE_FORMAT_GSM610, 1, 8000), CLSID_MediaAudioFormat, 8000, 1},
    {"Ima4", coded(WAVE_FORMAT_AIFC_IMA4, 2, 44100), CLSID_MediaAudioFormat, 44100, 2},
};

class ConverterRobustness : public testing::TestWithParam<Stream> {};

TEST_P(ConverterRobustness, DamagedPacketsCostThemselvesOnly)
{
    const Stream& s = GetParam();
    BufferParts stream = encoded(s);
    ASSERT_FALSE(stream.payload.empty());
    const std::size_t clean = decodeStream(stream.block, stream.payload, s.rate, s.channels).size();

    // Bytes overwritten every 12000 bytes (an Ogg page is lost whole), after the stream's headers (an Ogg stream's
    // headers take its first few kilobytes).
    std::vector<BYTE> damaged = stream.payload;
    std::mt19937 random(7);
    for (std::size_t at = 10000; at + 16 < damaged.size(); at += 12000)
        for (int i = 0; i < 16; ++i) damaged[at + i] = static_cast<BYTE>(random());
    const std::size_t survived = decodeStream(stream.block, damaged, s.rate, s.channels).size();
    EXPECT_GT(survived, clean / 2) << "the damage cost more than its packets";
}

TEST_P(ConverterRobustness, RandomBytesAndCutPiecesNeverCrash)
{
    const Stream& s = GetParam();
    std::mt19937 random(11);
    std::vector<BYTE> noise(1 << 16);
    for (BYTE& b : noise) b = static_cast<BYTE>(random());
    // Frame-like bytes help some splitters believe they found a frame.
    for (std::size_t at = 0; at + 2 < noise.size(); at += 997) {
        noise[at] = 0xFF;
        noise[at + 1] = 0xFB;
    }
    for (std::size_t chunk : {1u, 333u, 16384u}) {
        SCOPED_TRACE(chunk);
        const auto pcm = decodeStream(s.block, chunk == 1 ? std::vector<BYTE>(noise.begin(), noise.begin() + 4096) : noise,
                                      s.rate, s.channels, chunk);
        EXPECT_EQ(0u, pcm.size() % s.channels);
    }
    // A real stream cut anywhere, in pieces of one byte.
    BufferParts stream = encoded(s);
    std::vector<BYTE> head(stream.payload.begin(), stream.payload.begin() + std::min<std::size_t>(stream.payload.size(), 3001));
    decodeStream(stream.block, head, s.rate, s.channels, 1);
}

TEST_P(ConverterRobustness, ResetResumesAtAnyBytePosition)
{
    const Stream& s = GetParam();
    BufferParts stream = encoded(s);
    auto converter = newConverter();
    ASSERT_EQ(S_OK, converter->SetOutputFormat(s.rate, s.channels, 16, 0));
    ASSERT_EQ(S_OK, converter->Reset(CONVERTER_RESET_DECODE));
    const std::size_t half = stream.payload.size() / 2;
    const std::size_t start = std::min<std::size_t>(stream.payload.size(), 5000);  // AMR and GSM make less
    pump(converter.get(), stream.block, std::vector<BYTE>(stream.payload.begin(), stream.payload.begin() + start), 4096);

    // Reading moves to a byte in the middle: any byte for framed streams, as a seek through
    // the raw reader does; a block boundary for the WAVE codecs, as byte seeks align there.
    ASSERT_EQ(S_OK, converter->Reset(CONVERTER_RESET_DECODE));
    EXPECT_EQ(0, clockFrames(converter.get()));
    const std::size_t align = blockU16(stream.block, 12);
    const std::size_t at = align > 1 ? half / align * align : half + 7;
    std::vector<BYTE> rest(stream.payload.begin() + static_cast<std::ptrdiff_t>(at), stream.payload.end());
    BufferParts after = pump(converter.get(), stream.block, rest, 4096);
    const std::size_t frames = after.payload.size() / (2 * s.channels);
    EXPECT_GT(frames, static_cast<std::size_t>(s.rate) * 2 / 5) << "reading did not resume after the seek";
    EXPECT_LE(frames, static_cast<std::size_t>(s.rate) * 2);
    EXPECT_EQ(static_cast<LONGLONG>(frames), clockFrames(converter.get()));
}

TEST_P(ConverterRobustness, LongJunkBeforeTheStreamIsPassedOver)
{
    const Stream& s = GetParam();
    BufferParts stream = encoded(s);
    const std::size_t clean = decodeStream(stream.block, stream.payload, s.rate, s.channels).size();
    std::vector<BYTE> junk(3 << 19, 0xFF);  // more than a parser keeps looking through
    junk.insert(junk.end(), stream.payload.begin(), stream.payload.end());
    const std::size_t after = decodeStream(stream.block, junk, s.rate, s.channels, 16384).size();
    EXPECT_GE(after, clean * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Streams, ConverterRobustness, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<Stream>& info) { return std::string(info.param.name); });

TEST(ConverterRobustness, HostileBlocksAreRefusedOrSurvived)
{
    // A QCP format chunk naming EVRC, with a rate map of absurd sizes.
    std::vector<BYTE> evrc = coded(WAVE_FORMAT_QCELP, 1, 8000, 160);
    evrc.resize(18 + 132, 0);
    evrc[16] = 132;
    const BYTE evrcGuid[16] = {0x8D, 0xD4, 0x89, 0xE6, 0x76, 0x90, 0xB5, 0x46,
                               0x91, 0xEF, 0x73, 0x6A, 0x51, 0x00, 0xCE, 0xB4};
    std::memcpy(evrc.data() + 18 + 2, evrcGuid, 16);
    putU32(evrc, 18 + 110, 8);
    for (int i = 0; i < 8; ++i) {
        evrc[18 + 114 + 2 * i] = static_cast<BYTE>(250 - i);
        evrc[18 + 115 + 2 * i] = static_cast<BYTE>(i);
    }
    std::vector<BYTE> manyCoefficients = coded(WAVE_FORMAT_ADPCM, 2, 22050, 1024, 4);
    manyCoefficients.resize(18 + 32, 0xFF);
    manyCoefficients[16] = 32;
    const std::vector<std::vector<BYTE>> blocks = {
        coded(WAVE_FORMAT_ADPCM, 2, 22050, 0, 4),       // no block size
        manyCoefficients,                                // absurd coefficient table
        coded(WAVE_FORMAT_IMA_ADPCM, 0, 22050, 512, 4),  // no channels
        coded(WAVE_FORMAT_IMA_ADPCM, 2, 0, 512, 4),      // no rate
        coded(WAVE_FORMAT_GSM610, 9, 8000, 65, 0),
        coded(WAVE_FORMAT_MPEGLAYER3, 0, 0),
        coded(WAVE_FORMAT_AIFC_IMA4, 60000, 44100),
        coded(WAVE_FORMAT_PCM, 60000, 8000, 0, 32),
        coded(WAVE_FORMAT_QCELP, 1, 8000),
        evrc,
        coded(0x42, 1, 8000),
        coded(0x83, 1, 8000),
    };
    std::mt19937 random(3);
    std::vector<BYTE> noise(20000);
    for (BYTE& b : noise) b = static_cast<BYTE>(random());
    for (const auto& block : blocks) {
        auto converter = newConverter();
        ASSERT_EQ(S_OK, converter->SetOutputFormat(8000, 2, 16, 0));
        ASSERT_EQ(S_OK, converter->Reset(CONVERTER_RESET_DECODE));
        for (int i = 0; i < 3; ++i) {
            ComPtr<IMediaAudioBuffer> out;
            converter->Convert(bufferOf(block, noise).get(), out.put());
        }
    }
}

// Frames without speech still take their place in time: a wideband lost frame (type 14) and a
// NO_DATA frame (15) each decode to one frame, as the stream parser counts them.
TEST(ConverterRobustness, AmrFramesWithoutSpeechKeepTheirTime)
{
    for (const bool wideband : {false, true}) {
        SCOPED_TRACE(wideband ? "wideband" : "narrowband");
        const int rate = wideband ? 16000 : 8000;
        const Stream s{"Amr", coded(WAVE_FORMAT_AMR, 1, rate), CLSID_MediaAudioFormat, rate, 1};
        std::vector<BYTE> stream = encoded(s).payload;
        const std::size_t speech = decodeStream(s.block, stream, rate, 1).size();
        const BYTE silent[] = {wideband ? BYTE(14 << 3 | 4) : BYTE(15 << 3 | 4), BYTE(15 << 3 | 4)};
        stream.insert(stream.end(), std::begin(silent), std::end(silent));
        EXPECT_EQ(decodeStream(s.block, stream, rate, 1).size(), speech + 2u * rate / 50);
    }
}

TEST(ConverterRobustness, MusepackHeaderFollowedByGarbageEnds)
{
    std::mt19937 random(5);
    for (DWORD frames : {0u, 40u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(frames);
        std::vector<BYTE> stream = {'M', 'P', '+', 0x17};
        stream.resize(24 + 30000);
        putU32(stream, 4, frames);
        for (std::size_t i = 8; i < stream.size(); ++i) stream[i] = static_cast<BYTE>(random());
        const auto pcm = decodeStream(waveBlock(WAVE_FORMAT_MUSEPACK, 2, 44100, 16000, 4096, 16), stream, 44100, 2, 16384);
        EXPECT_EQ(0u, pcm.size() % 2);
    }
}

// SV8: a stream header whose audio packets hold noise, packets with lengths past the data or
// keys that are none, and noise alone behind the magic all end without a hang or a crash.
TEST(ConverterRobustness, MusepackSv8PacketsOfNoiseEnd)
{
    const std::vector<BYTE> header = {'M', 'P', 'C', 'K', 'S', 'H', 14, 0, 0, 0, 0, 8, 0x86, 0x98, 0x36, 0, 0x1B, 0x1B};
    std::mt19937 random(8);
    auto noise = [&random](std::size_t n) {
        std::vector<BYTE> bytes(n);
        for (auto& b : bytes) b = static_cast<BYTE>(random());
        return bytes;
    };
    std::vector<std::vector<BYTE>> streams;
    for (int i = 0; i < 4; ++i) {
        std::vector<BYTE> s = header;
        for (int p = 0; p < 20; ++p) {
            const std::vector<BYTE> body = noise(200 + random() % 2000);
            s.insert(s.end(), {'A', 'P', static_cast<BYTE>(0x80 | (body.size() + 4) >> 7), static_cast<BYTE>((body.size() + 4) & 0x7F)});
            s.insert(s.end(), body.begin(), body.end());
        }
        streams.push_back(s);
    }
    std::vector<BYTE> tooLong = header;
    tooLong.insert(tooLong.end(), {'A', 'P', 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3});
    streams.push_back(tooLong);
    std::vector<BYTE> notAKey = header;
    notAKey.insert(notAKey.end(), {'a', 'p', 10, 0, 0, 0, 0, 0, 0, 0});
    streams.push_back(notAKey);
    std::vector<BYTE> justNoise = {'M', 'P', 'C', 'K'};
    const auto tail = noise(30000);
    justNoise.insert(justNoise.end(), tail.begin(), tail.end());
    streams.push_back(justNoise);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(i);
        const auto pcm = decodeStream(waveBlock(WAVE_FORMAT_MUSEPACK, 2, 44100, 16000, 4096, 16), streams[i], 44100, 2, 16384);
        EXPECT_EQ(0u, pcm.size() % 4);
        EXPECT_LE(pcm.size(), 101430u * 4);
    }
}

}  // namespace

namespace {

// A Musepack SV7 stereo stream of silent frames: a 20-bit length, then both channels' first
// band at resolution 0, in little-endian 32-bit words read from the most significant bit.
std::vector<BYTE> silentMusepack(DWORD frames, unsigned lastFrameLength)
{
    std::vector<BYTE> stream = {'M', 'P', '+', 0x17};
    stream.resize(24);
    putU32(stream, 4, frames);
    putU32(stream, 20, 1u << 31 | lastFrameLength << 20);  // gapless, and the last frame's samples
    std::vector<DWORD> words(1, 0);
    unsigned bit = 8;  // the first frame begins 8 bits into the first word
    auto put = [&](unsigned value, unsigned count) {
        for (unsigned i = count; i-- > 0; ++bit) {
            if (bit == 32) words.push_back(0), bit = 0;
            if (value >> i & 1) words.back() |= 1u << (31 - bit);
        }
    };
    for (DWORD f = 0; f < frames; ++f) put(8, 20), put(0, 8);
    for (DWORD w : words) stream.resize(stream.size() + 4), putU32(stream, stream.size() - 4, w);
    return stream;
}

}  // namespace

TEST(ConverterRobustness, AMusepackLastFrameLengthAboveTheFrameSizeIsBoundedByIt)
{
    constexpr DWORD kFrames = 5;
    struct Case {
        unsigned stated;
        std::size_t decoded;
    };
    for (const Case& c : {Case{500, 500}, Case{1152, 1152}, Case{1153, 1152}, Case{2047, 1152}}) {
        SCOPED_TRACE(c.stated);
        const auto pcm = decodeStream(waveBlock(WAVE_FORMAT_MUSEPACK, 2, 44100, 16000, 4096, 16),
                                      silentMusepack(kFrames, c.stated), 44100, 2);
        EXPECT_EQ(pcm.size(), ((kFrames - 1) * 1152 + c.decoded) * 2);
        EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0), static_cast<std::ptrdiff_t>(pcm.size()))
            << "a silent stream decodes to silence, not to the bytes behind the decoder's frame";
    }
}
