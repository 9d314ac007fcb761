/*
 * Wraps one audio file object: the constructor sets its options and opens it, reads advance its
 * position, and the destructor closes it. `moveTo` seeks where the stream allows it and otherwise
 * decodes and drops frames through `skipFrames` and `read`. A failed open, seek or read throws,
 * whereas the plain getters start from null, zero or false and ignore the result code.
 */
#include "Source.h"

#include <algorithm>
#include <cmath>

#include "InputFile.h"

namespace orviaudio {

Source::Source(const std::string& path, bool withTags, bool compressed) : file_(newAudioFile())
{
    if (withTags) check(file_->put_ExtraDataEnabled(VARIANT_TRUE));
    if (compressed) check(file_->put_CompressedAudio(VARIANT_TRUE));
    Text name(path);
    clearErrorInfo();
    const HRESULT hr = file_->OpenFile(name.get());
    if (FAILED(hr)) throw withOpenReason(path, failureOf(hr));
}

Source::~Source()
{
    if (file_) file_->CloseFile();
}

Ptr<IMediaAudioFormat> Source::format() const
{
    Ptr<IUnknown> unknown;
    file_->get_audioFormat(unknown.put());
    return unknown.as<IMediaAudioFormat>(IID_IMediaAudioFormat);
}

double Source::durationMs() const
{
    double ms = 0;
    file_->get_audioDuration(&ms);
    return ms;
}

bool Source::seekable() const
{
    VARIANT_BOOL enabled = VARIANT_FALSE;
    file_->get_SeekEnabled(&enabled);
    return enabled != VARIANT_FALSE;
}

void Source::moveTo(double ms)
{
    if (seekable()) {
        clearErrorInfo();
        check(file_->Seek(ms));
        return;
    }
    auto format = this->format();
    // Counted from the current position, so this suits a stream not yet read: 1500 ms at 44100 Hz
    // is 66150 frames.
    skipFrames(std::llround(ms * formatValue(format.get(), &IMediaAudioFormat::get_SampleRate) / 1000.0));
}

void Source::skipFrames(long long frames)
{
    constexpr LONG kFramesPerSkip = 16384;
    while (frames > 0) {
        auto buffer = read(static_cast<LONG>(std::min<long long>(frames, kFramesPerSkip)));
        BufferView view;
        // The end of the stream stops the skip quietly, and a zero blockAlign never reaches the
        // division below.
        if (!buffer || !viewBuffer(buffer.get(), view) || view.layout.blockAlign <= 0) return;
        const LONG got = view.payloadSize / view.layout.blockAlign;
        if (got <= 0) return;
        frames -= got;
    }
}

Ptr<IMediaAudioBuffer> Source::read(LONG frames)
{
    Ptr<IUnknown> out;
    clearErrorInfo();
    check(file_->ReadAudioSamples(frames, out.put()));
    return out.as<IMediaAudioBuffer>(IID_IMediaAudioBuffer);
}

}  // namespace orviaudio
