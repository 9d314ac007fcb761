// The format handler that serves the open file, bound once at open or create: reading and
// seeking its audio bytes, creating it, writing its header and audio, closing and finishing it.
#include "core/AudioFile4.h"
#include "core/ErrorReport.h"
#include "core/WaveFormat.h"
#include "formats/FormatTable.h"
#include "com/Text.h"
#include "platform/File.h"

namespace orvi::core {

tags::TagSet* CAudioFile4::writingTags() { return extraDataEnabled_ ? &tags_ : nullptr; }

formats::HandlerSettings CAudioFile4::handlerSettings() const
{
    formats::HandlerSettings settings;
    settings.CompressedAudio = compressedAudio_ != 0;
    settings.BroadcastMpeg = broadcastMpeg_;
    settings.FormatTag = static_cast<WORD>(sourceFormatTag_);
    settings.Delays = streamDelays_;
    return settings;
}

void CAudioFile4::setBroadcastMpeg(SHORT value)
{
    broadcastMpeg_ = value;
    if (handler_) handler_->Configure(handlerSettings());
}

bool CAudioFile4::seeksByFrame() const { return handler_ && handler_->SeeksByFrame(); }

// ---- Reading ----------------------------------------------------------------------------------

LONG CAudioFile4::readServed(BYTE* into, LONG count) { return handler_ ? handler_->Read(into, count) : 0; }

LONGLONG CAudioFile4::seekServedBytes(LONGLONG offset) { return handler_ ? handler_->SeekBytes(offset) : 0; }

LONGLONG CAudioFile4::seekServedFrames(LONGLONG target) { return handler_ ? handler_->SeekFrames(target) : 0; }

LONGLONG CAudioFile4::estimateReadBytes(LONG frames) const
{
    return handler_ ? handler_->EstimateReadBytes(currentFormat_, frames) : -1;
}

// ---- Writing ----------------------------------------------------------------------------------

// A file type that no row writes gets no handler: its writes then fail.
int CAudioFile4::createServedFile(const std::string& path, tags::TagSet* tags)
{
    const formats::FormatRow* row = formats::RowForWriting(fileType_, sourceFormatTag_);
    if (!row) return kOk;
    handler_ = row->Make(formats::kDetectNone);
    handler_->Configure(handlerSettings());
    return handlerError(handler_->Create(path, tags));
}

void CAudioFile4::writeContainerHeader()
{
    if (handler_) handler_->WriteHeader(currentFormat_);
}

LONG CAudioFile4::writeServed(const BYTE* bytes, LONG count) { return handler_ ? handler_->Write(bytes, count) : 0; }

// ---- Closing ----------------------------------------------------------------------------------

// False when what closing writes into a written file could not be written.
bool CAudioFile4::closeServedFile(tags::TagSet* tags)
{
    return !handler_ || handler_->Close(tags, static_cast<ULONGLONG>(totalSamples_)) == formats::kHandlerOk;
}

// Container extras that need the closed file: counts, comment headers, the VBR header. False
// when one of them could not be written.
bool CAudioFile4::finishWrittenFile(tags::TagSet* tags)
{
    if (!handler_) return true;
    formats::FinishedFile file;
    file.Path = writtenPath_;
    file.Tags = tags;
    file.TotalSamples = static_cast<ULONGLONG>(std::max<LONGLONG>(totalSamples_, 0));
    file.CompressedAudio = compressedAudio_ != 0;
    file.FinishWithConverter = [this](const char16_t* parameter) { return finishWithConverter(parameter); };
    return handler_->Finish(file) == formats::kHandlerOk;
}

// The converter completes what its encoder wrote, given the closed file's name.
bool CAudioFile4::finishWithConverter(const char16_t* parameter)
{
    VARIANT path;
    VariantInit(&path);
    path.vt = VT_BSTR;
    const std::u16string name16 = com::fromUtf8(writtenPath_);
    path.bstrVal = SysAllocStringLen(name16.data(), static_cast<UINT>(name16.size()));
    BSTR name = SysAllocString(parameter);
    const HRESULT hr = name && path.bstrVal ? converter_->SetAdditionalParam(name, path) : E_OUTOFMEMORY;
    SysFreeString(name);
    VariantClear(&path);
    return SUCCEEDED(hr);
}

}  // namespace orvi::core
