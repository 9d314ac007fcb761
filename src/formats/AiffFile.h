// AIFF and AIFC files, read and written, and Sun/NeXT (.snd, .au) files, read.
//
// Reading: Open(path, ModeRead, 0) or Open(source) parses the header (AIFF/AIFC first, then Sun/NeXT) and
// leaves the file at the first sound byte; Format and TotalSamples describe the stream;
// Read hands out the sound bytes, linear PCM converted to the wave format's layout
// (little-endian, 8-bit unsigned); Seek(offset, OriginData) moves by byte offsets.
// Writing: Open(path, ModeCreate, 0); copy the stream's wave format into Format; WriteHeader()
// once before the first Write; Write the sound bytes in wave layout; Close() fills in the sizes.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <orvi/Media.h>

#include "formats/HandlerResult.h"
#include "media/WaveFormatBlock.h"
#include "platform/File.h"

namespace orvi::formats {

using media::WaveFormatBlock;

// Rows of the AIFC compression table (the compression index).
enum AiffCompression : int {
    kAiffNone = 0,
    kAiffAce2 = 1,
    kAiffAce8 = 2,
    kAiffMac3 = 3,
    kAiffMac6 = 4,
    kAiffFl32 = 5,
    kAiffFl64 = 6,
    kAiffAlaw = 7,
    kAiffUlaw = 8,
    kAiffG721 = 9,
    kAiffG723 = 10,
    kAiffVox = 11,
    kAiffGsm = 12,
    kAiffIma4 = 13,
    kAiffG726 = 14,
    kAiffQdm2 = 15,
    kAiffSowt = 16,  // little-endian PCM
    kAiffTwos = 17,  // big-endian PCM, as "none"
    kAiffIn24 = 18,
    kAiffIn32 = 19,
    kAiffNoRow = -1,
};

// Apple's IMA ADPCM ("ima4", format tag 3017): packets of 34 bytes per channel, 64 samples each.
constexpr WORD kIma4PacketBytes = 34;
constexpr WORD kIma4PacketSamples = 64;
// MACE 3:1 and 6:1: packets of 6 samples, 2 or 1 bytes per channel.
constexpr WORD kMacePacketSamples = 6;

class CAiffFile {
public:
    static constexpr int ModeClosed = 0;
    static constexpr int ModeRead = 1;
    static constexpr int ModeReadWrite = 2;
    static constexpr int ModeCreate = 3;

    static constexpr int HeaderNone = 0;
    static constexpr int HeaderAiff = 1;  // AIFF/AIFC read, or the AIFC header written
    static constexpr int HeaderSnd = 2;   // Sun/NeXT read

    static constexpr int OriginCurrent = 1;  // from the current byte position
    static constexpr int OriginEnd = 2;      // from the end of the sound data
    static constexpr int OriginData = 3;     // from the first sound byte

    CAiffFile() = default;
    virtual ~CAiffFile();
    CAiffFile(const CAiffFile&) = delete;
    CAiffFile& operator=(const CAiffFile&) = delete;

    // mode 1 read, 2 read and write, 3 create (nothing is written until WriteHeader).
    // Returns kHandlerOk, kFileAccessError when the file cannot be opened, kFileFormatError
    // when no header parses (closed then).
    HandlerResult Open(const std::string& path, int mode, unsigned sharing = 0);
    // Reads the header of an open file or a block of memory, as mode 1 does; the handler keeps
    // the source. kFileAccessError when it is not open.
    HandlerResult Open(platform::File&& source);
    // Fills in the sizes of a file whose header this handler wrote, then closes and resets.
    // kFileAccessError when the sizes or the last bytes of a written file could not be written.
    HandlerResult Close();

    // Sound bytes from the current position, at most to the end of the sound data; linear
    // PCM only in whole samples. 0 at the end, when closed or on an error.
    LONG Read(void* buffer, LONG count);
    // In modes 2 and 3 (after WriteHeader in mode 3): bytes taken, 0 on an error or when the
    // file would outgrow the 32-bit AIFF sizes.
    LONG Write(const void* buffer, LONG count);
    // Offset rounded down to the block align; returns the byte position reached, 0 when
    // nothing moved (closed, create mode, bad origin, negative target).
    LONGLONG Seek(LONGLONG offset, int origin = OriginData);

    // The AIFC header for Format (PCM of 8 to 32 bits, A-law, mu-law, GSM 6.10, ima4) with
    // placeholder sizes; false for another format or when a write fails.
    bool WriteHeader();

    bool ReadAiffHeader();
    bool ReadSndHeader();
    // Builds Format for the compression index; leaves format tag 0 when it has no mapping.
    void SetFormat(DWORD rate, int channels, int sampleSize, int compressionIndex);

    WaveFormatBlock Format{};
    int HeaderState = HeaderNone;
    int CompressionIndex = kAiffNone;
    ULONGLONG DataOffset = 0;  // file offset of the first sound byte
    platform::File Handle;
    int Mode = ModeClosed;
    ULONGLONG FrameCountFieldPos = 0;  // COMM numSampleFrames, recorded by WriteHeader
    ULONGLONG SsndSizeFieldPos = 0;    // SSND chunk size, recorded by WriteHeader
    ULONGLONG DataSize = 0;            // sound bytes: from the header, or written so far
    ULONGLONG Position = 0;            // counted from DataOffset
    ULONGLONG TotalSamples = 0;        // sample frames

private:
    HandlerResult openHandle(int mode);
    bool isLinearPcm() const;
    bool isFloat() const;
    unsigned sampleBytes() const;
    bool computeTotalSamples();
    bool finishFormat();
    bool fixUpSizes();
    bool writeWhole(const BYTE* bytes, std::size_t count);
    void resetState();

    ULONGLONG fileSize_ = 0;
    bool headerWritten_ = false;
    std::array<BYTE, 8> pending_{};  // start of a sample split between two writes
    std::size_t pendingCount_ = 0;
    std::vector<BYTE> work_;
};

// IEEE 754 80-bit extended values, big-endian, as the COMM chunk stores the sample rate.
double IeeeExtendedToReal(const BYTE bytes[10]);
void RealToIeeeExtended(double value, BYTE bytes[10]);

}  // namespace orvi::formats
