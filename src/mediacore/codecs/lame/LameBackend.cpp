// The LAME backend module: MPEG layer III encoding.
#include "mediacore/codecs/Backend.h"
#include "mediacore/codecs/lame/LameEncoder.h"

namespace orvi::mediacore::codecs {

namespace {

class LameBackend final : public Backend {
public:
    std::unique_ptr<Encoder> makeEncoder(const EncoderSettings& settings, std::string& error) const override
    {
        return LameEncoder::open(settings, error);
    }
};

const LameBackend kBackend;

}  // namespace

}  // namespace orvi::mediacore::codecs

ORVI_CODEC_BACKEND(Lame, orvi::mediacore::codecs::kBackend)
