// RIFF/WAVE files: PCM, IEEE float, extensible and every compressed format a WAVE file
// carries behind a format tag; the audio is the bytes of the data chunk.
//
// Reading: Open(path, tags, ModeRead, 0) or Open(source, tags) → kHandlerOk,
// kFileAccessError (cannot open) or kFileFormatError (not a usable WAVE file);
// Format, DataSize and TotalSamples describe the stream and the file is at the first audio
// byte; Read hands out data chunk bytes; Seek(offset, OriginData) moves by block-aligned
// byte offsets.
// Writing: Open(path, tags, ModeCreate, 0); copy the stream's wave format into Format;
// WriteHeader() once before the first Write; Write the audio; Close(frames, tags) fills in
// the data and RIFF sizes, the fact value and the tag chunks.
// Update (tag rewriting): Open(path, nullptr, ModeReadWrite, 0), Close(0, tags): the tag chunks
// of the file are replaced by those of the tag set; the audio bytes and other chunks stay.
//
// RF64 and BW64 files (a "ds64" chunk first in the form holds the 64-bit sizes) are read like
// RIFF ones. A created file whose form passes 4 GiB is turned into RF64 at close: its chunks
// move on by the size of a ds64 chunk, which is put in front of them.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <orvi/Media.h>

#include "formats/HandlerResult.h"
#include "media/WaveFormatBlock.h"
#include "platform/RiffChunkIo.h"

namespace orvi::tags {
struct TagSet;
struct RiffChunkData;
}

namespace orvi::formats {

using media::WaveFormatBlock;

class CRiffFile {
public:
    static constexpr int ModeClosed = 0;
    static constexpr int ModeRead = 1;
    static constexpr int ModeReadWrite = 2;  // tag rewriting
    static constexpr int ModeCreate = 3;
    static constexpr int OriginData = 3;  // offsets counted from the first audio byte

    CRiffFile() = default;
    virtual ~CRiffFile();
    CRiffFile(const CRiffFile&) = delete;
    CRiffFile& operator=(const CRiffFile&) = delete;

    // A file that is open is closed first. In read and update mode the header is read and the
    // tags, when a tag set is given, are read into it. Create mode writes nothing yet.
    // Returns kHandlerOk; kFileAccessError when the file cannot be opened or created;
    // kFileFormatError when it has no WAVE form,
    // format or data chunk, or a format whose length cannot be counted (0 channels, or
    // fewer than 8 bits per sample for PCM).
    HandlerResult Open(const std::string& path, tags::TagSet* tags, int mode, BYTE sharing = 0);
    // Reads an open file or a block of memory as ModeRead does; the handler keeps the source.
    HandlerResult Open(platform::File&& source, tags::TagSet* tags);
    // Read-write (tag update) mode on the file at path, which source holds open for reading
    // and writing.
    HandlerResult OpenForUpdate(platform::File&& source, const std::string& path);
    // Walks the chunks of the WAVE form for fmt, data and fact. True when a format was found.
    bool ReadHeader();
    // RIFF form, fmt, fact (and "mext" for MPEG with BroadcastMpeg), then enters the data
    // chunk. False when a step fails; the file is left as far as it got.
    bool WriteHeader();

    // Data chunk bytes from Position, never past DataSize; 0 at the end, closed or on failure.
    LONG Read(void* buffer, LONG length);
    // Appends at the end of the data chunk (update and create mode); bytes written.
    LONG Write(const void* buffer, LONG length);
    // Offset rounded toward zero to the block align, kept inside the audio data; returns the
    // offset reached. 0 when closed or for another origin.
    LONGLONG Seek(LONGLONG offset, int origin = OriginData);
    // Create mode: data size, pad byte, tag chunks, RIFF size, then the fact value when
    // sampleCount is non-zero. Update mode with a tag set: the file's tag chunks replaced by
    // new ones after the data chunk, in place when they fit the old ones' space, otherwise in
    // a file written anew and renamed over the original; the file is the old or the new one
    // at every moment. Returns kFileAccessError when the file could not be finished or closed
    // (tags that could not be saved leave the file unchanged).
    HandlerResult Close(DWORD sampleCount, tags::TagSet* tags);

    // Adds the tags of the form's tag chunks to tags (file at offset 0, Format read). True
    // when the whole walk completed.
    bool ReadTagChunks(tags::TagSet& tags);
    // Writes the tag chunks at the current position (after the data chunk, inside the form).
    bool WriteTagChunks(tags::TagSet& tags);
    // Whether the open file is an RF64 or BW64 form.
    bool IsRf64() const { return rf64_; }

    // A created form larger than this many bytes (counted from its start) is closed as RF64;
    // tests lower it to take that path with small files.
    static std::int64_t Rf64Threshold;

    SHORT BroadcastMpeg = 0;  // kept across files for the life of the object
    WaveFormatBlock Format{};
    ULONGLONG DataSize = 0;
    ULONGLONG Position = 0;     // within the audio data
    ULONGLONG TotalSamples = 0;  // sample frames
    DWORD DataOffset = 0;       // file offset of the first audio byte
    LONG Mode = ModeClosed;
    platform::RiffChunkIo Handle;
    platform::MMCKINFO Chunk{};
    platform::MMCKINFO SubChunk{};  // inside a LIST, for the tag chunks
    platform::MMCKINFO RiffChunk{};
    DWORD FactOffset = 0;  // created file: offset of the fact value
    // Created file: the full count of sample frames written, for the ds64 chunk of an RF64
    // file (the count given to Close holds its low 32 bits).
    ULONGLONG FramesWritten = 0;

private:
    enum HeaderState { HeaderNone, HeaderWritten, HeaderFailed };
    struct TailChunk {
        std::size_t offset;  // within the bytes after the data chunk
        std::size_t length;  // header, data and pad
        bool replaced;       // a tag chunk or free space
    };
    struct UpdateState {
        std::int64_t fileSize = 0;
        std::int64_t dataEnd = 0;
        std::int64_t newTailStart = 0;  // after the data and its pad byte
        std::int64_t tailStart = 0;     // the same, or the file end when the pad is missing
        std::vector<BYTE> tail;         // the bytes from tailStart to the file end
        std::size_t formTail = 0;       // of those, the ones inside the form
        std::vector<TailChunk> chunks;
        std::vector<std::int64_t> tagChunksBefore;  // offsets of tag chunks before the data
    };

    void readFormatChunk();
    void readFactChunk();
    void normaliseChannelMask();
    bool formatCountable() const;
    bool locateData();
    void countSamples();
    HandlerResult openHandle(tags::TagSet* tags, int mode);
    bool descendIntoRiff();
    bool descendIntoRf64();
    ULONGLONG chunkSize(const platform::MMCKINFO& ck) const;
    bool descendToNextChunk(platform::MMCKINFO& ck);
    bool skipChunk(platform::MMCKINFO& ck, ULONGLONG size);
    bool finishAsRf64(ULONGLONG sampleCount, const std::vector<BYTE>& tagBytes);
    bool readTagChunksPast4GiB(std::int64_t at, std::int64_t formEnd, std::vector<tags::RiffChunkData>& chunks);
    ULONGLONG blockCodedSamples() const;
    bool writeChunk(platform::FOURCC id, const void* bytes, LONG count, DWORD* dataOffset = nullptr);
    bool writeMpegExtension();
    bool finishCreated(DWORD sampleCount, tags::TagSet* tags);
    bool finishUpdated(tags::TagSet& tags);
    bool readUpdate(UpdateState& u);
    bool updateInPlace(const UpdateState& u, const std::vector<BYTE>& tagBytes);
    bool writeUpdatedFile(const UpdateState& u, const std::vector<BYTE>& tagBytes, platform::File& out);
    static std::vector<TailChunk> tailChunks(const std::vector<BYTE>& tail, std::int64_t formBytes);
    bool writeAt(std::int64_t offset, const void* bytes, LONG count);
    void reset();

    std::string path_;
    std::int64_t fileSize_ = 0;
    ULONGLONG factCount_ = 0;
    bool rf64_ = false;
    ULONGLONG ds64Riff_ = 0;  // RF64: the form's size, the data size and the frame count
    ULONGLONG ds64Data_ = 0;
    ULONGLONG ds64Samples_ = 0;
    HeaderState headerState_ = HeaderNone;
};

// Bytes to read from a stream described by format to obtain frames sample frames; outFrames
// gets the frames those bytes decode to. -1 when the size cannot be estimated.
LONGLONG EstimateAcmSizes(const WaveFormatBlock& format, LONGLONG frames, LONGLONG* outFrames);

// Whether the file begins with a RIFF form; leaves it at its start.
bool StartsWithRiff(platform::RiffChunkIo& handle);

}  // namespace orvi::formats
