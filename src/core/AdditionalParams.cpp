// Named parameters: the RIFF broadcast flag, the encoder delay and padding of a coded stream
// (read from an open file, given for a created one), and "AudioCompress::" settings for the
// converter.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/AudioFile4.h"
#include "com/Text.h"

namespace orvi::core {

using platform::MutexLock;

namespace {

constexpr std::u16string_view kBroadcastMpeg = u"RiffWriteBroadcastMpeg";
constexpr std::u16string_view kConverterPrefix = u"AudioCompress::";
constexpr std::u16string_view kEncoderDelay = u"MpegEncoderDelay";
constexpr std::u16string_view kPadding = u"MpegPadding";
constexpr std::u16string_view kEncoder = u"MpegEncoder";

// A delay or padding in samples, as the header's 12-bit fields hold it.
std::optional<std::uint32_t> delayValue(const VARIANT& value)
{
    LONG v = 0;
    if (value.vt == VT_I4) v = value.lVal;
    else if (value.vt == VT_I2) v = value.iVal;
    else return std::nullopt;
    if (v < 0 || v > 4095) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// The delays apply to the stream of the file created next (with CompressedAudio), until CloseFile.
HRESULT CAudioFile4::setStreamDelay(std::u16string_view name, const VARIANT& value)
{
    if (value.vt == VT_EMPTY) {
        streamDelays_ = {};
        return S_OK;
    }
    if (name == kEncoder) {
        if (value.vt != VT_BSTR) return E_INVALIDARG;
        const std::string text = com::toUtf8(com::bstrView(value.bstrVal));
        const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
        if (text.size() > 9 || !printable) return E_INVALIDARG;
        streamDelays_.Encoder = text;
        return S_OK;
    }
    const auto samples = delayValue(value);
    if (!samples) return E_INVALIDARG;
    (name == kEncoderDelay ? streamDelays_.EncoderDelay : streamDelays_.Padding) = *samples;
    streamDelays_.Known = true;
    if (handler_) handler_->Configure(handlerSettings());
    return S_OK;
}

HRESULT CAudioFile4::SetAdditionalParam(BSTR name, VARIANT value)
{
    MutexLock lock(mutex_);
    std::u16string_view text = com::bstrView(name);
    if (text == kBroadcastMpeg) {
        // The first two bytes of the value field, whatever the type: VT_BOOL, VT_I2 and VT_I4 alike.
        setBroadcastMpeg(value.iVal);
        return S_OK;
    }
    if (text == kEncoderDelay || text == kPadding || text == kEncoder) return setStreamDelay(text, value);
    if (text.starts_with(kConverterPrefix) && audioTrackNumber_ >= 0 && converter_) {
        std::u16string_view rest = text.substr(kConverterPrefix.size());
        BSTR converterName = SysAllocStringLen(rest.data(), static_cast<UINT>(rest.size()));
        if (!converterName) return E_OUTOFMEMORY;
        converter_->SetAdditionalParam(converterName, value);
        SysFreeString(converterName);
    }
    return S_OK;
}

// The open file's encoder delay and padding when its stream header records them; for any
// other name, or a file without them, the VARIANT is left as it was.
HRESULT CAudioFile4::GetAdditionalParam(BSTR name, VARIANT* value)
{
    MutexLock lock(mutex_);
    std::u16string_view text = com::bstrView(name);
    if (!value || !handler_ || status_ == FileStatus::Writing) return S_OK;
    if (text != kEncoderDelay && text != kPadding && text != kEncoder) return S_OK;
    const formats::StreamDelays delays = handler_->Delays();
    if (!delays.Known) return S_OK;
    VariantClear(value);
    if (text == kEncoder) {
        const std::u16string wide = com::fromUtf8(delays.Encoder);
        value->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (!value->bstrVal) return E_OUTOFMEMORY;
        value->vt = VT_BSTR;
        return S_OK;
    }
    value->vt = VT_I4;
    value->lVal = static_cast<LONG>(text == kEncoderDelay ? delays.EncoderDelay : delays.Padding);
    return S_OK;
}

}  // namespace orvi::core

