// Ogg Vorbis on libavcodec's Vorbis decoder: libogg finds the pages and packets of the whole
// Ogg file from its first byte; the three header packets open the decoder, and the granule
// positions cut the last packet of a stream as the stream's length says.
#pragma once
#include "mediacore/codecs/Codec.h"

namespace orvi::mediacore::codecs {

std::unique_ptr<Decoder> makeOggVorbisDecoder();

}  // namespace orvi::mediacore::codecs
