/*
 * Answers the read-only clock calls from counters shared with the converter: each getter passes
 * the counter's value at the time of the call to com::writeOut, so one clock object follows the
 * conversion as it advances.
 */
#include "mediacore/AudioClock.h"

namespace orvi::mediacore {

HRESULT CMediaAudioClock::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (com::offer<IMediaAudioClock>(riid, ppv, this, {&IID_IUnknown, &IID_IDispatch, &IID_IMediaAudioClock}))
        return S_OK;
    return E_NOINTERFACE;
}

HRESULT CMediaAudioClock::get_InputBytes(LONGLONG* bytes) { return com::writeOut(bytes, state_->inputBytes); }
HRESULT CMediaAudioClock::get_OutputBytes(LONGLONG* bytes) { return com::writeOut(bytes, state_->outputBytes); }
// 22050 frames at a rate of 44100 give 500 ms; a rate of 0 gives 0.
HRESULT CMediaAudioClock::get_Time(double* ms) { return com::writeOut(ms, state_->timeMs()); }
HRESULT CMediaAudioClock::get_SampleCount(LONGLONG* frames) { return com::writeOut(frames, state_->frames); }
HRESULT CMediaAudioClock::get_SampleRate(LONG* rate) { return com::writeOut(rate, state_->rate); }
HRESULT CMediaAudioClock::get_Marker(LONG* value) { return com::writeOut(value, state_->marker); }

}  // namespace orvi::mediacore
