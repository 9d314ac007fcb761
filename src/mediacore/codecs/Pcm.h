// Linear PCM sample layouts and the conversion between them.
#pragma once
#include <cstddef>
#include <optional>
#include <vector>

#include "mediacore/codecs/Bytes.h"
#include "mediacore/codecs/WaveBlock.h"

namespace orvi::mediacore::codecs {

// Sample coding: 8-bit unsigned or signed, 16/24/32-bit signed little-endian, 32/64-bit float.
enum class SampleFormat { U8, S8, S16, S24, S32, F32, F64 };

int bytesPerSample(SampleFormat format);
bool isFloat(SampleFormat format);
// The integer container for a bit depth (1-8 U8, 9-16 S16, 17-24 S24, 25-32 S32).
std::optional<SampleFormat> integerFormatForBits(int bits);

// A PCM stream layout.
struct PcmLayout {
    SampleFormat format = SampleFormat::S16;
    int channels = 0;
    int rate = 0;
    DWORD mask = 0;

    std::size_t frameBytes() const { return static_cast<std::size_t>(channels) * bytesPerSample(format); }
    bool operator==(const PcmLayout&) const = default;
};

// The layout of a linear PCM block (tags 1, 3 and extensible with a PCM or float
// sub-format), or nothing for any other block or one whose fields make no sense.
std::optional<PcmLayout> pcmLayoutOf(const WaveBlock& block);

// The canonical block for a layout: tag 1 or 3, extensible when asked or when the layout
// needs it (more than two channels, a mask, or a sample wider than 16 bits stored as float).
WaveBlock pcmBlockFor(const PcmLayout& layout, bool extensible);

// The layout of the PCM that the FLAC handler reads out under tag 0x5555: interleaved,
// 8-bit samples signed; nothing for a width other than 8, 16, 24 or 32 bits.
std::optional<PcmLayout> flacHandlerLayout(const WaveBlock& block);

// The default speaker mask of a channel count (0 outside 1 to 8).
DWORD defaultChannelMask(int channels);

// Decoded samples as a decoder hands them out: interleaved in planes[0], or one plane per
// channel. Valid only during the call that receives them.
struct PcmFrames {
    SampleFormat format = SampleFormat::S16;
    bool planar = false;
    int channels = 0;
    int rate = 0;
    DWORD mask = 0;
    const BYTE* const* planes = nullptr;
    std::size_t frames = 0;

    PcmLayout layout() const { return {format, channels, rate, mask}; }
};

// Converts `frames` to interleaved `to`, writing frames * channels samples at dst.
// Integers widen exactly and narrow by dropping low bits; float converts with rounding and
// clipping.
void convertSamples(const PcmFrames& frames, SampleFormat to, BYTE* dst);

// Appends the conversion to out.
void appendConverted(const PcmFrames& frames, SampleFormat to, Bytes& out);

}  // namespace orvi::mediacore::codecs
