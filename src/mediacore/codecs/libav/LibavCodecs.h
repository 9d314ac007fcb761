// What the libavcodec backend offers: its decoders, encoders and libswresample.
#pragma once
#include "mediacore/codecs/Backend.h"

namespace orvi::mediacore::codecs {

// The component writes no log: libavcodec's messages about damaged input are silenced once,
// for the process, when the backend is loaded.
void silenceLibav();

std::unique_ptr<Decoder> makeLibavDecoder(const WaveBlock& block);
std::unique_ptr<Encoder> makeLibavEncoder(const EncoderSettings& settings, std::string& error);
std::unique_ptr<Resampler> makeSwrResampler(const PcmLayout& in, bool planar, const PcmLayout& out);

}  // namespace orvi::mediacore::codecs
