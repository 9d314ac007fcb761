// Operations whose work lands with the tag exchange and the RIFF handler.
#include "core/AudioFile4.h"

namespace orvi::core {

void CAudioFile4::setBroadcastMpeg(SHORT) {}

HRESULT CAudioFile4::get_ExtraData(IUnknown** pVal)
{
    if (pVal) *pVal = nullptr;
    return S_OK;
}

HRESULT CAudioFile4::put_ExtraData(IUnknown*) { return S_OK; }

}  // namespace orvi::core
