// The libvorbis backend module: Ogg Vorbis encoding (libavcodec's decoder, the faster one,
// decodes).
#include "mediacore/codecs/Backend.h"
#include "mediacore/codecs/vorbis/VorbisCodec.h"

namespace orvi::mediacore::codecs {

namespace {

class VorbisBackend final : public Backend {
public:
    std::unique_ptr<Encoder> makeEncoder(const EncoderSettings& settings, std::string& error) const override
    {
        return VorbisEncoder::open(settings, error);
    }
};

const VorbisBackend kBackend;

}  // namespace

}  // namespace orvi::mediacore::codecs

ORVI_CODEC_BACKEND(Vorbis, orvi::mediacore::codecs::kBackend)
