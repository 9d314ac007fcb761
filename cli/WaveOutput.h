// A WAVE file written through the writing path: FileType 1, a PCM format object from the
// layout of the first buffer, CreateVideoFile, WriteAudio, CloseFile. The file is written
// under a temporary name and takes its own name only when it is complete, so a failure
// leaves whatever was there before.
#pragma once
#include <string>
#include <vector>

#include "Host.h"

namespace orviaudio {

class WaveOutput {
public:
    explicit WaveOutput(std::string path);
    ~WaveOutput();  // a file never finished is removed
    WaveOutput(const WaveOutput&) = delete;
    WaveOutput& operator=(const WaveOutput&) = delete;

    // Creates the file for audio laid out as the wave format block says and writes its header.
    void begin(const std::vector<BYTE>& block);
    bool begun() const { return static_cast<bool>(file_); }
    // Appends a buffer whose front block is the one given to begin().
    void write(IMediaAudioBuffer* buffer);
    // Writes an audio buffer made of the block and the payload.
    void write(const BYTE* payload, LONG bytes);
    // Completes the container and gives the file its name; throws Failure.
    void finish();

private:
    [[noreturn]] void fail(const Failure& failure);
    void checkHere(HRESULT hr);

    std::string path_, partPath_;
    std::vector<BYTE> block_;
    Ptr<IAudioFile4> file_;
    bool created_ = false;
    bool finished_ = false;
};

}  // namespace orviaudio
