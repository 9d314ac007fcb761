// AC-3 and E-AC-3 elementary streams (".ac3"): the first frames found in the leading part of
// the file give the layout and an average bitrate, from which the length is estimated. The
// file object then serves the bytes, undecoded, through the raw reader.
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

// One frame header. Type 1 AC-3, 2 E-AC-3; Bitrate in bit/s.
struct Ac3Frame {
    LONG Type = 0, FrameSize = 0, Channels = 0, ChannelMask = 0, Bitrate = 0, SampleRate = 0;
    // Sample frames per channel that the frame adds to the stream: 0 for an E-AC-3 dependent
    // substream and for independent substreams after the first, which carry the same period.
    LONG Samples = 0;
};

class CAc3Info {
public:
    static constexpr std::size_t FrameHeaderBytes = 8;  // what ParseFrame reads at most

    CAc3Info() = default;
    virtual ~CAc3Info();
    CAc3Info(const CAc3Info&) = delete;
    CAc3Info& operator=(const CAc3Info&) = delete;

    // 0; 3 when the file cannot be opened; 4 when frames were seen but none was usable. A file
    // without any syncword gives 0 with a zero format, which the file object refuses.
    HandlerResult Parse(const std::string& path);
    // The same on an open file or a block of memory, read from its start.
    HandlerResult Parse(platform::File& file);
    // Reads the FrameHeaderBytes bytes at `bytes`. Returns the frame size in bytes, or -1 (no
    // syncword, E-AC-3 stream type 3), -2 (bsid above 16), -3 (bad frame size code or size),
    // -4 (AC-3 fscod 3).
    static int ParseFrame(const BYTE* bytes, Ac3Frame& frame);

    WaveFormatBlock Format{};  // tag 0x92 with the channel mask as a 4-byte extension
    ULONGLONG TotalSamples = 0;
    Ac3Frame FirstFrame{};        // the first counted frame
    double AverageBitrate = 0;    // kbit/s over the counted frames
    ULONGLONG FileSize = 0;
    ULONGLONG DataOffset = 0;  // of the first frame
};

}  // namespace orvi::formats
