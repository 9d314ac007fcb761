#include "Source.h"

namespace orviaudio {

Source::Source(const std::string& path, bool withTags) : file_(newAudioFile())
{
    if (withTags) check(file_->put_ExtraDataEnabled(VARIANT_TRUE));
    Text name(path);
    clearErrorInfo();
    check(file_->OpenFile(name.get()));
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

void Source::seek(double ms)
{
    clearErrorInfo();
    check(file_->Seek(ms));
}

Ptr<IMediaAudioBuffer> Source::read(LONG frames)
{
    Ptr<IUnknown> out;
    clearErrorInfo();
    check(file_->ReadAudioSamples(frames, out.put()));
    return out.as<IMediaAudioBuffer>(IID_IMediaAudioBuffer);
}

}  // namespace orviaudio
