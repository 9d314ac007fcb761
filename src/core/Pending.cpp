// Operations whose work lands with the RIFF handler.
#include "core/AudioFile4.h"

namespace orvi::core {

void CAudioFile4::setBroadcastMpeg(SHORT) {}

}  // namespace orvi::core
