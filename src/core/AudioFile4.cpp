#include "core/AudioFile4.h"

namespace orvi::core {

HRESULT CreateAudioFile4Instance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return E_NOTIMPL;
}

}  // namespace orvi::core
