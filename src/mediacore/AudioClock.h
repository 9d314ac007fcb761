// The converter's clock: where the converter stands since its last Reset.
#pragma once
#include <memory>

#include "mediacore/CreateObject.h"

namespace orvi::mediacore {

// Counters that the converter advances and its clock objects read.
struct ClockState {
    LONGLONG inputBytes = 0;
    LONGLONG outputBytes = 0;
    LONGLONG frames = 0;  // sample frames consumed (encoding) or produced (decoding)
    LONG rate = 0;        // the rate the frames are counted at
    LONG marker = 0;      // the marker of the last input buffer

    double timeMs() const { return rate > 0 ? static_cast<double>(frames) * 1000.0 / rate : 0.0; }
};

// A view of the converter's counters: a clock taken before a conversion reads the counters
// after it.
class CMediaAudioClock final : public com::ComBase<IMediaAudioClock> {
public:
    explicit CMediaAudioClock(std::shared_ptr<const ClockState> state) : state_(std::move(state)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ORVI_TYPELIB_DISPATCH(IMediaAudioClock, IID_IMediaAudioClock)

    HRESULT STDMETHODCALLTYPE get_InputBytes(LONGLONG* bytes) override;
    HRESULT STDMETHODCALLTYPE get_OutputBytes(LONGLONG* bytes) override;
    HRESULT STDMETHODCALLTYPE get_Time(double* ms) override;
    HRESULT STDMETHODCALLTYPE get_SampleCount(LONGLONG* frames) override;
    HRESULT STDMETHODCALLTYPE get_SampleRate(LONG* rate) override;
    HRESULT STDMETHODCALLTYPE get_Marker(LONG* value) override;

private:
    std::shared_ptr<const ClockState> state_;
};

}  // namespace orvi::mediacore
