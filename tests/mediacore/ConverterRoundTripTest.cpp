// PCM through each encoder and back through the matching decoder, all through the
// converter's interface.
#include <gtest/gtest.h>

#include "mediacore/ConverterTesting.h"

using orvi::com::ComPtr;
using namespace orvi::test;

namespace {

// Sends a synthetic sweep through a converter set up for encoding, then hands the coded bytes to a
// decoder and judges what returns by length, delay and signal-to-noise ratio. Encoding keeps one
// order: parameters, target format, Reset for encoding, then pumping PCM with a final drain.
// Decoding uses the block that came out with the coded bytes, not the one that was requested.
// Further tests compare coded sizes under different parameters, repack DTS into its other sync
// forms, and check the VBR header frame of MP3 streams.
struct Codec {
    const char* name;
    std::vector<BYTE> target;  // the target format's block
    REFCLSID formatClass;
    int rate;
    int channels;
    double minSnrDb;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Codec;
// without it a failure would dump the struct's raw bytes.
void PrintTo(const Codec& c, std::ostream* os) { *os << c.name; }

// Encodes `pcm` (16-bit interleaved) and drains; returns the output block and the coded bytes.
BufferParts encode(const Codec& codec, const std::vector<int16_t>& pcm, VARIANT* bitrate = nullptr)
{
    auto converter = newConverter();
    if (bitrate) converter->SetAdditionalParam(Bstr(u"Bitrate").get(), *bitrate);
    auto target = formatOf(codec.target, codec.formatClass);
    // EXPECT rather than ASSERT, as a fatal assertion needs a function returning void.
    EXPECT_EQ(S_OK, converter->SetInputFormat(target.get()));
    EXPECT_EQ(S_OK, converter->Reset(CONVERTER_RESET_ENCODE)) << lastError(converter.get());
    BufferParts coded = pump(converter.get(), pcmBlock(static_cast<WORD>(codec.channels), codec.rate, 16),
                             bytesOf16(pcm), 4096 * 2 * codec.channels, true);
    // After the drain the clock must equal the PCM frames put in, without the encoder's padding:
    // 12123 for the 8000 Hz codecs of the round trip, though that is no whole number of codec
    // frames.
    EXPECT_EQ(static_cast<LONGLONG>(pcm.size() / codec.channels), clockFrames(converter.get()));
    return coded;
}

// The delay (in frames) at which `decoded` matches `original` best, over the first channel.
std::size_t bestDelay(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded, int channels)
{
    // A signal shorter than 4096 frames is matched over its whole length.
    const std::size_t window = std::min<std::size_t>(4096, original.size() / channels);
    std::size_t best = 0;
    // Starts below any reachable score, so a negative correlation at delay 0 is still accepted as
    // the first candidate.
    double bestScore = -1e300;
    // The whole window must fit behind the delay, which keeps the index below inside `decoded`.
    // Output shorter than the window leaves the loop unentered and the delay 0.
    for (std::size_t d = 0; d < 6000 && (d + window) * channels <= decoded.size(); ++d) {
        double score = 0;
        for (std::size_t i = 0; i < window; ++i)
            score += static_cast<double>(original[i * channels]) * decoded[(i + d) * channels];
        // Strictly greater, so equal scores keep the smallest delay.
        if (score > bestScore) {
            bestScore = score;
            best = d;
        }
    }
    return best;
}

// Compares the energy of the original with the energy of the difference, over all channels, after
// shifting `decoded` by `delay` frames. A difference holding 1% of the signal's energy gives 20
// dB.
double snrDb(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded, std::size_t delay,
             int channels)
{
    double signal = 0, noise = 0;
    const std::size_t frames = original.size() / channels;
    // The first and last frames carry codec start-up and padding; compare the middle.
    for (std::size_t i = frames / 10; i < frames * 9 / 10; ++i)
        for (int c = 0; c < channels; ++c) {
            const double a = original[i * channels + c];
            const std::size_t at = (i + delay) * channels + c;
            // Samples missing at the end count as silence, so a short result lowers the ratio
            // instead of reading past the vector.
            const double b = at < decoded.size() ? decoded[at] : 0.0;
            signal += a * a;
            noise += (a - b) * (a - b);
        }
    // An exact match has no noise to divide by and gets a fixed value above every codec's limit.
    return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

class ConverterRoundTrip : public testing::TestWithParam<Codec> {};

TEST_P(ConverterRoundTrip, DecodesWhatItEncodedWithoutLosingTheTail)
{
    const Codec& codec = GetParam();
    // At 8000 Hz this is 12000 + 123 frames: 75 full GSM frames of 160 and a partial one, which
    // reaches the output only if the drain pads and codes it.
    const std::size_t frames = static_cast<std::size_t>(codec.rate) * 3 / 2 + 123;  // not a whole codec frame
    // The last argument is 2000 at 8000 Hz and 3000 from 12000 Hz up, never above half the Nyquist
    // frequency, so the low-rate codecs can carry it.
    const std::vector<int16_t> pcm = sweep16(codec.rate, codec.channels, frames, 200.0, std::min(3000.0, codec.rate / 4.0));
    BufferParts coded = encode(codec, pcm);
    // 18 bytes is a full WAVEFORMATEX; a shorter block must stop the test before its tag is read.
    ASSERT_GE(coded.block.size(), 18u);
    EXPECT_EQ(blockU16(codec.target, 0), blockU16(coded.block, 0));
    ASSERT_FALSE(coded.payload.empty());

    const std::vector<int16_t> decoded = decodeStream(coded.block, coded.payload, codec.rate, codec.channels);
    // The codec's delay pushes the signal's end back by as many frames, so the output must be
    // longer than the input: 12123 frames at a delay of 40 need about 12163.
    const std::size_t delay = bestDelay(pcm, decoded, codec.channels);
    // A lossy codec's delay is found to within a few frames.
    EXPECT_GE(decoded.size() / codec.channels + 8, frames + delay) << "the end of the signal was lost";
    EXPECT_GT(snrDb(pcm, decoded, delay, codec.channels), codec.minSnrDb) << "delay " << delay;
}

// Rate and channels stand both in the block and in the fields, and must agree, because encode()
// builds its PCM from the fields. The last number is the lowest accepted ratio in dB. It is small
// for GSM and AMR, which model speech and follow the waveform of a sweep only loosely.
const Codec kCodecs[] = {
    {"ALaw", codedBlock(WAVE_FORMAT_ALAW, 2, 44100, 8), CLSID_MediaAudioFormat, 44100, 2, 30},
    {"MuLaw", codedBlock(WAVE_FORMAT_MULAW, 1, 8000, 8), CLSID_MediaAudioFormat, 8000, 1, 30},
    {"ImaAdpcm", codedBlock(WAVE_FORMAT_IMA_ADPCM, 2, 22050, 4), CLSID_MediaAudioFormat, 22050, 2, 20},
    {"MsAdpcm", codedBlock(WAVE_FORMAT_ADPCM, 1, 11025, 4), CLSID_MediaAudioFormat, 11025, 1, 20},
    {"Gsm610", codedBlock(WAVE_FORMAT_GSM610, 1, 8000, 0), CLSID_MediaAudioFormat, 8000, 1, 5},
    {"AifcIma4", codedBlock(WAVE_FORMAT_AIFC_IMA4, 2, 44100), CLSID_MediaAudioFormat, 44100, 2, 20},
    {"Mpeg2", codedBlock(WAVE_FORMAT_MPEG, 2, 48000, 0), CLSID_MediaAudioFormat, 48000, 2, 15},
    {"Mpeg3", codedBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), CLSID_MediaMpeg3Format, 44100, 2, 20},
    {"Aac", codedBlock(WAVE_FORMAT_AAC, 2, 44100), CLSID_MediaAacFormat, 44100, 2, 20},
    {"Vorbis", codedBlock(WAVE_FORMAT_OGG_VORBIS, 2, 44100), CLSID_MediaOggVorbisFormat, 44100, 2, 20},
    {"Ac3", codedBlock(WAVE_FORMAT_AC3, 2, 48000), CLSID_MediaAudioFormat, 48000, 2, 20},
    {"Dts", codedBlock(WAVE_FORMAT_DTS, 2, 48000), CLSID_MediaAudioFormat, 48000, 2, 20},
    {"AmrNarrow", codedBlock(WAVE_FORMAT_AMR, 1, 8000), CLSID_MediaAudioFormat, 8000, 1, 3},
    {"AmrWide", codedBlock(WAVE_FORMAT_AMR, 1, 16000), CLSID_MediaAudioFormat, 16000, 1, 3},
};

// The names become part of the test names, so each must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Codecs, ConverterRoundTrip, testing::ValuesIn(kCodecs),
                         [](const testing::TestParamInfo<Codec>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Coded bytes for three seconds of a stereo sweep with one named parameter set.
std::size_t codedSize(WORD tag, REFCLSID cls, const char16_t* name, VARIANT value)
{
    auto converter = newConverter();
    // Set before Reset, so that the encoding starts with the parameter in place.
    EXPECT_EQ(S_OK, converter->SetAdditionalParam(Bstr(name).get(), value));
    auto target = formatOf(codedBlock(tag, 2, 44100), cls);
    EXPECT_EQ(S_OK, converter->SetInputFormat(target.get()));
    EXPECT_EQ(S_OK, converter->Reset(CONVERTER_RESET_ENCODE)) << lastError(converter.get());
    return pump(converter.get(), pcmBlock(2, 44100, 16), bytesOf16(sweep16(44100, 2, 44100 * 3)), 16384, true)
        .payload.size();
}

// A VT_I4 variant owns no memory, so callers can copy it and drop it without VariantClear.
VARIANT integer(LONG v)
{
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_I4;
    out.lVal = v;
    return out;
}

VARIANT real(double v)
{
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_R8;
    out.dblVal = v;
    return out;
}

TEST(ConverterParameters, ShapeTheEncoding)
{
    const std::size_t mp3Low = codedSize(WAVE_FORMAT_MPEGLAYER3, CLSID_MediaMpeg3Format, u"Bitrate", integer(64000));
    const std::size_t mp3High = codedSize(WAVE_FORMAT_MPEGLAYER3, CLSID_MediaMpeg3Format, u"Bitrate", integer(192000));
    // Three seconds at 64000 bit/s are 24000 bytes and at 192000 bit/s 72000, a ratio of 3; the
    // tolerance leaves room for padding and extra frames.
    EXPECT_NEAR(3.0, static_cast<double>(mp3High) / mp3Low, 0.3);

    const std::size_t vorbisLow = codedSize(WAVE_FORMAT_OGG_VORBIS, CLSID_MediaOggVorbisFormat, u"Quality", real(0.0));
    const std::size_t vorbisHigh = codedSize(WAVE_FORMAT_OGG_VORBIS, CLSID_MediaOggVorbisFormat, u"Quality", real(0.9));
    EXPECT_GT(vorbisHigh, vorbisLow * 3 / 2);

    const std::size_t flacFast = codedSize(WAVE_FORMAT_FLAC, CLSID_MediaAudioFormat, u"CompressionLevel", integer(0));
    const std::size_t flacBest = codedSize(WAVE_FORMAT_FLAC, CLSID_MediaAudioFormat, u"CompressionLevel", integer(8));
    // FLAC is lossless at every level, so the level can show only in the size.
    EXPECT_LT(flacBest, flacFast);
}

}  // namespace

namespace {

// DTS as the other three sync forms carry it: 16-bit little-endian words, and 14 bits in
// each 16-bit word (sign-extended), big- or little-endian.
std::vector<BYTE> dtsSwapped(const std::vector<BYTE>& be)
{
    // Clearing the lowest bit drops an odd last byte: 7 bytes in, 6 out.
    std::vector<BYTE> out(be.size() & ~std::size_t{1});
    for (std::size_t i = 0; i + 1 < be.size(); i += 2) {
        out[i] = be[i + 1];
        out[i + 1] = be[i];
    }
    return out;
}

// Each frame (from one sync word to the next) is repacked on its own, its last word padded.
std::vector<BYTE> dts14(const std::vector<BYTE>& be, bool littleEndian)
{
    const BYTE sync[4] = {0x7F, 0xFE, 0x80, 0x01};
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 4 <= be.size(); ++i)
        if (std::memcmp(&be[i], sync, 4) == 0) starts.push_back(i);
    // The end of the data closes the last frame. Without any sync word it is the only entry, and
    // the result is empty.
    starts.push_back(be.size());
    std::vector<BYTE> out;
    for (std::size_t f = 0; f + 1 < starts.size(); ++f) {
        // Starting each frame with an empty accumulator puts its sync word at the start of a
        // 16-bit word.
        uint32_t acc = 0;
        int bits = 0;
        auto emit = [&](uint16_t word) {
            // Copies bit 13 into the two unused top bits. The sync 7F FE 80 01 splits into 0x1FFF,
            // which stays, and 0x2800, which becomes 0xE800.
            if (word & 0x2000) word |= 0xC000;
            out.push_back(static_cast<BYTE>(littleEndian ? word : word >> 8));
            out.push_back(static_cast<BYTE>(littleEndian ? word >> 8 : word));
        };
        for (std::size_t i = starts[f]; i < starts[f + 1]; ++i) {
            acc = acc << 8 | be[i];
            bits += 8;
            // At most 13 bits wait before a byte is added, so 21 is the maximum: one word per byte
            // is enough, and the bits shifted out of `acc` have already been emitted.
            if (bits >= 14) {
                emit(static_cast<uint16_t>((acc >> (bits - 14)) & 0x3FFF));
                bits -= 14;
            }
        }
        // Leftover bits move to the top of the 14, with zeros below. A frame of 8 bytes gives four
        // words and 8 bits over, shifted left by 6.
        if (bits > 0) emit(static_cast<uint16_t>((acc << (14 - bits)) & 0x3FFF));
    }
    return out;
}

TEST(ConverterDts, EverySyncFormDecodesAlike)
{
    const Codec dts{"Dts", codedBlock(WAVE_FORMAT_DTS, 2, 48000), CLSID_MediaAudioFormat, 48000, 2, 0};
    BufferParts coded = encode(dts, sweep16(48000, 2, 48000));
    const auto reference = decodeStream(coded.block, coded.payload, 48000, 2);
    // Without this, decoders that all returned nothing would compare equal below.
    ASSERT_GT(reference.size(), 48000u * 2 * 9 / 10);
    // The same block goes with every form, so the decoder can tell them apart only by the bytes.
    EXPECT_EQ(reference, decodeStream(coded.block, dtsSwapped(coded.payload), 48000, 2)) << "16-bit little-endian";
    const auto be14 = decodeStream(coded.block, dts14(coded.payload, false), 48000, 2);
    const auto le14 = decodeStream(coded.block, dts14(coded.payload, true), 48000, 2);
    EXPECT_EQ(reference, be14) << "14-bit big-endian";
    EXPECT_EQ(reference, le14) << "14-bit little-endian";
}

}  // namespace

namespace {

// The MPEG handler's data may start inside the VBR header frame, right after the header.
TEST(ConverterMpeg, ReadingFromInsideTheHeaderFrameKeepsEveryAudioFrame)
{
    const Codec mp3{"Mpeg3", codedBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), CLSID_MediaMpeg3Format, 44100, 2, 0};
    auto converter = newConverter();
    auto target = formatOf(mp3.target, mp3.formatClass);
    ASSERT_EQ(S_OK, converter->SetInputFormat(target.get()));
    ASSERT_EQ(S_OK, converter->Reset(CONVERTER_RESET_ENCODE));
    BufferParts coded = pump(converter.get(), pcmBlock(2, 44100, 16), bytesOf16(sweep16(44100, 2, 44100 * 2)), 8192, true);
    TempDir dir;
    const std::string path = dir.file("a.mp3");
    writeFile(path, std::vector<std::uint8_t>(coded.payload.begin(), coded.payload.end()));
    Bstr name(path);
    VARIANT v;
    VariantInit(&v);
    // The variant borrows the string from `name`, which must outlive the call; VariantClear here
    // would free it a second time.
    v.vt = VT_BSTR;
    v.bstrVal = name.get();
    // Goes to the converter that did the encoding, after its drain and once the file exists,
    // because it completes the header frame in that file.
    ASSERT_EQ(S_OK, converter->SetAdditionalParam(Bstr(u"WriteMpeg3VbrHeader").get(), v));
    auto bytes = readFile(path);
    const std::vector<BYTE> stream(bytes.begin(), bytes.end());

    const auto whole = decodeStream(coded.block, stream, 44100, 2);
    ASSERT_GT(whole.size(), 44100u * 2 * 2);
    for (std::size_t cut : {std::size_t{4}, std::size_t{156}, std::size_t{300}}) {
        SCOPED_TRACE(cut);
        const std::vector<BYTE> rest(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());
        // The cuts remove the first frame's sync, so equality also means that the header frame
        // adds no samples to `whole`.
        EXPECT_EQ(whole, decodeStream(coded.block, rest, 44100, 2));
    }
}

// Without the VBR header (a stream nothing completes) the frames are the same, less the
// placeholder frame in front, and there is no header to write afterwards.
TEST(ConverterMpeg, VbrHeaderCanBeLeftOut)
{
    const Codec mp3{"Mpeg3", codedBlock(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0), CLSID_MediaMpeg3Format, 44100, 2, 0};
    const auto pcm = bytesOf16(sweep16(44100, 2, 44100));
    auto encode = [&](bool header) {
        auto converter = newConverter();
        auto target = formatOf(mp3.target, mp3.formatClass);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BOOL;
        v.boolVal = header ? VARIANT_TRUE : VARIANT_FALSE;
        // Chosen before Reset, since it decides whether the encoder puts a placeholder frame in
        // front.
        EXPECT_EQ(S_OK, converter->SetAdditionalParam(Bstr(u"VbrHeader").get(), v));
        EXPECT_EQ(S_OK, converter->SetInputFormat(target.get()));
        EXPECT_EQ(S_OK, converter->Reset(CONVERTER_RESET_ENCODE));
        BufferParts coded = pump(converter.get(), pcmBlock(2, 44100, 16), pcm, 8192, true);
        TempDir dir;
        const std::string path = dir.file("a.mp3");
        writeFile(path, std::vector<std::uint8_t>(coded.payload.begin(), coded.payload.end()));
        Bstr name(path);
        VARIANT file;
        VariantInit(&file);
        file.vt = VT_BSTR;
        file.bstrVal = name.get();
        // S_FALSE is a success code too, so the exact value is compared; SUCCEEDED would not tell
        // the two cases apart.
        EXPECT_EQ(header ? S_OK : S_FALSE, converter->SetAdditionalParam(Bstr(u"WriteMpeg3VbrHeader").get(), file));
        auto bytes = readFile(path);
        return std::vector<BYTE>(bytes.begin(), bytes.end());
    };
    const auto with = encode(true), without = encode(false);
    // Must hold before the unsigned subtraction below, which would otherwise wrap.
    ASSERT_GT(with.size(), without.size());
    const std::size_t frame = with.size() - without.size();
    // An MPEG-1 Layer III frame at 44100 Hz takes at most 1045 bytes (144 * 320000 / 44100, plus
    // one of padding), so one placeholder fits under this limit.
    EXPECT_LT(frame, 1500u);
    EXPECT_TRUE(std::equal(without.begin(), without.end(), with.begin() + static_cast<std::ptrdiff_t>(frame)));
    const std::string first(with.begin(), with.begin() + static_cast<std::ptrdiff_t>(frame));
    // LAME-style headers are marked "Info" for constant and "Xing" for variable bitrate; either is
    // accepted.
    EXPECT_TRUE(first.find("Info") != std::string::npos || first.find("Xing") != std::string::npos);
}

}  // namespace
