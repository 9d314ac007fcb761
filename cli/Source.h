// A file opened for reading through the audio file object: its stream description and
// its decoded audio, read in runs of frames.
#pragma once
#include <string>

#include "Host.h"

namespace orviaudio {

class Source {
public:
    // Opens the file (with its tags when asked, and handing out the coded stream instead of
    // PCM when `compressed`); throws Failure with the system's reason.
    Source(const std::string& path, bool withTags, bool compressed = false);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    IAudioFile4* file() const { return file_.get(); }
    // A copy of the stream's format object, or null.
    Ptr<IMediaAudioFormat> format() const;
    double durationMs() const;

    bool seekable() const;
    // Moves to a time in ms: a seek, or on a stream that cannot seek, reading up to it.
    // Throws Failure.
    void moveTo(double ms);
    // The next run of at most `frames` decoded frames; null at the end of the stream.
    Ptr<IMediaAudioBuffer> read(LONG frames);

private:
    void skipFrames(long long frames);

    Ptr<IAudioFile4> file_;
};

}  // namespace orviaudio
