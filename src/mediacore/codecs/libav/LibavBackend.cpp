// The libavcodec backend module.
#include "mediacore/codecs/libav/LibavCodecs.h"

namespace orvi::mediacore::codecs {

namespace {

// Holds no state of its own: the const methods only forward to the factory functions, so one
// constant object can serve all callers.
class LibavBackend final : public Backend {
public:
    LibavBackend() { silenceLibav(); }

    std::unique_ptr<Decoder> makeDecoder(const WaveBlock& block) const override { return makeLibavDecoder(block); }

    std::unique_ptr<Encoder> makeEncoder(const EncoderSettings& settings, std::string& error) const override
    {
        return makeLibavEncoder(settings, error);
    }

    std::unique_ptr<Resampler> makeResampler(const PcmLayout& in, bool planar, const PcmLayout& out) const override
    {
        return makeSwrResampler(in, planar, out);
    }
};

// Its constructor runs during static initialisation, which silences libavcodec without a separate
// set-up call.
const LibavBackend kBackend;

}  // namespace

}  // namespace orvi::mediacore::codecs

ORVI_CODEC_BACKEND(Libav, orvi::mediacore::codecs::kBackend)
