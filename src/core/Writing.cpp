// Creating, writing and closing files: the converter prepared for encoding, the container
// header taken from the first buffer, the counters, and the container finished at close.
#include <cstring>

#include "core/AudioFile4.h"
#include "com/Text.h"
#include "core/ErrorReport.h"
#include "core/WaveFormat.h"
#include "media/AudioFormatCalls.h"
#include "platform/File.h"

namespace orvi::core {

using media::AudioFormatRef;
using media::MediaFormatError;
using platform::MutexLock;

namespace {

// Drained buffers of one file, at most; an encoder that keeps answering is cut off here.
constexpr int kMaxDrainedBuffers = 4096;

}  // namespace

HRESULT CAudioFile4::CreateVideoFile(BSTR fileName)
{
    MutexLock lock(mutex_);
    BSTR copy = SysAllocStringLen(fileName ? fileName : com::ole(u""), fileName ? SysStringLen(fileName) : 0);
    closeCurrentFile();
    if (!copy) return E_OUTOFMEMORY;
    SysFreeString(fileName_);
    fileName_ = copy;
    currentFormat_.fill(0);

    // Coded buffers bypass the converter, so a format it cannot encode can still be written.
    converter_->SetInputFormat(format_.get());
    if (converter_->Reset(CONVERTER_RESET_ENCODE) != S_OK && !compressedAudio_) return Report(kFileFormat);
    if (!format_) return E_POINTER;
    try {
        sourceFormatTag_ = AudioFormatRef(format_.get()).formatTag();
    } catch (const MediaFormatError&) {
        return Report(kFileFormat);
    }

    if (int code = startWrittenFile(platform::toPath(fileName_)); code != kOk) return Report(code);
    status_ = FileStatus::Writing;
    return S_OK;
}

// A new file is written in place, so hosts may read it while it grows; an existing one stays
// whole until the new one is finished beside it. An empty file (a host's placeholder) and a
// device have nothing to keep.
int CAudioFile4::startWrittenFile(const std::string& target)
{
    writeFailed_ = false;
    writtenPath_ = target;
    replacement_.reset();
    if (platform::isRegularFile(target) && platform::fileSize(target) > 0) {
        replacement_ = std::make_unique<platform::FileReplacement>(target);
        if (!replacement_->begin()) {
            replacement_.reset();
            return kFileAccess;
        }
        replacement_->file().close();
        writtenPath_ = replacement_->temporaryPath();
    }
    const int code = createServedFile(writtenPath_, writingTags());
    if (code != kOk) replacement_.reset();
    return code;
}

HRESULT CAudioFile4::WriteAudio(IUnknown* buffer)
{
    MutexLock lock(mutex_);
    if (status_ != FileStatus::Writing) return S_OK;
    if (!buffer) return Report(kMemory);

    com::ComPtr<IMediaAudioBuffer> output;
    LONGLONG frames = 0;
    if (compressedAudio_) {
        buffer->QueryInterface(IID_IMediaAudioBuffer, output.putVoid());
    } else {
        auto input = com::ComPtr<IUnknown>(buffer).as<IMediaAudioBuffer>(IID_IMediaAudioBuffer);
        if (!input) return Report(kMemory);
        com::ComPtr<IMediaAudioClock> clock;
        converter_->GetClock(clock.put());
        const LONGLONG before = samplePosition_;
        HRESULT hr = converter_->Convert(input.get(), output.put());
        LONGLONG consumed = before;
        if (clock) clock->get_SampleCount(&consumed);
        if (hr != S_OK) return hr;
        if (!output) return Report(kMemory);
        frames = consumed - before;
    }
    if (!output) return Report(kMemory);
    int code = writeBuffer(output.get(), frames, true);
    duration_ = currentTime_;
    totalSamples_ = samplePosition_;
    return Report(code);
}

// Appends one buffer in the output format: the first one decides the container header.
// Returns 3 for a short write, 4 for a buffer without a usable wave format.
int CAudioFile4::writeBuffer(IMediaAudioBuffer* buffer, LONGLONG frames, bool advance)
{
    LONG size = 0;
    BYTE* bytes = nullptr;
    buffer->get_DataSize(&size);
    buffer->get_Buffer(&bytes);
    if (!bytes || size < static_cast<LONG>(sizeof(WAVEFORMATEX))) return kFileFormat;
    const WORD extra = platform::ReadLe16(bytes + 16);
    const LONG front = static_cast<LONG>(sizeof(WAVEFORMATEX)) + extra;
    if (extra > WAVE_FORMAT_MAX_EXTRA || front > size) return kFileFormat;

    if (media::WaveTag(currentFormat_) == 0) {
        media::AssignWaveFormat(currentFormat_, bytes, static_cast<std::size_t>(front));
        writeContainerHeader();
    }
    const LONG payload = size - front;
    if (payload <= 0) return kOk;

    if (frames <= 0) frames = framesInPayload(payload);
    const LONG written = writeServed(bytes + front, payload);
    if (written < payload) writeFailed_ = true;
    if (advance) {
        samplePosition_ += frames;
        LONG rate = 0;
        try {
            rate = AudioFormatRef(format_.get()).sampleRate();
        } catch (const MediaFormatError&) {
        }
        if (rate > 0) currentTime_ += static_cast<double>(frames) * 1000.0 / rate;
    }
    return written < payload ? kFileAccess : kOk;
}

LONGLONG CAudioFile4::framesInPayload(LONG payload) const
{
    const WAVEFORMATEX wf = media::WaveHeader(currentFormat_);
    if (wf.nAvgBytesPerSec > 0)
        return static_cast<LONGLONG>(static_cast<ULONGLONG>(wf.nSamplesPerSec) * static_cast<ULONGLONG>(payload) /
                                     wf.nAvgBytesPerSec);
    return wf.nBlockAlign > 0 ? payload / wf.nBlockAlign : 0;
}

// What an encoder still holds goes into the file before the container is finished; the
// frames it had taken in without giving output yet are counted with its tail.
void CAudioFile4::drainConverter()
{
    com::ComPtr<IMediaAudioClock> clock;
    converter_->GetClock(clock.put());
    for (int i = 0; i < kMaxDrainedBuffers; ++i) {
        com::ComPtr<IMediaAudioBuffer> tail;
        if (FAILED(converter_->Drain(tail.put()))) {
            writeFailed_ = true;
            break;
        }
        if (!tail) break;
        LONGLONG consumed = samplePosition_;
        if (clock) clock->get_SampleCount(&consumed);
        const LONGLONG pending = consumed - samplePosition_;
        if (writeBuffer(tail.get(), pending > 0 ? pending : 0, pending > 0) != kOk) writeFailed_ = true;
    }
    duration_ = currentTime_;
    totalSamples_ = samplePosition_;
}

HRESULT CAudioFile4::CloseFile()
{
    MutexLock lock(mutex_);
    const bool closed = closeCurrentFile();
    clearTags();
    audioTrackNumber_ = -1;
    compressedAudio_ = 0;
    streamDelays_ = {};
    status_ = FileStatus::Closed;
    return closed ? S_OK : Report(kFileAccess);
}

// False when a file being written could not be written whole; an existing file it was to
// replace then stays as it was.
bool CAudioFile4::closeCurrentFile()
{
    const bool writing = status_ == FileStatus::Writing;
    tags::TagSet* tags = writing ? writingTags() : nullptr;
    if (writing && !compressedAudio_ && converter_) drainConverter();
    bool whole = closeServedFile(tags) && !writeFailed_;
    if (writing) whole = finishWrittenFile(tags) && whole;
    handler_.reset();
    if (replacement_) {
        if (!whole || !replacement_->commit()) {
            replacement_->abandon();
            whole = false;
        }
        replacement_.reset();
    }
    writeFailed_ = false;
    writtenPath_.clear();

    currentTime_ = 0.0;
    samplePosition_ = 0;
    carry_.reset();
    carryCount_ = 0;
    coreInput_.reset();
    decoderPrimePending_ = false;
    sourceFormatTag_ = 0;
    seekEnabled_ = VARIANT_TRUE;
    currentFormat_.fill(0);
    status_ = FileStatus::Closed;
    return whole || !writing;
}

}  // namespace orvi::core
