// AAC in ADTS framing (".aac"): the stream parameters from the first frame header, the length
// by walking the frames, and a wave format block with the AAC extension. The parser only
// describes the stream; the raw reader serves the whole file and the decoder finds the frames.
//
// Use by the file object:
//   CAacInfo aac;
//   HandlerResult rc = aac.Parse(path);   // kFileFormatError: no usable ADTS stream
//   block  = aac.Format;        // tag 0xA106, cbSize 15: channel mask, 0, profile, header
//   length = aac.TotalSamples;  // frames x 1024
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

class CAacInfo {
public:
    static constexpr std::size_t kAdtsHeaderSize = 7;
    static constexpr ULONGLONG kSamplesPerFrame = 1024;

    CAacInfo() = default;
    virtual ~CAacInfo();
    CAacInfo(const CAacInfo&) = delete;
    CAacInfo& operator=(const CAacInfo&) = delete;

    HandlerResult Parse(const std::string& path);

    // The same on an open file or a block of memory, read from its start.

    HandlerResult Parse(platform::File& file);
    // The length of the ADTS frame whose header starts at p (kAdtsHeaderSize bytes are read),
    // header included, or 0 when no usable frame starts there; samples: what it decodes to.
    static DWORD ParseFrame(const BYTE* p, DWORD& samples);
    // Whether the frame at p continues the stream whose first frame is at first: the same
    // sampling index and channel configuration.
    static bool ContinuesStream(const BYTE* first, const BYTE* p);

    WaveFormatBlock Format{};  // tag 0xA106, cbSize 15 after a successful parse
    ULONGLONG TotalSamples = 0;
    DWORD SampleRate = 0;
    WORD Channels = 0;
    DWORD ChannelMask = 0;
    WORD Profile = 0;     // the 2-bit ADTS profile field (1 is LC)
    double Bitrate = 0;   // kbit/s over the data length
    ULONGLONG FrameCount = 0;
    ULONGLONG DataSize = 0;     // file size less the whole ID3v2 tag
    ULONGLONG DataOffset = 0;   // size of the ID3v2 tag before the stream, 0 when none
    std::array<BYTE, 12> HeaderBytes{};  // the first frame's ADTS header
    DWORD HeaderCount = 0;

private:
    void BuildWaveFormat();
};

}  // namespace orvi::formats
