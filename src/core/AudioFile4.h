// The audio file object: one file at a time, read or written through the format handlers.
#pragma once
#include <orvi/AudioFile4.h>

namespace orvi::core {

// Makes a CAudioFile4 (aggregated when outer is given) and asks it for riid.
HRESULT CreateAudioFile4Instance(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace orvi::core
