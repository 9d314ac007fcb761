// Musepack SV7 on libavcodec: the stream from its "MP+" header on, split into frames by
// their 20-bit length fields.
#pragma once
#include "mediacore/codecs/Codec.h"

namespace orvi::mediacore::codecs {

std::unique_ptr<Decoder> makeMusepackDecoder();

}  // namespace orvi::mediacore::codecs
