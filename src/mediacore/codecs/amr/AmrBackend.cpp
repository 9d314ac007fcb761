// The AMR backend module: opencore-amrnb, opencore-amrwb and vo-amrwbenc.
#include "mediacore/codecs/Backend.h"
#include "mediacore/codecs/amr/AmrCodec.h"

namespace orvi::mediacore::codecs {

namespace {

class AmrBackend final : public Backend {
public:
    std::unique_ptr<Decoder> makeDecoder(const WaveBlock& block) const override
    {
        return std::make_unique<AmrDecoder>(block.sampleRate() == 16000);
    }

    std::unique_ptr<Encoder> makeEncoder(const EncoderSettings& settings, std::string& error) const override
    {
        // Wideband from 16000 Hz, and for a target without a rate.
        const DWORD rate = settings.target.sampleRate();
        auto encoder = AmrEncoder::open(rate == 0 || rate >= 16000, settings.bitrate);
        if (!encoder) error = "the AMR encoder cannot be set up";
        return encoder;
    }
};

const AmrBackend kBackend;

}  // namespace

}  // namespace orvi::mediacore::codecs

ORVI_CODEC_BACKEND(Amr, orvi::mediacore::codecs::kBackend)
