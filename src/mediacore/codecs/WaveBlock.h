// A wave format block as raw bytes: the 18-byte header and up to 162 extra bytes, with the
// readers and builders the codecs need.
#pragma once
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>

#include <orvi/AudioFile4.h>

namespace orvi::mediacore::codecs {

inline WORD readLE16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
inline DWORD readLE32(const BYTE* p) { return readLE16(p) | static_cast<DWORD>(readLE16(p + 2)) << 16; }
inline void writeLE16(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void writeLE32(BYTE* p, DWORD v)
{
    writeLE16(p, static_cast<WORD>(v));
    writeLE16(p + 2, static_cast<WORD>(v >> 16));
}

class WaveBlock {
public:
    WaveBlock() = default;
    WaveBlock(WORD tag, WORD channels, DWORD rate, DWORD avgBytes, WORD blockAlign, WORD bits);

    // The block at the front of `bytes`, when the bytes hold a whole one (18 + extra bytes,
    // at most 180).
    static std::optional<WaveBlock> parse(const BYTE* bytes, std::size_t size);

    WORD tag() const { return readLE16(data_.data()); }
    WORD channels() const { return readLE16(data_.data() + 2); }
    DWORD sampleRate() const { return readLE32(data_.data() + 4); }
    DWORD avgBytesPerSec() const { return readLE32(data_.data() + 8); }
    WORD blockAlign() const { return readLE16(data_.data() + 12); }
    WORD bitsPerSample() const { return readLE16(data_.data() + 14); }
    WORD extraSize() const { return readLE16(data_.data() + 16); }
    std::size_t size() const { return 18 + extraSize(); }
    const BYTE* data() const { return data_.data(); }
    const BYTE* extra() const { return data_.data() + 18; }

    // The coding of an extensible block: the format tag inside its sub-format GUID, or
    // 0xFFFE when the GUID is not one of the classic tags.
    WORD codingTag() const;
    // The speaker mask of an extensible block, else 0.
    DWORD channelMask() const;

    void setTag(WORD v) { writeLE16(data_.data(), v); }
    void setChannels(WORD v) { writeLE16(data_.data() + 2, v); }
    void setSampleRate(DWORD v) { writeLE32(data_.data() + 4, v); }
    void setAvgBytesPerSec(DWORD v) { writeLE32(data_.data() + 8, v); }
    void setBlockAlign(WORD v) { writeLE16(data_.data() + 12, v); }
    void setBitsPerSample(WORD v) { writeLE16(data_.data() + 14, v); }
    // Replaces the extra bytes (at most 162 are kept).
    void setExtra(const BYTE* bytes, std::size_t count);
    // Makes the block extensible with the given sub-format tag, valid bits and mask.
    void makeExtensible(WORD subFormat, WORD validBits, DWORD mask);

    bool operator==(const WaveBlock& other) const
    {
        return size() == other.size() && std::memcmp(data(), other.data(), size()) == 0;
    }

private:
    std::array<BYTE, WAVE_FORMAT_BLOCK_SIZE> data_{};
};

}  // namespace orvi::mediacore::codecs
