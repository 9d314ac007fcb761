// Named parameters: the RIFF broadcast flag, and "AudioCompress::" settings for the converter.
#include <string_view>

#include "core/AudioFile4.h"
#include "com/Text.h"

namespace orvi::core {

using platform::MutexLock;

namespace {

constexpr std::u16string_view kBroadcastMpeg = u"RiffWriteBroadcastMpeg";
constexpr std::u16string_view kConverterPrefix = u"AudioCompress::";

}  // namespace

HRESULT CAudioFile4::SetAdditionalParam(BSTR name, VARIANT value)
{
    MutexLock lock(mutex_);
    std::u16string_view text = com::bstrView(name);
    if (text == kBroadcastMpeg) {
        // The first two bytes of the value field, whatever the type: VT_BOOL, VT_I2 and VT_I4 alike.
        setBroadcastMpeg(value.iVal);
        return S_OK;
    }
    if (text.starts_with(kConverterPrefix) && audioTrackNumber_ >= 0 && converter_) {
        std::u16string_view rest = text.substr(kConverterPrefix.size());
        BSTR converterName = SysAllocStringLen(rest.data(), static_cast<UINT>(rest.size()));
        if (!converterName) return E_OUTOFMEMORY;
        converter_->SetAdditionalParam(converterName, value);
        SysFreeString(converterName);
    }
    return S_OK;
}

HRESULT CAudioFile4::GetAdditionalParam(BSTR, VARIANT*)
{
    MutexLock lock(mutex_);
    return S_OK;
}

}  // namespace orvi::core

