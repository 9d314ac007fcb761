// A wave format block with the field readers and builders the codecs need.
#pragma once
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>

#include <orvi/AudioFile4.h>

#include "media/WaveFormatBlock.h"
#include "platform/ByteOrder.h"

namespace orvi::mediacore::codecs {

using platform::PutLe16;
using platform::PutLe32;
using platform::ReadLe16;
using platform::ReadLe32;

class WaveBlock {
public:
    WaveBlock() = default;
    WaveBlock(WORD tag, WORD channels, DWORD rate, DWORD avgBytes, WORD blockAlign, WORD bits);

    // The block at the front of `bytes`, when the bytes hold a whole one (18 + extra bytes,
    // at most 180).
    static std::optional<WaveBlock> parse(const BYTE* bytes, std::size_t size);

    WORD tag() const { return media::WaveTag(data_); }
    WORD channels() const { return ReadLe16(data_.data() + 2); }
    DWORD sampleRate() const { return ReadLe32(data_.data() + 4); }
    DWORD avgBytesPerSec() const { return ReadLe32(data_.data() + 8); }
    WORD blockAlign() const { return ReadLe16(data_.data() + 12); }
    WORD bitsPerSample() const { return media::WaveBits(data_); }
    WORD extraSize() const { return media::WaveExtraSize(data_); }
    std::size_t size() const { return 18 + extraSize(); }
    const BYTE* data() const { return data_.data(); }
    const BYTE* extra() const { return data_.data() + 18; }

    // The coding of an extensible block: the format tag inside its sub-format GUID, or
    // 0xFFFE when the GUID is not one of the classic tags.
    WORD codingTag() const;
    // The speaker mask of an extensible block, else 0.
    DWORD channelMask() const;

    void setTag(WORD v) { PutLe16(data_.data(), v); }
    void setChannels(WORD v) { PutLe16(data_.data() + 2, v); }
    void setSampleRate(DWORD v) { PutLe32(data_.data() + 4, v); }
    void setAvgBytesPerSec(DWORD v) { PutLe32(data_.data() + 8, v); }
    void setBlockAlign(WORD v) { PutLe16(data_.data() + 12, v); }
    void setBitsPerSample(WORD v) { PutLe16(data_.data() + 14, v); }
    // Replaces the extra bytes (at most 162 are kept).
    void setExtra(const BYTE* bytes, std::size_t count);
    // Makes the block extensible with the given sub-format tag, valid bits and mask.
    void makeExtensible(WORD subFormat, WORD validBits, DWORD mask);

    bool operator==(const WaveBlock& other) const
    {
        return size() == other.size() && std::memcmp(data(), other.data(), size()) == 0;
    }

private:
    media::WaveFormatBlock data_{};
};

}  // namespace orvi::mediacore::codecs
