#include <gtest/gtest.h>

#include "mediacore/ConverterTesting.h"

using orvi::com::ComPtr;
using namespace orvi::test;

namespace {

// Writes the low bytes of each value, lowest first. Going through an unsigned type makes the shift
// well defined for negatives and leaves two's complement: -0x8000 in two bytes is 00 80, and -1 in
// three is FF FF FF.
std::vector<BYTE> le(std::initializer_list<long long> values, int bytes)
{
    std::vector<BYTE> out;
    for (long long v : values)
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(static_cast<unsigned long long>(v) >> (8 * i)));
    return out;
}

// Copies the floats as they lie in memory, which matches the byte order of WAVE data on a
// little-endian host.
std::vector<BYTE> floats(std::initializer_list<float> values)
{
    std::vector<BYTE> out(values.size() * 4);
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

std::vector<BYTE> doubles(std::initializer_list<double> values)
{
    std::vector<BYTE> out(values.size() * 8);
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

std::vector<BYTE> floatExtensible(WORD channels, DWORD rate)
{
    // Mono gets the front centre speaker bit, anything else front left and right, so the mask fits
    // one or two channels.
    std::vector<BYTE> b = extensibleBlock(channels, rate, 32, 32, channels == 1 ? 0x4 : 0x3);
    // The sub-format GUID begins at byte 24, after the 18-byte base block, 2 bytes of valid bits
    // and the 4-byte channel mask. Its first byte holds the low part of the format tag.
    b[24] = 0x03;  // IEEE float sub-format
    return b;
}

// Gives a converter ready to decode. No source format is set here, so one converter can take
// whatever block the test puts in front of its data.
ComPtr<IMediaAudioConverter> decoder(LONG rate, LONG channels, LONG bits)
{
    auto converter = newConverter();
    EXPECT_EQ(S_OK, converter->SetOutputFormat(rate, channels, bits, 0));
    EXPECT_EQ(S_OK, converter->Reset(CONVERTER_RESET_DECODE));
    return converter;
}

// The block describes the payload, and bits is the width asked of the output.
struct DecodeCase {
    const char* name;
    std::vector<BYTE> block;
    std::vector<BYTE> payload;
    LONG bits;
    std::vector<BYTE> expected;
};

TEST(ConverterPcm, DecodesEverySampleCodingToTheAskedWidth)
{
    const std::vector<DecodeCase> cases = {
        {"s16 to u8 drops low bits", pcmBlock(1, 8000, 16), le({0, 0x7FFF, -0x8000, 0x100, -1}, 2), 8,
         {0x80, 0xFF, 0x00, 0x81, 0x7F}},
        {"s16 to s24 widens exactly", pcmBlock(1, 8000, 16), le({0x7FFF, -0x8000, -1}, 2), 24,
         le({0x7FFF00, -0x800000, -0x100}, 3)},
        {"s16 to s32, eight at a time and the rest", pcmBlock(1, 8000, 16),
         le({0x1234, -2, 0x7FFF, -0x8000, 1, -1, 0, 0x0102, -0x0102, 0x4000, -3}, 2), 32,
         le({0x12340000, -0x20000, 0x7FFF0000, -0x80000000LL, 0x10000, -0x10000, 0, 0x01020000, -0x01020000, 0x40000000,
             -0x30000},
            4)},
        {"u8 to s16", pcmBlock(1, 8000, 8), {0x80, 0xFF, 0x00}, 16, le({0, 0x7F00, -0x8000}, 2)},
        {"s24 to s16", pcmBlock(1, 8000, 24), le({0x123456, -1}, 3), 16, le({0x1234, -1}, 2)},
        {"s24 to s32", pcmBlock(1, 8000, 24), le({0x123456, -1}, 3), 32, le({0x12345600, -0x100}, 4)},
        {"s32 to s24", pcmBlock(1, 8000, 32), le({0x12345678, -0x80000000LL}, 4), 24, le({0x123456, -0x800000}, 3)},
        {"s24 stays s24", pcmBlock(2, 8000, 24), le({0x010203, -0x010203}, 3), 24, le({0x010203, -0x010203}, 3)},
        {"float rounds and clips", pcmBlock(1, 8000, 32, WAVE_FORMAT_IEEE_FLOAT),
         floats({0.5f, -1.0f, 1.0f, 2.0f, -3.0f, NAN, 1.0f / 65536}), 16,
         le({16384, -32768, 32767, 32767, -32768, 0, 0}, 2)},
        {"float to s32 keeps full range", pcmBlock(1, 8000, 32, WAVE_FORMAT_IEEE_FLOAT), floats({0.5f, 1.0f, -1.0f}),
         32, le({0x40000000, 0x7FFFFFFF, -0x80000000LL}, 4)},
        {"double float", pcmBlock(1, 8000, 64, WAVE_FORMAT_IEEE_FLOAT), doubles({0.25, -0.5}), 16,
         le({8192, -16384}, 2)},
        {"extensible float to s24", floatExtensible(1, 8000), floats({0.25f}), 24, le({0x200000}, 3)},
        {"extensible 24-bit in 32-bit containers", extensibleBlock(1, 8000, 32, 24, 0x4), le({0x12345600}, 4), 16,
         le({0x1234}, 2)},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WORD channels = blockU16(c.block, 2);
        auto converter = decoder(8000, channels, c.bits);
        BufferParts got = pump(converter.get(), c.block, c.payload, c.payload.size());
        EXPECT_EQ(c.expected, got.payload);
    }
}

TEST(ConverterPcm, OutputBeginsWithThePcmBlockOfWhatFollows)
{
    auto converter = decoder(48000, 6, 24);
    std::vector<BYTE> payload(6 * 2 * 100, 0x11);
    BufferParts got = pump(converter.get(), extensibleBlock(6, 48000, 16, 16, 0x3F), payload, payload.size());
    // Even for extensible input with a channel mask, the decoded output is headed by the plain
    // 18-byte block. The 100 frames grow from 12 to 18 bytes each, so 1200 bytes become 1800.
    ASSERT_EQ(18u, got.block.size());
    EXPECT_EQ(pcmBlock(6, 48000, 24), got.block);
    EXPECT_EQ(6u * 3 * 100, got.payload.size());
}

TEST(ConverterPcm, FramesCutAcrossBuffersComeOutWhole)
{
    const std::vector<BYTE> block = pcmBlock(2, 44100, 24);
    std::vector<BYTE> payload(6 * 1000);
    // The pattern repeats every 256 bytes, which is no multiple of the 6-byte frame, so a lost or
    // shifted byte shows in the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i * 7 + 3);
    // A piece of 7 bytes ends one byte into the second frame, and 4096 bytes are 682 frames with 4
    // bytes over; the converter has to hold such a rest until the next piece. 6001 exceeds the
    // 6000 bytes, so that run is a single piece.
    for (std::size_t chunk : {7u, 4096u, 6001u}) {
        SCOPED_TRACE(chunk);
        auto converter = decoder(44100, 2, 24);
        BufferParts got = pump(converter.get(), block, payload, chunk);
        EXPECT_EQ(payload, got.payload);
        EXPECT_EQ(1000, clockFrames(converter.get()));
    }
}

// PCM passes through without a copy of its own in the converter or the read loop: what a
// host keeps must not change while it refills its input or reads on.
TEST(ConverterPcm, BuffersAHostKeepsStayAsTheyWere)
{
    const std::vector<BYTE> block = pcmBlock(2, 44100, 16);
    const std::vector<BYTE> pcm = bytesOf16(sweep16(44100, 2, 50000));
    {
        auto converter = decoder(44100, 2, 16);
        // One input buffer is refilled for every call. An output that still pointed into its
        // memory would change at the next SetData.
        auto input = bufferOf(block, {});
        std::vector<ComPtr<IMediaAudioBuffer>> kept;
        // The 200000 bytes make twelve pieces of 16384 and a last one of 3392.
        for (std::size_t at = 0; at < pcm.size(); at += 16384) {
            const std::size_t n = std::min<std::size_t>(16384, pcm.size() - at);
            ASSERT_EQ(S_OK, input->SetData(block.data(), static_cast<LONG>(block.size()), pcm.data() + at, static_cast<LONG>(n)));
            ComPtr<IMediaAudioBuffer> out;
            ASSERT_EQ(S_OK, converter->Convert(input.get(), out.put()));
            kept.push_back(out);
        }
        // Joining waits until all conversions are done, because comparing each output at once
        // would miss a later overwrite.
        std::vector<BYTE> joined;
        for (const auto& out : kept) {
            const BufferParts parts = partsOf(out.get());
            joined.insert(joined.end(), parts.payload.begin(), parts.payload.end());
        }
        EXPECT_TRUE(joined == pcm) << "converter outputs";
    }

    TempDir dir;
    const std::string path = dir.file("a.wav");
    writeThroughFile({FILETYPE_RIFF, "a.wav", block, &CLSID_MediaAudioFormat, 44100, 2}, path, samples16(pcm));
    auto file = newAudioFile();
    ASSERT_EQ(S_OK, file->OpenFile(Bstr(path).get()));
    std::vector<ComPtr<IUnknown>> kept;
    // Whole chunks, short reads that leave a carry, and reads across several chunks.
    for (LONG frames : {4096, 4096, 1000, 4096, 3, 9000, 4096}) {
        ComPtr<IUnknown> out;
        ASSERT_EQ(S_OK, file->ReadAudioSamples(frames, out.put()));
        ASSERT_TRUE(out);
        kept.push_back(out);
    }
    // The reads above took 26387 of the 50000 frames. This loop takes the remaining 23613 and
    // stops when no buffer is handed out, whatever the return code; the last buffer may be short.
    for (;;) {
        ComPtr<IUnknown> out;
        file->ReadAudioSamples(4096, out.put());
        if (!out) break;
        kept.push_back(out);
    }
    // As with the converter, the buffers are looked at only after the whole file has been read.
    std::vector<BYTE> joined;
    for (const auto& out : kept) {
        const BufferParts parts = partsOf(out.as<IMediaAudioBuffer>(IID_IMediaAudioBuffer).get());
        joined.insert(joined.end(), parts.payload.begin(), parts.payload.end());
    }
    EXPECT_TRUE(joined == pcm) << "read buffers";
}

TEST(ConverterPcm, ClockCountsSinceTheLastReset)
{
    auto converter = decoder(8000, 1, 16);
    ComPtr<IMediaAudioClock> clock;
    ASSERT_EQ(S_OK, converter->GetClock(clock.put()));
    // 2000 bytes of 16-bit mono are 1000 frames, which last 125 ms at 8000 Hz.
    pump(converter.get(), pcmBlock(1, 8000, 16), std::vector<BYTE>(2000, 0), 2000);
    double ms = 0;
    LONGLONG frames = 0;
    ASSERT_EQ(S_OK, clock->get_Time(&ms));
    ASSERT_EQ(S_OK, clock->get_SampleCount(&frames));
    EXPECT_DOUBLE_EQ(125.0, ms);  // a clock taken before the conversion sees it
    EXPECT_EQ(1000, frames);

    ASSERT_EQ(S_OK, converter->Reset(CONVERTER_RESET_DECODE));
    // Reset takes both the frame count and the time back to zero.
    EXPECT_EQ(0, clockFrames(converter.get()));
    EXPECT_DOUBLE_EQ(0.0, clockTime(converter.get()));
}

// "SkipFrames" drops decoded frames from the start of the decoding the last Reset began, across
// as many buffers as it takes; they are not counted, and the next Reset forgets what is left.
TEST(ConverterPcm, SkipFramesDropsTheFirstDecodedFramesUntilTheNextReset)
{
    const std::vector<BYTE> block = pcmBlock(2, 44100, 16);
    std::vector<BYTE> payload(4 * 1000);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i * 7 + 3);
    // Passes the count as a VT_I4 value and returns the result code, so the same helper serves the
    // accepted and the refused counts. It has to run after Reset, since Reset clears a pending
    // skip.
    auto skip = [](IMediaAudioConverter* converter, LONG frames) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = frames;
        return converter->SetAdditionalParam(Bstr("SkipFrames").get(), v);
    };
    struct Case {
        LONG frames;
        std::size_t chunk;
    } cases[] = {{0, 4000}, {250, 4000}, {250, 400}, {333, 7}, {1000, 4000}, {5000, 1000}};
    // 250 frames in pieces of 400 bytes end the skip halfway through the third piece. 333 frames
    // in pieces of 7 bytes skip across cut frames, and 5000 exceeds the 1000 available and leaves
    // nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, pieces of " << c.chunk);
        auto converter = decoder(44100, 2, 16);
        ASSERT_EQ(S_OK, skip(converter.get(), c.frames));
        BufferParts got = pump(converter.get(), block, payload, c.chunk);
        // Counted in bytes: a skip of 250 frames drops 1000 bytes and leaves 750 frames on the
        // clock.
        const std::size_t dropped = std::min<std::size_t>(c.frames, 1000) * 4;
        EXPECT_EQ(std::vector<BYTE>(payload.begin() + static_cast<std::ptrdiff_t>(dropped), payload.end()), got.payload);
        EXPECT_EQ(static_cast<LONGLONG>(1000 - dropped / 4), clockFrames(converter.get()));
    }
    // Here a second Reset comes between the skip and the data, so the full payload must come out.
    auto converter = decoder(44100, 2, 16);
    ASSERT_EQ(S_OK, skip(converter.get(), 500));
    ASSERT_EQ(S_OK, converter->Reset(CONVERTER_RESET_DECODE));
    EXPECT_EQ(payload, pump(converter.get(), block, payload, 4000).payload);
    // A negative count is refused, not taken as zero.
    EXPECT_EQ(E_INVALIDARG, skip(converter.get(), -1));
}

// Unlike decoding, encoding heads its output with the target block byte for byte, including the
// extensible form. The values follow the same scaling as in decoding: 16384 becomes 0.5f, and
// -0.5f becomes -0x40000000 in 32 bits.
TEST(ConverterPcm, EncodesToTheTargetLayoutBehindTheTargetBlock)
{
    struct EncodeCase {
        const char* name;
        std::vector<BYTE> target;
        std::vector<BYTE> inBlock;
        std::vector<BYTE> in;
        std::vector<BYTE> expected;
    };
    const std::vector<EncodeCase> cases = {
        {"float to s16", pcmBlock(2, 44100, 16), pcmBlock(2, 44100, 32, WAVE_FORMAT_IEEE_FLOAT),
         floats({0.5f, -0.5f}), le({16384, -16384}, 2)},
        {"s16 to float", pcmBlock(1, 44100, 32, WAVE_FORMAT_IEEE_FLOAT), pcmBlock(1, 44100, 16), le({16384}, 2),
         floats({0.5f})},
        {"s16 to u8", pcmBlock(1, 8000, 8), pcmBlock(1, 8000, 16), le({0x7FFF, -0x8000}, 2), {0xFF, 0x00}},
        {"s16 to extensible s24", extensibleBlock(1, 8000, 24, 24, 0x4), pcmBlock(1, 8000, 16), le({0x1234}, 2),
         le({0x123400}, 3)},
        {"extensible float to s32", pcmBlock(1, 8000, 32), floatExtensible(1, 8000), floats({-0.5f}),
         le({-0x40000000}, 4)},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto converter = newConverter();
        auto target = formatOf(c.target);
        ASSERT_EQ(S_OK, converter->SetInputFormat(target.get()));
        ASSERT_EQ(S_OK, converter->Reset(CONVERTER_RESET_ENCODE));
        BufferParts got = pump(converter.get(), c.inBlock, c.in, c.in.size(), true);
        EXPECT_EQ(c.target, got.block);
        EXPECT_EQ(c.expected, got.payload);
    }
}

TEST(ConverterPcm, EncodingCountsConsumedFramesAndHasNothingToDrain)
{
    auto converter = newConverter();
    auto target = formatOf(pcmBlock(2, 44100, 16));
    ASSERT_EQ(S_OK, converter->SetInputFormat(target.get()));
    ASSERT_EQ(S_OK, converter->Reset(CONVERTER_RESET_ENCODE));
    // Pieces of 1000 bytes are 250 frames each; the 4410 frames last 100 ms at 44100 Hz.
    BufferParts got = pump(converter.get(), pcmBlock(2, 44100, 16), bytesOf16(sine16(44100, 2, 4410)), 1000);
    EXPECT_EQ(4410u * 4, got.payload.size());
    EXPECT_EQ(4410, clockFrames(converter.get()));
    EXPECT_DOUBLE_EQ(100.0, clockTime(converter.get()));
    // PCM keeps nothing back, so Drain succeeds and still leaves the pointer empty. Callers have
    // to test the buffer as well as the result code.
    ComPtr<IMediaAudioBuffer> tail;
    EXPECT_EQ(S_OK, converter->Drain(tail.put()));
    EXPECT_FALSE(tail);
}

TEST(ConverterPcm, EncodingResamplesAndRemixesToTheTarget)
{
    auto converter = newConverter();
    auto target = formatOf(pcmBlock(2, 44100, 16));
    ASSERT_EQ(S_OK, converter->SetInputFormat(target.get()));
    ASSERT_EQ(S_OK, converter->Reset(CONVERTER_RESET_ENCODE));
    BufferParts got = pump(converter.get(), pcmBlock(1, 48000, 16), bytesOf16(sine16(48000, 1, 48000)), 4800, true);
    EXPECT_EQ(pcmBlock(2, 44100, 16), got.block);
    const long frames = static_cast<long>(got.payload.size() / 4);
    EXPECT_NEAR(44100, frames, 64);
    EXPECT_EQ(44100, clockFrames(converter.get()));
    // Both channels carry the mono signal.
    std::vector<int16_t> s = samples16(got.payload);
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) ASSERT_EQ(s[i], s[i + 1]);
}

TEST(ConverterPcm, ResetForEncodingRefusesWhatItCannotEncode)
{
    auto converter = newConverter();
    EXPECT_NE(S_OK, converter->Reset(CONVERTER_RESET_ENCODE));  // no target at all
    for (WORD tag : {WAVE_FORMAT_MUSEPACK, WAVE_FORMAT_QCELP, WORD{0x1234}}) {
        SCOPED_TRACE(tag);
        auto target = formatOf(waveBlock(tag, 2, 44100, 16000, 1, 16));
        // Setting a target that cannot be encoded still succeeds; the refusal comes from Reset.
        ASSERT_EQ(S_OK, converter->SetInputFormat(target.get()));
        EXPECT_TRUE(FAILED(converter->Reset(CONVERTER_RESET_ENCODE)));
        ComPtr<IMediaAudioBuffer> out;
        // After a failed Reset the converter must not fall back on an earlier setup, so Convert
        // fails too and leaves the output empty.
        EXPECT_TRUE(FAILED(converter->Convert(bufferOf(pcmBlock(2, 44100, 16), {0, 0, 0, 0}).get(), out.put())));
        EXPECT_FALSE(out);
    }
    // The last target stays readable even though Reset refused it.
    ComPtr<IMediaAudioFormat> back;
    EXPECT_EQ(S_OK, converter->GetInputFormat(back.put()));
    EXPECT_TRUE(back);
}

TEST(ConverterPcm, MalformedInputFailsWithoutOutput)
{
    auto converter = decoder(8000, 1, 16);
    // Four bytes hold just the tag and the channel count, less than the fixed part of a format
    // block.
    std::vector<BYTE> shortBlock = {1, 0, 1, 0};
    std::vector<BYTE> overlong = pcmBlock(1, 8000, 16);
    // Byte 16 is the size of the extra data. The block ends at 18 bytes, so a claim of 100 more
    // points past the buffer's data.
    overlong[16] = 100;  // extra bytes that are not there
    std::vector<BYTE> zeroChannels = pcmBlock(1, 8000, 16);
    // Clears the low byte of the channel count, turning 1 into 0.
    zeroChannels[2] = 0;
    std::vector<BYTE> unknownTag = waveBlock(0x7777, 1, 8000, 1000, 1, 8);

    // These buffers are filled by hand with nothing but the damaged block, so its bytes reach the
    // converter exactly as written.
    for (const auto& raw : {shortBlock, overlong}) {
        auto buffer = createMediaObject<IMediaAudioBuffer>(CLSID_MediaAudioBuffer, IID_IMediaAudioBuffer);
        ASSERT_EQ(S_OK, buffer->Allocate(static_cast<LONG>(raw.size())));
        BYTE* p = nullptr;
        buffer->get_Buffer(&p);
        std::memcpy(p, raw.data(), raw.size());
        buffer->put_DataSize(static_cast<LONG>(raw.size()));
        ComPtr<IMediaAudioBuffer> out;
        EXPECT_TRUE(FAILED(converter->Convert(buffer.get(), out.put())));
        EXPECT_FALSE(out);
    }
    // These blocks have a sound length, and their content is what must be refused.
    for (const auto& block : {zeroChannels, unknownTag}) {
        ComPtr<IMediaAudioBuffer> out;
        EXPECT_TRUE(FAILED(converter->Convert(bufferOf(block, {1, 2, 3, 4}).get(), out.put())));
        EXPECT_FALSE(out);
    }
    ComPtr<IMediaAudioBuffer> out;
    EXPECT_EQ(E_POINTER, converter->Convert(nullptr, out.put()));

    // Encoding takes linear PCM only.
    auto target = formatOf(pcmBlock(1, 8000, 16));
    ASSERT_EQ(S_OK, converter->SetInputFormat(target.get()));
    ASSERT_EQ(S_OK, converter->Reset(CONVERTER_RESET_ENCODE));
    EXPECT_TRUE(FAILED(converter->Convert(bufferOf(waveBlock(WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8), {1}).get(),
                                          out.put())));
    EXPECT_FALSE(out);
}

TEST(ConverterPcm, NamedParametersKeepTheirValueAndUnknownNamesAreIgnored)
{
    auto converter = newConverter();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 96000;
    // A value comes back with the type and number it was stored with.
    EXPECT_EQ(S_OK, converter->SetAdditionalParam(Bstr(u"Bitrate").get(), v));
    VARIANT back;
    EXPECT_EQ(S_OK, converter->GetAdditionalParam(Bstr(u"Bitrate").get(), &back));
    EXPECT_EQ(VT_I4, back.vt);
    EXPECT_EQ(96000, back.lVal);

    EXPECT_TRUE(SUCCEEDED(converter->SetAdditionalParam(Bstr(u"NoSuchThing").get(), v)));
    EXPECT_TRUE(SUCCEEDED(converter->SetAdditionalParam(nullptr, v)));

    Bstr text(u"loud");
    VARIANT s;
    VariantInit(&s);
    s.vt = VT_BSTR;
    s.bstrVal = text.get();
    // A known numeric parameter rejects a string, whereas the unknown and null names above are
    // accepted and ignored.
    EXPECT_EQ(E_INVALIDARG, converter->SetAdditionalParam(Bstr(u"Quality").get(), s));

    // A VBR header request without an encoding behind it does nothing.
    EXPECT_TRUE(SUCCEEDED(converter->SetAdditionalParam(Bstr(u"WriteMpeg3VbrHeader").get(), s)));

    // VariantInit leaves the type VT_EMPTY, and storing that clears the parameter. Reading it
    // afterwards gives S_FALSE, a success code, so a caller using SUCCEEDED alone would not notice
    // that no value is set.
    VARIANT empty;
    VariantInit(&empty);
    EXPECT_EQ(S_OK, converter->SetAdditionalParam(Bstr(u"Bitrate").get(), empty));
    EXPECT_EQ(S_FALSE, converter->GetAdditionalParam(Bstr(u"Bitrate").get(), &back));
}

}  // namespace
