// A wave format block held by value: the 18-byte header and up to 162 extra bytes, with the
// channel mask of formats that do not carry one in their block.
#pragma once
#include <array>
#include <string>

#include <orvi/AudioFile4.h>

#include "media/WaveFormatBlock.h"
#include "platform/ByteOrder.h"

namespace orvi::mediacore {

// Byte offsets of the extensible extension inside the block.
constexpr std::size_t WAVE_EXT_VALID_BITS = 18;
constexpr std::size_t WAVE_EXT_CHANNEL_MASK = 20;
constexpr std::size_t WAVE_EXT_SUBFORMAT = 24;
constexpr WORD WAVE_EXT_EXTRA_SIZE = 22;

inline LONG ClampToLong(DWORD v) { return v > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<LONG>(v); }

class WaveFormat {
public:
    // PCM, 44100 Hz, stereo, 16 bits.
    WaveFormat();
    // A block with the given header fields and no extra bytes; PCM-like layouts are derived.
    WaveFormat(WORD tag, WORD channels, DWORD rate, WORD bits, DWORD channelMask);

    WORD tag() const { return u16(0); }
    WORD channels() const { return u16(2); }
    DWORD sampleRate() const { return u32(4); }
    DWORD avgBytesPerSec() const { return u32(8); }
    WORD blockAlign() const { return u16(12); }
    WORD bitsPerSample() const { return u16(14); }
    WORD extraSize() const { return u16(16); }
    LONG size() const { return 18 + extraSize(); }
    const BYTE* data() const { return block_.data(); }
    DWORD channelMask() const;
    // Bits per second as the block states it (average bytes per second times 8).
    LONG bitrate() const;

    // Each put leaves the block unchanged and answers E_INVALIDARG when the value does not
    // fit its field or the layout derived from it would not.
    HRESULT setTag(LONG value);
    HRESULT setChannels(LONG value);
    HRESULT setSampleRate(LONG value);
    HRESULT setBitsPerSample(LONG value);
    HRESULT setBlockAlign(LONG value);
    HRESULT setBitrate(LONG value);
    void setChannelMask(DWORD mask);
    // Takes the fields of a block of `bytes` bytes (18 to 180); the extra-byte count is
    // clamped to what was given. A block without a mask of its own leaves the mask 0.
    HRESULT assign(const BYTE* block, LONG bytes);
    // Raw extra bytes for formats whose extension this component builds itself.
    void setExtra(const BYTE* bytes, WORD count);

    bool isExtensible() const;
    // Integer or float PCM, directly or through the extensible layout.
    bool isLinearPcm() const;
    // PCM, float, A-law and mu-law: block align and average rate follow from the layout.
    bool hasDerivedLayout() const;
    std::u16string name() const;

    bool operator==(const WaveFormat& other) const;

private:
    WORD u16(std::size_t at) const { return platform::ReadLe16(block_.data() + at); }
    DWORD u32(std::size_t at) const { return platform::ReadLe32(block_.data() + at); }
    void setU16(std::size_t at, WORD v);
    void setU32(std::size_t at, DWORD v);
    // The tag the samples are coded with: the sub-format of an extensible block.
    WORD codingTag() const;
    bool deriveLayout();
    template <class Change>
    HRESULT change(Change&& apply);

    media::WaveFormatBlock block_{};
    DWORD mask_ = 0;  // for blocks that do not carry their own
};

}  // namespace orvi::mediacore
