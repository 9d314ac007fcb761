// Musepack SV7 and SV8 streams (".mpc", ".mp+"): the "MP+" or "MPCK" stream header, found
// after whatever tag precedes it, gives the rate, the channels and the length. The file object serves the stream from the
// header on through the raw reader. UpdateHeader completes the header of a file the writing
// path has produced.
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

class CMpegPlusInfo {
public:
    static constexpr ULONGLONG FrameSamples = 1152;
    static constexpr std::size_t HeaderBytes = 30;  // of an SV7 header that are read

    CMpegPlusInfo() = default;
    virtual ~CMpegPlusInfo();
    CMpegPlusInfo(const CMpegPlusInfo&) = delete;
    CMpegPlusInfo& operator=(const CMpegPlusInfo&) = delete;

    HandlerResult Parse(const std::string& path);  // kFileFormatError: no SV7 or SV8 header
    // The same on an open file or a block of memory, read from its start.
    HandlerResult Parse(platform::File& file);
    // Completes the header of a Musepack file written by the component; 0 on success.
    // Writes ceil(totalSamples / 1152) frames (frameCount when that is more) and, when the
    // total ends inside the last frame, the true-gapless flag with that frame's samples, into
    // a header whose frame count is a placeholder (0 or 0xFFFFFFFF); a header that states a
    // count is left as it is (0). Refuses (non-zero, nothing written) a file that does not
    // start with an SV7 header.
    static int UpdateHeader(const std::string& path, ULONGLONG frameCount, ULONGLONG totalSamples);

    WaveFormatBlock Format{};   // tag 0x888, no extension
    LONGLONG HeaderOffset = 0;  // where "MP+" starts: the raw reader's data start
    ULONGLONG TotalSamples = 0;  // SV7: whole frames, the last one cut short by a true-gapless header
    DWORD Bitrate = 0;          // kbit/s
    DWORD SampleRate = 0;
    DWORD StreamVersion = 0;    // 7 (with its flag bits, 0x17 or 0xF7) or 8
    ULONGLONG FrameCount = 0;
    ULONGLONG FileSize = 0;
};

}  // namespace orvi::formats
