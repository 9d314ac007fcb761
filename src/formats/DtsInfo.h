// DTS core streams (".dts") in any of the four sync forms: 16-bit words in either byte order,
// or 14 bits carried in each 16-bit word, in either byte order. The first frame gives the
// layout, its size and where the stream starts; the file object then serves the bytes,
// undecoded, through the raw reader with the frame size as its block size.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include <orvi/Media.h>

#include "formats/HandlerResult.h"
#include "media/WaveFormatBlock.h"
#include "platform/File.h"

namespace orvi::formats {

using media::WaveFormatBlock;

// What a DTS core frame header says.
struct DtsHeader {
    DWORD FrameSize = 0;     // bytes in the file, 14-bit forms included
    DWORD Samples = 0;       // per frame: (NBLKS + 1) × 32
    int Amode = 0;           // channel arrangement, | 0x80 when the frame carries LFE
    DWORD SampleRate = 0;
    DWORD Bitrate = 0;       // kbit/s from the RATE table (1, 2, 3 for open/variable/lossless)
    int RateCode = 0;
};

class CDtsInfo {
public:
    static constexpr std::size_t HeaderBytes = 14;   // what ParseHeader reads
    static constexpr std::size_t ScanBytes = 4096;   // of the file looked at for a frame

    CDtsInfo() = default;
    virtual ~CDtsInfo();
    CDtsInfo(const CDtsInfo&) = delete;
    CDtsInfo& operator=(const CDtsInfo&) = delete;

    HandlerResult Parse(const std::string& path);  // kFileFormatError: no frame found

    // The same on an open file or a block of memory, read from its start.

    HandlerResult Parse(platform::File& file);
    // The frame size in bytes of the frame whose header starts at `bytes` (HeaderBytes bytes
    // are read), or 0 when no frame starts there.
    static DWORD ParseHeader(const BYTE* bytes, DtsHeader& header);
    // The size of the DTS-HD extension substream whose header starts at `bytes`
    // (SubstreamHeaderBytes are read), 0 when none does.
    static constexpr std::size_t SubstreamHeaderBytes = 12;
    static DWORD ParseSubstreamHeader(const BYTE* bytes);

    WaveFormatBlock Format{};  // tag 8 with the channel mask as a 4-byte extension
    DWORD FrameSize = 0;       // the raw reader's block size
    DWORD DataOffset = 0;      // bytes before the first frame: the raw reader's data start
    ULONGLONG TotalSamples = 0;
    DtsHeader FirstFrame{};
    ULONGLONG FileSize = 0;
};

}  // namespace orvi::formats
