#include "mediacore/AudioClock.h"

namespace orvi::mediacore {

namespace {

template <class T>
HRESULT out(T* target, T value)
{
    if (!target) return E_POINTER;
    *target = value;
    return S_OK;
}

}  // namespace

HRESULT CMediaAudioClock::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (com::offer<IMediaAudioClock>(riid, ppv, this, {&IID_IUnknown, &IID_IDispatch, &IID_IMediaAudioClock}))
        return S_OK;
    return E_NOINTERFACE;
}

HRESULT CMediaAudioClock::get_InputBytes(LONGLONG* bytes) { return out(bytes, state_->inputBytes); }
HRESULT CMediaAudioClock::get_OutputBytes(LONGLONG* bytes) { return out(bytes, state_->outputBytes); }
HRESULT CMediaAudioClock::get_Time(double* ms) { return out(ms, state_->timeMs()); }
HRESULT CMediaAudioClock::get_SampleCount(LONGLONG* frames) { return out(frames, state_->frames); }
HRESULT CMediaAudioClock::get_SampleRate(LONG* rate) { return out(rate, state_->rate); }
HRESULT CMediaAudioClock::get_Marker(LONG* value) { return out(value, state_->marker); }

}  // namespace orvi::mediacore
