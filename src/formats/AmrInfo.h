// AMR narrowband ("#!AMR\n", ".amr") and wideband ("#!AMR-WB\n", ".awb") storage files: the
// mode from the first frame, the length by walking the frame headers, and a wave format block
// with tag 0x136 whose one extension word is the first frame's type.
//
// Use by the file object:
//   CAmrInfo amr;
//   HandlerResult rc = amr.Parse(path);   // Format is built whatever rc is
//   block  = amr.Format;
//   length = amr.TotalSamples;  // frames x 160 (narrowband) or x 320 (wideband)
//   raw data start := amr.DataOffset (the magic's length, 6 or 9)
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

class CAmrInfo {
public:
    CAmrInfo() = default;
    virtual ~CAmrInfo();
    CAmrInfo(const CAmrInfo&) = delete;
    CAmrInfo& operator=(const CAmrInfo&) = delete;

    HandlerResult Parse(const std::string& path);  // Format is built whatever the result

    // The same on an open file or a block of memory, read from its start.

    HandlerResult Parse(platform::File& file);

    // Bytes of a whole frame of this type (header byte included); 0 for a type that has none.
    static unsigned FrameBytes(bool wideband, unsigned frameType);

    ULONGLONG TotalSamples = 0;
    WaveFormatBlock Format{};  // tag 0x136
    ULONGLONG DataOffset = 0;  // 6 or 9: length of the magic
    ULONGLONG FrameCount = 0;
    ULONGLONG FileSize = 0;
    DWORD FrameSize = 0;       // bytes of a whole frame of the first frame's type, header included
    float Bitrate = 0;         // kbit/s of the first frame's mode, 0 until known
    int FrameType = -1;        // of the first frame, -1 until accepted
    DWORD SampleRate = 0;      // 8000 or 16000 once the magic is known
    bool Wideband = false;

private:
    HandlerResult ParseFile(platform::File& file);
    bool CheckFrame(unsigned frameType) const;
    void BuildWaveFormat();
};

}  // namespace orvi::formats
