// The operations the audio file object needs from any file it serves, bound once when the
// file is opened or created. Each format's adapter implements them over its handler class.
//
// Reading: Open, then Read and SeekBytes (or SeekFrames when SeeksByFrame), Close.
// Writing: Create, WriteHeader with the first buffer's wave format, Write, Close, then Finish
// with the file closed (counts, comment headers, the VBR header).
// Tags, for the tag editor: ReadTags opens the file; WriteTags works on the file the editor opened.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <orvi/Media.h>

#include "formats/HandlerResult.h"
#include "media/WaveFormatBlock.h"
#include "platform/File.h"

namespace orvi::tags {
struct TagSet;
}

namespace orvi::formats {

using media::WaveFormatBlock;

// The encoder delay and padding of a coded stream, in samples, as its header gives them.
struct StreamDelays {
    bool Known = false;
    std::uint32_t EncoderDelay = 0;  // 0..4095
    std::uint32_t Padding = 0;       // 0..4095
    std::string Encoder;             // the encoder the header names (nine characters at most)
};

// The object's settings that a handler follows; the object gives them before Open or Create
// and again whenever they change.
struct HandlerSettings {
    bool CompressedAudio = false;  // coded bytes are handed out as stored: no decoder needed
    SHORT BroadcastMpeg = 0;       // RIFF files of MPEG audio get the "mext" chunk
    WORD FormatTag = 0;            // creating: the tag of the stream that will be written
    StreamDelays Delays;           // creating a stream of coded bytes: the delays its header keeps
};

// What finishing a written file needs.
struct FinishedFile {
    std::string Path;
    tags::TagSet* Tags = nullptr;
    ULONGLONG TotalSamples = 0;
    bool CompressedAudio = false;
    // Hands the closed file's name to the converter under this parameter, so that it completes
    // what its encoder wrote. False when the converter could not.
    std::function<bool(const char16_t* parameter)> FinishWithConverter;
};

struct BitrateRange {
    double Lowest = 0;  // kbit/s
    double Highest = 0;
};

class FormatHandler {
public:
    virtual ~FormatHandler() = default;

    // ---- Reading
    // Describes the stream of the opened source (a source that is not open is a file access
    // error) into Format() and TotalSamples() and stands at the first audio byte; with tags, the
    // file's tags are read into them. path is the source's file.
    virtual HandlerResult Open(platform::File&& source, const std::string& path, tags::TagSet* tags) = 0;
    // The same on the file at path, opened for reading.
    HandlerResult Open(const std::string& path, tags::TagSet* tags);
    // After an Open without tags: reads the tags as Open would have, keeping the read position.
    // Only formats probed by opening need it.
    virtual void ReadTagsOfOpenFile(tags::TagSet&) {}
    // Audio bytes at the read position; 0 at the end, when closed or on an error.
    virtual LONG Read(BYTE* into, LONG count) = 0;
    // Moves to a byte offset counted from the first audio byte; returns the offset reached.
    virtual LONGLONG SeekBytes(LONGLONG offset) = 0;
    // Whether Read can hand out the stream's coded bytes as stored (CompressedAudio).
    virtual bool ReadsCodedBytes() const { return true; }
    // Whether seeks go by sample frame (SeekFrames) rather than by byte offset.
    virtual bool SeeksByFrame() const { return false; }
    // Moves to where decoding resumes for the sample frame target; returns the first frame
    // that the reset decoder delivers from there.
    virtual LONGLONG SeekFrames(LONGLONG) { return 0; }
    // Decoded frames to drop after a seek before the frame SeekFrames returned.
    virtual ULONGLONG SamplesToDrop() const { return 0; }
    // Whether decoded frames past TotalSamples are padding that reading must not hand out.
    virtual bool EndsAtTotalSamples() const { return false; }
    // Bytes from the first audio byte that a decoder must see once before any seek.
    virtual ULONGLONG DecoderPrimeBytes() const { return 0; }
    virtual BitrateRange Bitrates() const { return {}; }
    // The encoder delay and padding the stream's header records.
    virtual StreamDelays Delays() const { return {}; }
    // Sets what the format object can say beyond the wave format (object type, bit rates);
    // stored is the stream's wave format as the object keeps it.
    virtual void DescribeFormat(IMediaAudioFormat* format, const WaveFormatBlock& stored) const;
    // The wave format of the bytes Read hands out, made from the stream's (in place).
    virtual void DeliveredFormat(WaveFormatBlock& format) const;
    // A host gave the stream's real layout: the length it gives, when the file's own header
    // did not say. False when the handler keeps its own count.
    virtual bool CountForLayout(const WaveFormatBlock& layout, LONGLONG& totalSamples) const;
    // Bytes to read for `frames` decoded sample frames; -1 when unknown.
    virtual LONGLONG EstimateReadBytes(const WaveFormatBlock& format, LONG frames) const;

    // ---- Writing
    virtual HandlerResult Create(const std::string& path, tags::TagSet* tags) = 0;
    // The container header for the stream, before the first Write. False on failure.
    virtual bool WriteHeader(const WaveFormatBlock& format) = 0;
    // Bytes written.
    virtual LONG Write(const BYTE* bytes, LONG count) = 0;
    // Closes the file; a created file gets its sizes and, with tags, the tags kept in the
    // stream. totalSamples: the frames written (or read). kFileAccessError when what a created
    // file gets at closing could not be written.
    virtual HandlerResult Close(tags::TagSet* tags, ULONGLONG totalSamples) = 0;
    // After Close of a created file: what needs the closed file. kFileAccessError when it could
    // not be written.
    virtual HandlerResult Finish(const FinishedFile&) { return kHandlerOk; }

    // ---- Tags of a file that is not being read or written
    // Reading opens the file as Open does. Writing saves the tag set (null: none given, and
    // each format does what its writer does without one) into the file at path, which `file`
    // holds open (for writing, where it could be opened so); the handler closes it before it
    // replaces the file or saves by path. The file is whole at every moment and unchanged when
    // the save fails; a format that keeps no tags refuses with kFileFormatError.
    virtual HandlerResult ReadTags(const std::string& path, tags::TagSet& tags);
    virtual HandlerResult WriteTags(platform::File&& file, const std::string& path, tags::TagSet* tags);

    void Configure(const HandlerSettings& settings) { settings_ = settings; }
    const WaveFormatBlock& Format() const { return format_; }
    ULONGLONG TotalSamples() const { return totalSamples_; }

protected:
    void setFormat(const BYTE* block, std::size_t size);
    HandlerSettings settings_;
    WaveFormatBlock format_{};
    ULONGLONG totalSamples_ = 0;
};

}  // namespace orvi::formats
