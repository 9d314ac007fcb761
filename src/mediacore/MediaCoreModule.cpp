// The library's class factory entry point. Its classes register themselves in the process
// class table when the library is loaded; this hands out their factories by class ID.
#include <orvi/AudioFile4.h>

#include "com/ClassRegistry.h"

namespace {

const CLSID* const kMediaCoreClasses[] = {
    &CLSID_MediaAudioFormat, &CLSID_MediaMpeg3Format,    &CLSID_MediaAacFormat, &CLSID_MediaOggVorbisFormat,
    &CLSID_MediaAudioBuffer, &CLSID_MediaAudioConverter, &CLSID_ExtraData,      &CLSID_MediaPicture,
};

bool servedHere(REFCLSID clsid)
{
    for (const CLSID* served : kMediaCoreClasses)
        if (*served == clsid) return true;
    return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT OrviMediaGetClassObject(REFCLSID clsid, REFIID riid,
                                                                                   void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!servedHere(clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    return orvi::com::BuiltinClassObject(clsid, riid, ppv, CLASS_E_CLASSNOTAVAILABLE);
}
