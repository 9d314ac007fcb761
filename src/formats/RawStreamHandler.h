// The base of the adapters whose audio is the bytes of the file after a header of known
// length, served by CRawFile: the coded streams, headerless audio, ".orvif" files, and every
// stream written without a container of its own.
#pragma once
#include "formats/FormatHandler.h"
#include "formats/FrameIndex.h"
#include "formats/RawFile.h"

namespace orvi::formats {

class RawStreamHandler : public FormatHandler {
public:
    LONG Read(BYTE* into, LONG count) override { return raw_.Read(into, count); }
    LONGLONG SeekBytes(LONGLONG offset) override;
    HandlerResult Create(const std::string& path, tags::TagSet* tags) override;
    bool WriteHeader(const WaveFormatBlock& format) override;
    LONG Write(const BYTE* bytes, LONG count) override { return raw_.Write(bytes, count); }
    HandlerResult Close(tags::TagSet* tags, ULONGLONG totalSamples) override;

protected:
    // Serves the source with `headerSize` bytes before the audio, from the first audio byte;
    // blockSize 1 lets seeks land on any byte.
    HandlerResult openRaw(platform::File&& source, ULONGLONG headerSize = 0, LONG blockSize = 0);
    // Audio bytes of the open file: its size less the header.
    ULONGLONG audioBytes() const { return raw_.Size > raw_.HeaderSize ? raw_.Size - raw_.HeaderSize : 0; }

    CRawFile raw_;
    bool created_ = false;
};

// A stream of frames that the frame index finds for exact seeks (ADTS, AC-3, DTS).
class FramedStreamHandler : public RawStreamHandler {
public:
    bool SeeksByFrame() const override { return true; }
    LONGLONG SeekFrames(LONGLONG target) override;

protected:
    CFrameIndex frames_;
};

}  // namespace orvi::formats
