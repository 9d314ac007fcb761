// OpenFile: detection, the handler of the detected format, the format object, and the object
// positioned at the start of the stream.
#include "core/AudioFile4.h"
#include "com/Text.h"
#include "core/ErrorReport.h"
#include "core/WaveFormat.h"
#include "formats/FormatTable.h"
#include "media/AudioFormatCalls.h"
#include "platform/File.h"

namespace orvi::core {

using media::AudioFormatRef;
using media::MediaFormatError;
using platform::MutexLock;

HRESULT CAudioFile4::OpenFile(BSTR fileName)
{
    MutexLock lock(mutex_);
    closeCurrentFile();
    BSTR copy = SysAllocStringLen(fileName ? fileName : com::ole(u""), fileName ? SysStringLen(fileName) : 0);
    if (!copy) return E_OUTOFMEMORY;
    SysFreeString(fileName_);
    fileName_ = copy;

    const std::string path = platform::toPath(fileName_);
    tags::TagSet* tags = extraDataEnabled_ ? &tags_ : nullptr;
    if (int code = openServedFile(path, tags); code != kOk) return Report(code);

    if (!BuildFormatObject()) return Report(kAudioFormat);
    handler_->DeliveredFormat(currentFormat_);
    if (sourceFormatTag_ == WAVE_FORMAT_MUSEPACK) seekEnabled_ = VARIANT_FALSE;
    LONG rate = 0;
    try {
        rate = AudioFormatRef(format_.get()).sampleRate();
    } catch (const MediaFormatError&) {
        return Report(kAudioFormat);
    }
    duration_ = static_cast<double>(totalSamples_) * 1000.0 / rate;
    audioTrackNumber_ = 0;
    Seek(0.0);
    decoderPrimePending_ = true;
    status_ = FileStatus::Reading;
    return S_OK;
}

// The file is opened once: detection reads it, and the detected format's handler takes it
// (or is the probe that opened it).
int CAudioFile4::openServedFile(const std::string& path, tags::TagSet* tags)
{
    platform::File source;
    source.open(path, platform::OpenMode::Read, platform::ShareRead);
    formats::Detected detected = formats::DetectFormat(source, path, handlerSettings(), tags);
    if (!detected.Row) return kFileFormat;
    if (detected.Opened) {
        handler_ = std::move(detected.Opened);
    } else {
        handler_ = detected.Row->Make(detected.Code);
        handler_->Configure(handlerSettings());
        if (const formats::HandlerResult result = handler_->Open(std::move(source), path, tags);
            result != formats::kHandlerOk)
            return handlerError(result);
    }
    currentFormat_ = handler_->Format();
    totalSamples_ = static_cast<LONGLONG>(handler_->TotalSamples());
    fileType_ = detected.Row->FileType;
    return kOk;
}

// A decoder that can only start in the middle of a stream once it has seen the stream's
// header packets (Ogg Vorbis), when a seek may come before any read: the converter takes
// them before the first read or seek (not at open, so that describing a file decodes
// nothing), and keeps them across the resets of later seeks.
void CAudioFile4::primeDecoderOnce()
{
    if (!decoderPrimePending_) return;
    decoderPrimePending_ = false;
    primeDecoder();
}

void CAudioFile4::primeDecoder()
{
    constexpr ULONGLONG kLargestPrime = 64u << 20;
    const ULONGLONG bytes = handler_->DecoderPrimeBytes();
    if (bytes == 0 || bytes > kLargestPrime) return;
    handler_->SeekBytes(0);
    com::ComPtr<IMediaAudioBuffer> decoded;
    ReadCore(static_cast<LONG>(bytes), decoded);
    readError_ = kOk;
    Seek(0.0);
}

}  // namespace orvi::core
