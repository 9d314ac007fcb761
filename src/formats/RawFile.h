// A file seen as a header of known length followed by audio bytes: headerless audio, the
// coded streams whose headers a stream parser has read, ".orvif" files, and every stream the
// writing path puts out without a container of its own.
//
// Use by the file object (reading):
//   raw.Open(path, CRawFile::ModeRead, 0);   // kHandlerOk, or kFileAccessError when the file cannot be opened
//   raw.HeaderSize = headerLength;           // bytes before the first audio byte
//   raw.BlockSize = 1;                       // seek alignment, when the stream needs one
//   raw.Seek(0, CRawFile::OriginData);       // file pointer onto the first audio byte
//   n = raw.Read(buffer, count);             // audio to the end of the file
// Writing: Open(path, ModeCreate, 0), Write(...), Close(). Handle is the open file, used
// directly by the ID3 writer to put tags before or after the audio.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <orvi/Media.h>

#include "formats/HandlerResult.h"
#include "media/WaveFormatBlock.h"
#include "platform/File.h"

namespace orvi::formats {

using media::WaveFormatBlock;

class CRawFile {
public:
    static constexpr int ModeClosed = 0;
    static constexpr int ModeRead = 1;
    static constexpr int ModeReadWrite = 2;
    static constexpr int ModeCreate = 3;
    static constexpr int OriginData = 3;  // offsets counted from the first audio byte

    CRawFile() = default;
    virtual ~CRawFile();
    CRawFile(const CRawFile&) = delete;
    CRawFile& operator=(const CRawFile&) = delete;

    // sharing: 0x30 or 0x40 widen read sharing to read and write sharing. Closes a file that
    // is open first. Returns kHandlerOk, or kFileAccessError when the file cannot be opened or
    // created.
    HandlerResult Open(const std::string& path, int mode, unsigned sharing = 0);
    // Read mode on a file already open (or a block of memory), from its start; kFileAccessError
    // when closed.
    HandlerResult Open(platform::File&& source);
    // Bytes read at the file pointer, 0 at the end, when closed or on an error.
    LONG Read(void* buffer, LONG count);
    // Bytes written at the file pointer; 0 when closed, in read mode or on an error.
    LONG Write(const void* buffer, LONG count);
    // Origin 3 only: moves to HeaderSize + offset rounded down to BlockSize; returns the new
    // Position, or 0 when nothing was done (closed, create mode, other origin, negative offset,
    // failure).
    LONGLONG Seek(LONGLONG offset, int origin = OriginData);
    // kFileAccessError when the system reports a failed write at closing.
    HandlerResult Close();

    ULONGLONG Size = 0;      // file size when opened, grown by every byte written
    ULONGLONG Position = 0;  // of the next read or write, counted from the end of the header
    LONG BlockSize = 1;      // seek alignment; 1 after every open
    DWORD HeaderSize = 0;    // bytes before the audio ("data start"); 0 after every open
    platform::File Handle;   // closed when the handler is closed
    int Mode = ModeClosed;
};

// Headerless audio: the file says nothing about its layout, so the format tag comes from the
// extension and the layout is assumed (8000 Hz, mono, 16 bits per sample); a host that knows
// better puts the real format afterwards.

// Format tag of a headerless file by its lower-cased extension, dot included: ".vox" 0x17,
// ".g721" 0x40, ".g723" 0x14, ".g726" 0x64, ".g7231" 0x42, ".g729" 0x83, ".gsm" 0x31 (33-byte
// GSM 6.10 frames); 1 (PCM) for ".spx", ".pcm", ".raw", ".dat", ".adpcm", ".lpcm"; 0 for an
// extension that is not headerless.
WORD HeaderlessFormatTag(std::string_view extension);
// The same by detection code: 5 to 10 and 41 give the tags above, every other code PCM (1).
WORD HeaderlessFormatTagForCode(int detectionCode);

// The assumed layout for a headerless file with that format tag: 8000 Hz, one channel,
// 16 bits per sample, no extension. Block align and average bytes per second are those of
// the tag's coding at that rate (PCM: 2 and 16000; the 4-bit ADPCM codings: 1 and 4000), so
// that lengths and seeks come out right; 0 for a tag whose coding has no fixed rate.
WaveFormatBlock GuessHeaderlessFormat(WORD formatTag);

// Sample frames in `bytes` bytes of audio in the given layout: whole frames of PCM
// (tag 1, or 0xFFFE) by channels and bytes per sample, otherwise rate × bytes / average
// bytes per second. 0 when the layout gives no divisor.
LONGLONG HeaderlessSampleCount(const WaveFormatBlock& format, ULONGLONG bytes);

}  // namespace orvi::formats
