// Chooses the libavcodec decoder for a format tag.
#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "mediacore/codecs/Codec.h"
#include "mediacore/codecs/libav/LibavCodecs.h"
#include "mediacore/codecs/libav/LibavDecoder.h"
#include "mediacore/codecs/libav/Musepack8Decoder.h"
#include "mediacore/codecs/libav/OggVorbisDecoder.h"

namespace orvi::mediacore::codecs {

namespace {

constexpr WORD WAVE_FORMAT_G723_ADPCM = 0x0014;
constexpr WORD WAVE_FORMAT_DIALOGIC_OKI_ADPCM = 0x0017;
constexpr WORD WAVE_FORMAT_G721_ADPCM = 0x0040;
constexpr WORD WAVE_FORMAT_MSG723 = 0x0042;
constexpr WORD WAVE_FORMAT_G726_ADPCM = 0x0064;
constexpr WORD WAVE_FORMAT_G729A = 0x0083;

LibavSetup baseSetup(AVCodecID id, const WaveBlock& block)
{
    LibavSetup s;
    s.codecId = id;
    // Rates above the int range are capped, as the cast could otherwise turn them negative.
    s.sampleRate = static_cast<int>(std::min<DWORD>(block.sampleRate(), 0x7FFFFFFF));
    s.channels = block.channels();
    s.channelMask = block.channelMask();
    s.blockAlign = block.blockAlign();
    // Bytes per second become bits per second: 4055 gives 32440.
    s.bitRate = static_cast<long>(block.avgBytesPerSec()) * 8;
    s.bitsPerCodedSample = block.bitsPerSample();
    return s;
}

// Takes only the rate from the block. Channels, alignment and bitrate stay at the setup's
// defaults, because these formats state such things in their own frame headers.
LibavSetup parsed(AVCodecID id, const WaveBlock& block, std::size_t (*frameStart)(const BYTE*, std::size_t))
{
    LibavSetup s;
    s.codecId = id;
    s.framing.kind = Framing::Kind::Parser;
    s.frameStart = frameStart;
    s.sampleRate = static_cast<int>(std::min<DWORD>(block.sampleRate(), 0x7FFFFFFF));
    return s;
}

// The size sets the framing only; blockAlign still comes from the wave block. Callers that impose
// a size of their own therefore set blockAlign as well.
LibavSetup blocks(AVCodecID id, const WaveBlock& block, std::size_t size)
{
    LibavSetup s = baseSetup(id, block);
    s.framing = {Framing::Kind::Blocks, size, {}};
    return s;
}

// Like blocks, but for streams that can be cut at any multiple of a small unit, such as one byte
// per channel for A-law.
LibavSetup units(AVCodecID id, const WaveBlock& block, std::size_t unit)
{
    LibavSetup s = baseSetup(id, block);
    s.framing = {Framing::Kind::Units, unit, {}};
    return s;
}

// Headerless speech files arrive as 8000 Hz mono whatever their block says about bits.
LibavSetup speech(AVCodecID id, const WaveBlock& block, int codeBits, std::size_t unit)
{
    LibavSetup s = units(id, block, unit);
    // A rate given by the block is kept; only a missing one becomes 8000.
    if (s.sampleRate <= 0) s.sampleRate = 8000;
    s.channels = 1;
    s.channelMask = 0;
    s.bitsPerCodedSample = codeBits;
    // Four-bit codes at 8000 Hz give 32000 bit/s. The packet codecs pass 0 bits and so get 0 here,
    // which some of them replace afterwards.
    s.bitRate = static_cast<long>(codeBits) * s.sampleRate;
    return s;
}

// G.726 code size: the block's bits when they name one (2 to 5), else the codec's standard.
int g726Bits(const WaveBlock& block, int standard)
{
    // A block that says 16 bits, for instance, describes the decoded samples and falls back to the
    // standard size.
    const int bits = block.bitsPerSample();
    return bits >= 2 && bits <= 5 ? bits : standard;
}

// QCELP packets: a rate byte, then the payload of that rate. The rate map of the QCP
// format chunk (kept in the block's extension) overrides the standard sizes.
// The EVRC codec GUID {E689D48D-9076-46B5-91EF-736A5100CEB4} as a QCP file stores it.
constexpr BYTE kEvrcGuid[16] = {0x8D, 0xD4, 0x89, 0xE6, 0x76, 0x90, 0xB5, 0x46,
                                0x91, 0xEF, 0x73, 0x6A, 0x51, 0x00, 0xCE, 0xB4};
constexpr std::size_t kQcpCodecGuid = 2;

bool isEvrc(const WaveBlock& block)
{
    // The length test comes first, so an extension shorter than 18 bytes is never compared and
    // counts as QCELP.
    return block.extraSize() >= kQcpCodecGuid + 16 && std::memcmp(block.extra() + kQcpCodecGuid, kEvrcGuid, 16) == 0;
}

std::function<std::size_t(BYTE)> qcelpPacketSizes(const WaveBlock& block, bool evrc)
{
    // One entry for every possible byte, so the lookup needs no range check. Sizes include the
    // rate byte itself, and 0 marks a rate without a known packet size.
    std::array<std::size_t, 256> sizes{};
    sizes[0] = 1;                 // blank
    sizes[1] = evrc ? 3 : 4;      // eighth rate
    sizes[2] = evrc ? 0 : 8;      // quarter (EVRC has none)
    sizes[3] = evrc ? 11 : 17;    // half
    sizes[4] = evrc ? 23 : 35;    // full
    sizes[14] = 1;                // erasure
    constexpr std::size_t kRateCount = 110, kRateMap = 114;
    // Requires room for all eight two-byte map entries (130 bytes in total), so the loop stays
    // inside the extension for every count it accepts.
    if (block.extraSize() >= kRateMap + 16) {
        const BYTE* ext = block.extra();
        const DWORD count = ReadLe32(ext + kRateCount);
        if (count >= 1 && count <= 8)
            for (DWORD i = 0; i < count; ++i) {
                const BYTE size = ext[kRateMap + 2 * i];
                const BYTE rate = ext[kRateMap + 2 * i + 1];
                // The map counts the payload without the rate byte: an entry of 34 for rate 4
                // gives 35, the same as the standard size. A zero entry leaves the standard size
                // in place.
                if (size > 0) sizes[rate] = static_cast<std::size_t>(size) + 1;
            }
    }
    // The table is captured by value, so the function stays usable after this call and the wave
    // block are gone.
    return [sizes](BYTE rate) { return sizes[rate]; };
}

std::unique_ptr<Decoder> libav(const LibavSetup& setup) { return LibavDecoder::open(setup); }

// Picks codec and framing by the coding tag. Null means that the tag is unknown or that a
// block-based ADPCM format gives no block size.
std::unique_ptr<Decoder> codedDecoder(const WaveBlock& block)
{
    const WORD tag = block.codingTag();
    const std::size_t align = block.blockAlign();
    switch (tag) {
    case WAVE_FORMAT_ADPCM: {
        if (align == 0) return nullptr;
        LibavSetup s = blocks(AV_CODEC_ID_ADPCM_MS, block, align);
        // The extension carries the samples per block and the coefficient table of Microsoft
        // ADPCM, so it goes to the codec unchanged.
        s.extradata.assign(block.extra(), block.extra() + block.extraSize());
        return libav(s);
    }
    case WAVE_FORMAT_IMA_ADPCM: {
        if (align == 0) return nullptr;
        LibavSetup s = blocks(AV_CODEC_ID_ADPCM_IMA_WAV, block, align);
        s.extradata.assign(block.extra(), block.extra() + block.extraSize());
        // WAVE IMA ADPCM uses 3 or 4 bits per code; any other value is read as the common 4.
        if (s.bitsPerCodedSample != 3 && s.bitsPerCodedSample != 4) s.bitsPerCodedSample = 4;
        return libav(s);
    }
    case WAVE_FORMAT_GSM610: {
        // 65-byte blocks of two frames in WAVE files, 33-byte frames otherwise.
        const bool plain = align == 33;
        LibavSetup s = blocks(plain ? AV_CODEC_ID_GSM : AV_CODEC_ID_GSM_MS, block, plain ? 33 : 65);
        // Replaces the block's own alignment, so the codec is told the same size as the framing
        // uses even when the header says 0.
        s.blockAlign = plain ? 33 : 65;
        if (s.sampleRate <= 0) s.sampleRate = 8000;
        s.channels = 1;
        s.channelMask = 0;
        return libav(s);
    }
    case WAVE_FORMAT_ALAW: return libav(units(AV_CODEC_ID_PCM_ALAW, block, std::max<WORD>(block.channels(), 1)));
    case WAVE_FORMAT_MULAW: return libav(units(AV_CODEC_ID_PCM_MULAW, block, std::max<WORD>(block.channels(), 1)));
    case WAVE_FORMAT_MPEG: return libav(parsed(AV_CODEC_ID_MP2, block, mpegAudioSync));
    case WAVE_FORMAT_MPEGLAYER3: {
        LibavSetup s = parsed(AV_CODEC_ID_MP3, block, mpegAudioSync);
        // A Xing or Info frame is a valid layer III frame that holds stream data instead of sound,
        // and would otherwise decode to extra silence.
        s.skipVbrHeaderFrames = true;
        return libav(s);
    }
    case WAVE_FORMAT_AAC: return libav(parsed(AV_CODEC_ID_AAC, block, adtsSync));
    // The AC-3 decoder takes E-AC-3 frames as well.
    case WAVE_FORMAT_AC3: return libav(parsed(AV_CODEC_ID_AC3, block, ac3Sync));
    case WAVE_FORMAT_DTS: return libav(parsed(AV_CODEC_ID_DTS, block, dtsSync));
    case WAVE_FORMAT_AIFC_IMA4: {
        // Each channel has a 2-byte header and 32 bytes of 4-bit codes, 64 samples in all; a
        // stereo block is 68 bytes.
        const std::size_t size = 34 * std::max<std::size_t>(block.channels(), 1);
        LibavSetup s = blocks(AV_CODEC_ID_ADPCM_IMA_QT, block, size);
        s.blockAlign = static_cast<int>(size);
        return libav(s);
    }
    case WAVE_FORMAT_AIFC_MACE3:
        return libav(units(AV_CODEC_ID_MACE3, block, 2 * std::max<std::size_t>(block.channels(), 1)));
    case WAVE_FORMAT_AIFC_MACE6:
        return libav(units(AV_CODEC_ID_MACE6, block, std::max<std::size_t>(block.channels(), 1)));
    case WAVE_FORMAT_DIALOGIC_OKI_ADPCM: return libav(speech(AV_CODEC_ID_ADPCM_IMA_OKI, block, 4, 1));
    case WAVE_FORMAT_G721_ADPCM: return libav(speech(AV_CODEC_ID_ADPCM_G726, block, 4, 1));
    // This tag is the older ADPCM G.723, not G.723.1, so it shares the G.726 decoder, with 3-bit
    // codes unless the block names another size.
    case WAVE_FORMAT_G723_ADPCM: return libav(speech(AV_CODEC_ID_ADPCM_G726, block, g726Bits(block, 3), 1));
    case WAVE_FORMAT_G726_ADPCM: return libav(speech(AV_CODEC_ID_ADPCM_G726, block, g726Bits(block, 4), 1));
    case WAVE_FORMAT_MSG723: {
        LibavSetup s = speech(AV_CODEC_ID_G723_1, block, 0, 1);
        s.bitRate = 6300;
        s.framing.kind = Framing::Kind::SizeTable;
        // The low two bits of a G.723.1 frame's first byte give its type and so its length: a
        // first byte ending in binary 01 starts a 20-byte frame.
        s.framing.frameSize = [](BYTE first) -> std::size_t {
            static constexpr std::size_t kSizes[4] = {24, 20, 4, 1};
            return kSizes[first & 3];
        };
        return libav(s);
    }
    case WAVE_FORMAT_G729A: {
        LibavSetup s = speech(AV_CODEC_ID_G729, block, 0, 10);
        // Keeps the 10-byte size that speech set and changes only the kind. Ten bytes are 80 bits
        // for 10 ms of sound, hence the 8000 bit/s below.
        s.framing.kind = Framing::Kind::Blocks;
        s.blockAlign = 10;
        s.bitRate = 8000;
        return libav(s);
    }
    case WAVE_FORMAT_OGG_VORBIS:
    case WAVE_FORMAT_OGG_OPUS:
    case WAVE_FORMAT_OGG_FLAC:
    // All four tags share one decoder, which is given nothing from the wave block.
    case WAVE_FORMAT_OGG_SPEEX: return makeOggDecoder();
    case WAVE_FORMAT_QCELP: {
        // QCP files carry QCELP or, by their codec GUID, EVRC.
        const bool evrc = isEvrc(block);
        LibavSetup s = speech(evrc ? AV_CODEC_ID_EVRC : AV_CODEC_ID_QCELP, block, 0, 1);
        s.framing.kind = Framing::Kind::SizeTable;
        s.framing.frameSize = qcelpPacketSizes(block, evrc);
        return libav(s);
    }
    default: return nullptr;
    }
}

}  // namespace

void silenceLibav()
{
    // The static's initializer runs once, even when several threads arrive together. The log level
    // it sets holds for the whole process.
    static const bool silenced = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)silenced;
}

std::unique_ptr<Decoder> makeLibavDecoder(const WaveBlock& block)
{
    // Musepack is recognized by the block's plain tag, before codedDecoder looks at the coding
    // tag.
    if (block.tag() == WAVE_FORMAT_MUSEPACK) return makeMusepackStreamDecoder();
    return codedDecoder(block);
}

}  // namespace orvi::mediacore::codecs
