/*
 * Supplies a factory that builds nothing: each call returns null.
 */
#include "mediacore/codecs/MusepackDecoder.h"

namespace orvi::mediacore::codecs {

std::unique_ptr<Decoder> makeMusepackDecoder() { return nullptr; }

}  // namespace orvi::mediacore::codecs
