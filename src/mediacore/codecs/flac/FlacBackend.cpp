// The libFLAC backend module: FLAC encoding (the FLAC handler decodes by itself).
#include "mediacore/codecs/Backend.h"
#include "mediacore/codecs/flac/FlacEncoder.h"

namespace orvi::mediacore::codecs {

namespace {

class FlacBackend final : public Backend {
public:
    std::unique_ptr<Encoder> makeEncoder(const EncoderSettings& settings, std::string& error) const override
    {
        return FlacEncoder::open(settings, error);
    }
};

const FlacBackend kBackend;

}  // namespace

}  // namespace orvi::mediacore::codecs

ORVI_CODEC_BACKEND(Flac, orvi::mediacore::codecs::kBackend)
