// Ogg Vorbis, Opus, FLAC and Speex on libavcodec's decoders: libogg finds the pages and packets
// of the whole Ogg file from its first byte; the first logical stream's identification header
// says the codec, its header packets open the decoder, and the granule positions cut the last
// packet of a stream as the stream's length says.
#pragma once
#include "mediacore/codecs/Codec.h"

namespace orvi::mediacore::codecs {

std::unique_ptr<Decoder> makeOggDecoder();

}  // namespace orvi::mediacore::codecs
