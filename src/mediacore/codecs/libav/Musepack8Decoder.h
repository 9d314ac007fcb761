// Musepack SV8 on libavcodec: the "MPCK" stream is a run of packets, each a two-letter key
// and a length; the stream header ("SH") opens the decoder, each audio packet ("AP") goes to
// it whole, and the stream end ("SE") ends the stream. The output stops at the sample count
// the stream header states.
#pragma once
#include "mediacore/codecs/Codec.h"

namespace orvi::mediacore::codecs {

std::unique_ptr<Decoder> makeMusepack8Decoder();

// Musepack of either stream version, chosen by the stream header ("MP+" or "MPCK") that
// comes first in the bytes.
std::unique_ptr<Decoder> makeMusepackStreamDecoder();

}  // namespace orvi::mediacore::codecs
