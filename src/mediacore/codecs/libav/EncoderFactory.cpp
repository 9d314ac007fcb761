// Chooses the libavcodec encoder for a target format tag and builds the wave format block that the
// container header needs.
#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "mediacore/codecs/Codec.h"
#include "mediacore/codecs/libav/LibavCodecs.h"
#include "mediacore/codecs/libav/LibavEncoder.h"

namespace orvi::mediacore::codecs {

namespace {

// Samples of delay that an MPEG audio decoder's synthesis filter bank adds.
constexpr int kMpegDecoderDelay = 529;

// A rate of 0 or above 768000 Hz counts as not given, which also keeps the cast to int in range.
int targetRate(const WaveBlock& target, int fallback = 44100)
{
    const DWORD rate = target.sampleRate();
    return rate > 0 && rate <= 768000 ? static_cast<int>(rate) : fallback;
}

int targetChannels(const WaveBlock& target, int fallback = 2)
{
    return target.channels() > 0 ? target.channels() : fallback;
}

// The supported rate of a codec nearest to the asked one.
int nearestRate(const char* codecName, int rate)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName);
    // An unknown encoder, or one that lists no rates, leaves the rate as asked. The list ends with
    // a 0, which stops the loop below; on a tie the earlier entry stays.
    if (!codec || !codec->supported_samplerates) return rate;
    int best = codec->supported_samplerates[0];
    for (const int* r = codec->supported_samplerates; *r; ++r)
        if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
    return best;
}

// ADPCM block sizes as WAVE writers choose them: 256 bytes per channel up to 11025 Hz,
// 512 up to 22050 Hz, 1024 above.
int adpcmBlockAlign(int rate, int channels)
{
    // At 44100 Hz a stereo block is 2 * 1024 = 2048 bytes.
    const int perChannel = rate <= 11025 ? 256 : rate <= 22050 ? 512 : 1024;
    return perChannel * channels;
}

// Works from the encoder's context, whose frame_size is the number of samples per channel in one
// block.
WaveBlock adpcmBlock(WORD tag, const AVCodecContext& ctx, bool withExtradata)
{
    const int channels = ctx.ch_layout.nb_channels;
    const int align = ctx.block_align;
    const int samples = ctx.frame_size;
    // Average bytes per second, with 0 when the block length is unknown to avoid dividing by it. A
    // 2048-byte stereo IMA block of 2041 samples at 44100 Hz gives 44251. The product is formed in
    // 64 bits before the division.
    const DWORD avg = samples > 0 ? static_cast<DWORD>(static_cast<long long>(align) * ctx.sample_rate / samples) : 0;
    WaveBlock block(tag, static_cast<WORD>(channels), static_cast<DWORD>(ctx.sample_rate), avg,
                    static_cast<WORD>(align), 4);
    // Microsoft ADPCM needs its coefficient table in the header, and the encoder supplies it as
    // extradata. Otherwise the extension is only the 16-bit count of samples per block, as IMA
    // ADPCM has it.
    if (withExtradata && ctx.extradata && ctx.extradata_size > 0) {
        block.setExtra(ctx.extradata, static_cast<std::size_t>(ctx.extradata_size));
    } else {
        BYTE extra[2];
        PutLe16(extra, static_cast<WORD>(samples));
        block.setExtra(extra, sizeof extra);
    }
    return block;
}

// For bitstream formats: the average comes from the context's bitrate (192000 bit/s becomes 24000
// bytes), and the alignment of 1 claims no fixed block size.
WaveBlock codedBlock(WORD tag, const AVCodecContext& ctx, WORD align = 1, WORD bits = 16)
{
    return WaveBlock(tag, static_cast<WORD>(ctx.ch_layout.nb_channels), static_cast<DWORD>(ctx.sample_rate),
                     static_cast<DWORD>(ctx.bit_rate / 8), align, bits);
}

// MPEG1WAVEFORMAT for layer 2: layer, bitrate, mode, mode extension, emphasis, flags, PTS.
WaveBlock mpeg2Block(const AVCodecContext& ctx)
{
    WaveBlock block = codedBlock(WAVE_FORMAT_MPEG, ctx, 1, 0);
    const int samples = 1152;
    // Layer 2 frames hold 1152 samples at the half rates too, so the size needs no second case:
    // 192000 bit/s at 44100 Hz gives 626 bytes.
    block.setBlockAlign(static_cast<WORD>(std::min<long long>(ctx.bit_rate / 8 * samples / ctx.sample_rate, 0xFFFF)));
    // Starts zeroed, so the mode extension and the time stamp fields that are not written below
    // stay 0.
    BYTE extra[22] = {};
    PutLe16(extra, 2);  // ACM_MPEG_LAYER2
    PutLe32(extra + 2, static_cast<DWORD>(ctx.bit_rate));
    PutLe16(extra + 6, ctx.ch_layout.nb_channels == 1 ? 8 : 1);  // single channel or stereo
    PutLe16(extra + 10, 1);                                     // no emphasis
    PutLe16(extra + 12, ctx.sample_rate >= 32000 ? 0x10 : 0);   // MPEG-1 flag
    block.setExtra(extra, sizeof extra);
    return block;
}

std::unique_ptr<Encoder> libavEncoder(LibavEncoderSetup setup, std::string& error)
{
    return LibavEncoder::open(setup, error);
}

// A bitrate asked for by the caller wins over the format's default, but the default is kept beside
// it as the fallback. Asking for 128000 with a default of 192000 stores both values.
LibavEncoderSetup setupFor(const char* name, const EncoderSettings& s, int rate, int channels, long bitrate)
{
    LibavEncoderSetup setup;
    setup.codecName = name;
    setup.sampleRate = rate;
    setup.channels = channels;
    setup.channelMask = s.channelMask;
    setup.bitRate = s.bitrate > 0 ? s.bitrate : bitrate;
    setup.fallbackBitRate = bitrate;
    return setup;
}

// Chooses codec name, limits and default bitrate by the target tag. The block callbacks read the
// codec context rather than the target, so an adjusted rate or channel count shows up in the
// header; they capture what else they need by value.
std::unique_ptr<Encoder> codedEncoder(const EncoderSettings& s, std::string& error)
{
    const WaveBlock& t = s.target;
    const int rate = targetRate(t);
    const int channels = targetChannels(t);
    switch (t.tag()) {
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW: {
        const WORD tag = t.tag();
        LibavEncoderSetup setup = setupFor(tag == WAVE_FORMAT_ALAW ? "pcm_alaw" : "pcm_mulaw", s, rate, channels, 0);
        // Drops any bitrate that setupFor took from the settings, because rate and channels alone
        // determine it here.
        setup.bitRate = 0;
        setup.block = [tag](const AVCodecContext& c) {
            const int ch = c.ch_layout.nb_channels;
            // One byte per sample: 44100 Hz stereo gives 88200 bytes per second and an alignment
            // of 2.
            return WaveBlock(tag, static_cast<WORD>(ch), static_cast<DWORD>(c.sample_rate),
                             static_cast<DWORD>(c.sample_rate) * ch, static_cast<WORD>(ch), 8);
        };
        return libavEncoder(setup, error);
    }
    case WAVE_FORMAT_IMA_ADPCM:
    case WAVE_FORMAT_ADPCM: {
        const bool ms = t.tag() == WAVE_FORMAT_ADPCM;
        LibavEncoderSetup setup = setupFor(ms ? "adpcm_ms" : "adpcm_ima_wav", s, rate, channels, 0);
        setup.bitRate = 0;
        // The block size has to be chosen before the encoder opens, since the samples per block
        // that adpcmBlock reports depend on it.
        setup.blockAlign = adpcmBlockAlign(rate, channels);
        const WORD tag = t.tag();
        setup.block = [tag, ms](const AVCodecContext& c) { return adpcmBlock(tag, c, ms); };
        return libavEncoder(setup, error);
    }
    case WAVE_FORMAT_GSM610: {
        // GSM 06.10 is defined for 8000 Hz mono, so the target's rate and channels are ignored.
        LibavEncoderSetup setup = setupFor("libgsm_ms", s, 8000, 1, 13000);
        setup.bitRate = 0;
        setup.channelMask = 0;
        setup.block = [](const AVCodecContext&) {
            // A 65-byte block holds two GSM frames, 320 samples, so a second takes 65 * 8000 / 320
            // = 1625 bytes.
            WaveBlock block(WAVE_FORMAT_GSM610, 1, 8000, 1625, 65, 0);
            BYTE extra[2];
            PutLe16(extra, 320);
            block.setExtra(extra, sizeof extra);
            return block;
        };
        return libavEncoder(setup, error);
    }
    case WAVE_FORMAT_AIFC_IMA4: {
        LibavEncoderSetup setup = setupFor("adpcm_ima_qt", s, rate, channels, 0);
        setup.bitRate = 0;
        setup.block = [](const AVCodecContext& c) {
            const int ch = c.ch_layout.nb_channels;
            // Each channel uses 34 bytes per 64 samples: stereo at 44100 Hz gives 46856 bytes per
            // second and an alignment of 68. The 34LL makes the product 64 bits wide.
            return WaveBlock(WAVE_FORMAT_AIFC_IMA4, static_cast<WORD>(ch), static_cast<DWORD>(c.sample_rate),
                             static_cast<DWORD>(34LL * ch * c.sample_rate / 64), static_cast<WORD>(34 * ch), 16);
        };
        return libavEncoder(setup, error);
    }
    case WAVE_FORMAT_MPEG: {
        const int ch = std::min(channels, 2);
        const int mpegRate = nearestRate("mp2", rate);
        // The half rates (MPEG-2) allow layer 2 no more than 160 kbit/s.
        const long stereoDefault = mpegRate < 32000 ? 160000 : 192000;
        LibavEncoderSetup setup = setupFor("mp2", s, mpegRate, ch, ch == 1 ? 96000 : stereoDefault);
        setup.block = mpeg2Block;
        // A decoder's output lags by this many samples, so the end of the input would be lost
        // without padding after it.
        setup.tailPadding = kMpegDecoderDelay;
        return libavEncoder(setup, error);
    }
    case WAVE_FORMAT_AAC: {
        // The default grows by 64000 bit/s per channel: 128000 for stereo, 384000 for six
        // channels. Both the count and the bitrate stop at eight channels.
        LibavEncoderSetup setup = setupFor("aac", s, nearestRate("aac", rate), std::min(channels, 8), 64000L * std::min(channels, 8));
        static constexpr int kObjectType = 2;  // LC, the profile this encoder writes
        setup.block = [](const AVCodecContext& c) { return codedBlock(WAVE_FORMAT_AAC, c); };
        // The encoder's packets are bare AAC frames without sync or length, so each gets an ADTS
        // header in front to make the stream readable by itself.
        setup.frame = [](const AVCodecContext& c, const BYTE* data, std::size_t size, std::vector<BYTE>& out) {
            writeAdtsHeader(kObjectType, c.sample_rate, c.ch_layout.nb_channels, size, out);
            out.insert(out.end(), data, data + size);
        };
        return libavEncoder(setup, error);
    }
    case WAVE_FORMAT_AC3: {
        // AC-3 has at most six channels, the 5.1 layout; larger targets are cut to that.
        const int ch = std::min(channels, 6);
        LibavEncoderSetup setup = setupFor("ac3", s, nearestRate("ac3", rate), ch, ch <= 2 ? 192000 : 448000);
        setup.block = [](const AVCodecContext& c) { return codedBlock(WAVE_FORMAT_AC3, c); };
        return libavEncoder(setup, error);
    }
    case WAVE_FORMAT_DTS: {
        // Only mono, stereo and 5.1 are used, so three to five channels become two, and more than
        // six become six.
        const int ch = channels >= 6 ? 6 : std::min(channels, 2);
        LibavEncoderSetup setup = setupFor("dca", s, nearestRate("dca", rate), ch, ch <= 2 ? 768000 : 1509000);
        // libavcodec marks its DTS encoder as experimental and refuses to open it unless that is
        // allowed.
        setup.experimental = true;
        setup.tailPadding = 512;
        setup.block = [](const AVCodecContext& c) { return codedBlock(WAVE_FORMAT_DTS, c); };
        return libavEncoder(setup, error);
    }
    // The one case that fails before any encoder is tried; the message gives the tag in decimal.
    default: error = "no encoder for format tag " + std::to_string(t.tag()); return nullptr;
    }
}

}  // namespace

std::unique_ptr<Encoder> makeLibavEncoder(const EncoderSettings& settings, std::string& error)
{
    return codedEncoder(settings, error);
}

}  // namespace orvi::mediacore::codecs
