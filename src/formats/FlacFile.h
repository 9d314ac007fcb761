// FLAC files. The stream is described from STREAMINFO, the Vorbis comments go into a TagSet,
// and the audio is decoded with the FLAC library's stream decoder, reading the open file or
// memory, into interleaved little-endian PCM. The handler writes no audio: a FLAC file that the component creates is
// written as raw bytes, and WriteMetadata sets its comments and sample count afterwards.
//
// Format is a WAVEFORMATEX with tag 0x5555 and a 4-byte extension holding the channel mask.
// Its bits per sample, block align and bytes per second describe the PCM that Read hands out:
// 8, 16, 24 or 32 bits (other depths are widened to the next of these, the sample in the top
// bits; 8-bit PCM is unsigned).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <orvi/Media.h>

#include "platform/File.h"
#include "tags/TagSet.h"

namespace orvi::formats {

class CMyFLACFile;

class CFlacFile {
public:
    static constexpr WORD FormatTag = 0x5555;
    static constexpr WORD FormatExtension = 4;  // the channel mask

    CFlacFile();
    virtual ~CFlacFile();  // runs Close
    CFlacFile(const CFlacFile&) = delete;
    CFlacFile& operator=(const CFlacFile&) = delete;

    // 0, 3 (cannot open for decoding) or 4 (no STREAMINFO / decoder refused). compressed:
    // describe only, create no decoder (Read then returns 0).
    int Open(const std::string& path, tags::TagSet* tags, bool compressed);
    // The same on an open file or a block of memory; the handler keeps the source.
    int Open(platform::File&& source, tags::TagSet* tags, bool compressed);
    int Open(platform::File&& source, bool compressed);
    // Interleaved little-endian PCM bytes, 0 at the end or on failure. A frame larger than
    // count is handed out over several calls; nothing is dropped.
    LONG Read(void* buffer, LONG count);
    // The sample frame reading resumes at (the target, clamped to the total when one is
    // known); 0 when closed.
    ULONGLONG Seek(ULONGLONG sample);
    void Close();
    bool IsOpen() const;  // a decoder is open

    // Replaces the Vorbis comment block with the TagSet's comments (when tags is non-null)
    // and sets STREAMINFO's total samples (when sampleCount is non-zero). True on success.
    static bool WriteMetadata(const std::string& path, tags::TagSet* tags, ULONGLONG sampleCount);
    // The tag editor's save: the Vorbis comment block replaced (or added after STREAMINFO),
    // in place when it fits the metadata's space and padding, otherwise in a file written
    // anew and renamed over the original. False when the file cannot be read or the save
    // failed; the file then is as it was.
    static bool SaveComments(const std::string& path, tags::TagSet& tags);

    std::array<BYTE, 22> Format{};  // WAVEFORMATEX (tag 0x5555) + 32-bit channel mask
    ULONGLONG TotalSamples = 0;
    ULONGLONG FileSize = 0;
    DWORD SampleRate = 0;
    DWORD Channels = 0;
    DWORD BitsPerSample = 0;     // as the stream stores them
    DWORD ChannelMask = 0;
    ULONGLONG DecodedSamples = 0;  // frames the decoder delivered since Open

private:
    friend class CMyFLACFile;

    int openSource(tags::TagSet* tags, bool compressed);
    // Tags, when non-null, are read from the open source too.
    int ReadMetadata(tags::TagSet* tags);
    void FillFormat();
    int OpenDecoder();
    // Write callback: converts one decoded frame into the decode buffer. False stops decoding.
    struct FrameShape {
        unsigned blockSize;
        unsigned channels;
        unsigned bitsPerSample;
        ULONGLONG firstSample;
    };
    bool TakeFrame(const FrameShape& frame, const std::int32_t* const samples[]);
    bool DecodeUntilBytes();
    ULONGLONG SeekByWalking(ULONGLONG sample);
    void DropBuffered();
    DWORD ContainerBytes() const;
    DWORD BlockAlign() const;

    platform::File source_;
    std::unique_ptr<CMyFLACFile> decoder_;  // reads source_
    std::vector<BYTE> decoded_;  // PCM of the last delivered frame
    std::size_t decodedValid_ = 0;
    std::size_t decodedStart_ = 0;  // first byte not handed out yet
    std::size_t decodedLimit_ = 0;  // the most a frame can take, from STREAMINFO
    ULONGLONG nextFrameSample_ = 0;  // first sample of the frame after the buffered one
    ULONGLONG streamTotal_ = 0;      // STREAMINFO's count, 0 when unknown
    bool atEnd_ = false;             // seeked to the end: nothing more to read
};

// Content probe for detection: Open on the source == 0, then Close; the source's position is kept.
bool ProbeFlac(platform::File& source);

}  // namespace orvi::formats
