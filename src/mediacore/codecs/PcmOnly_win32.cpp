// The codec engine of the Windows form until the codec libraries are cross-built: the PCM
// family (and the FLAC handler's PCM) only. Other formats are refused with the converter's
// error, and PCM of another rate or channel count is not resampled.
#include <string>

#include "mediacore/codecs/Codec.h"
#include "mediacore/codecs/PcmCodec.h"
#include "mediacore/codecs/Resampler.h"

namespace orvi::mediacore::codecs {

void silenceCodecLibraries() {}

std::unique_ptr<Decoder> makeDecoder(const WaveBlock& block)
{
    if (auto pcm = pcmLayoutOf(block)) return std::make_unique<PcmDecoder>(*pcm);
    if (block.tag() != WAVE_FORMAT_FLAC) return nullptr;
    if (auto pcm = flacHandlerLayout(block)) return std::make_unique<PcmDecoder>(*pcm);
    return nullptr;
}

std::unique_ptr<Encoder> makeEncoder(const EncoderSettings& settings, std::string& error)
{
    const WaveBlock& target = settings.target;
    if (auto pcm = pcmLayoutOf(target)) {
        if (pcm->mask == 0) pcm->mask = settings.channelMask;
        return std::make_unique<PcmEncoder>(*pcm, target.tag() == WAVE_FORMAT_EXTENSIBLE);
    }
    error = "no encoder for format tag " + std::to_string(target.tag()) + " in this build";
    return nullptr;
}

Reformatter::~Reformatter() = default;

void Reformatter::reset() {}

bool Reformatter::convert(const PcmFrames& in, const PcmLayout& to, Bytes& out)
{
    if (in.frames == 0) return true;
    if (in.channels < 1 || in.channels != to.channels || in.rate < 1 || in.rate != to.rate) return false;
    appendConverted(in, to.format, out);
    return true;
}

void Reformatter::flush(Bytes&) {}

}  // namespace orvi::mediacore::codecs
