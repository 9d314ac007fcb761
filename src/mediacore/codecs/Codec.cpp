// Chooses the decoder or encoder for a format tag: linear PCM here, coded streams through
// the backend of the library that codes them.
#include "mediacore/codecs/Codec.h"

#include "mediacore/codecs/Backend.h"
#include "mediacore/codecs/PcmCodec.h"

namespace orvi::mediacore::codecs {

namespace {

// Picked by coding tag; whatever has no library of its own goes to Libav, which may still answer
// null.
BackendId decoderBackend(WORD tag)
{
    switch (tag) {
    case WAVE_FORMAT_AMR: return BackendId::Amr;
    default: return BackendId::Libav;
    }
}

BackendId encoderBackend(WORD tag)
{
    switch (tag) {
    case WAVE_FORMAT_MPEGLAYER3: return BackendId::Lame;
    case WAVE_FORMAT_OGG_VORBIS: return BackendId::Vorbis;
    case WAVE_FORMAT_FLAC: return BackendId::Flac;
    case WAVE_FORMAT_AMR: return BackendId::Amr;
    default: return BackendId::Libav;
    }
}

}  // namespace

std::unique_ptr<Decoder> makeDecoder(const WaveBlock& block, std::string& error)
{
    if (auto pcm = pcmLayoutOf(block)) return std::make_unique<PcmDecoder>(*pcm);
    std::unique_ptr<Decoder> decoder;
    // A block tagged FLAC does not reach a codec library: it is read as PCM in the layout
    // flacHandlerLayout() finds, or gets no decoder.
    if (block.tag() == WAVE_FORMAT_FLAC) {
        if (auto pcm = flacHandlerLayout(block)) decoder = std::make_unique<PcmDecoder>(*pcm);
    } else if (const Backend* library = backend(decoderBackend(block.codingTag()), error)) {
        decoder = library->makeDecoder(block);
    }
    // A module that failed to load has already given its reason, which is kept. This text covers a
    // library that answered null, and relies on `error` being empty on entry.
    if (!decoder && error.empty()) error = "no decoder for format tag " + std::to_string(block.tag());
    return decoder;
}

std::unique_ptr<Encoder> makeEncoder(const EncoderSettings& settings, std::string& error)
{
    const WaveBlock& target = settings.target;
    if (auto pcm = pcmLayoutOf(target)) {
        // The target's own mask wins; the one from the settings only fills in a missing mask.
        if (pcm->mask == 0) pcm->mask = settings.channelMask;
        return std::make_unique<PcmEncoder>(*pcm, target.tag() == WAVE_FORMAT_EXTENSIBLE);
    }
    // Refused before the backend lookup, where both would fall to the default and load Libav.
    switch (target.tag()) {
    case WAVE_FORMAT_MUSEPACK: error = "Musepack cannot be encoded here"; return nullptr;
    case WAVE_FORMAT_QCELP: error = "QCELP cannot be encoded here"; return nullptr;
    default: break;
    }
    const Backend* library = backend(encoderBackend(target.tag()), error);
    return library ? library->makeEncoder(settings, error) : nullptr;
}

}  // namespace orvi::mediacore::codecs
