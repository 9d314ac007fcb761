// Chooses the decoder or encoder for a format tag.
#include "mediacore/codecs/Codec.h"
#include "mediacore/codecs/PcmCodec.h"

namespace orvi::mediacore::codecs {

// Answers null, with no reason given, for a block in which pcmLayoutOf() finds no PCM layout.
std::unique_ptr<Decoder> makeDecoder(const WaveBlock& block)
{
    if (auto pcm = pcmLayoutOf(block)) return std::make_unique<PcmDecoder>(*pcm);
    return nullptr;
}

std::unique_ptr<Encoder> makeEncoder(const EncoderSettings& settings, std::string& error)
{
    const WaveBlock& target = settings.target;
    if (auto pcm = pcmLayoutOf(target)) {
        // A mask of 0 means the block names no speakers, so the one from the settings is used; a
        // nonzero mask is kept.
        if (pcm->mask == 0) pcm->mask = settings.channelMask;
        return std::make_unique<PcmEncoder>(*pcm, target.tag() == WAVE_FORMAT_EXTENSIBLE);
    }
    error = "no encoder for format tag " + std::to_string(target.tag());
    return nullptr;
}

}  // namespace orvi::mediacore::codecs
