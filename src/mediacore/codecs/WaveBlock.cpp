/*
 * Reads, builds and edits a wave format block kept as little-endian fields in one fixed byte
 * array. An 18-byte header comes first, its last word (offset 16) counting the extra bytes that
 * follow. In an extensible block the extra bytes hold the valid bits at offset 18, the speaker
 * mask at 20 and the sub-format GUID at 24, the layout that the readers and makeExtensible share.
 */
#include "mediacore/codecs/WaveBlock.h"

#include <algorithm>

namespace orvi::mediacore::codecs {

namespace {

// Bytes 4 to 15 of every sub-format GUID that carries a classic format tag.
constexpr BYTE kSubFormatSuffix[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::size_t kExtensibleExtra = 22;

}  // namespace

WaveBlock::WaveBlock(WORD tag, WORD channels, DWORD rate, DWORD avgBytes, WORD blockAlign, WORD bits)
{
    setTag(tag);
    setChannels(channels);
    setSampleRate(rate);
    setAvgBytesPerSec(avgBytes);
    setBlockAlign(blockAlign);
    setBitsPerSample(bits);
}

std::optional<WaveBlock> WaveBlock::parse(const BYTE* bytes, std::size_t size)
{
    if (!bytes || size < 18) return std::nullopt;
    const std::size_t extra = ReadLe16(bytes + 16);
    // An extra count of 22 needs 40 bytes of input; input past the block is ignored.
    if (extra > WAVE_FORMAT_MAX_EXTRA || 18 + extra > size) return std::nullopt;
    WaveBlock block;
    std::memcpy(block.data_.data(), bytes, 18 + extra);
    return block;
}

WORD WaveBlock::codingTag() const
{
    if (tag() != WAVE_FORMAT_EXTENSIBLE || extraSize() < kExtensibleExtra) return tag();
    const BYTE* guid = data_.data() + 24;
    // The tag fills only the GUID's low word, so bytes 2 and 3 must be zero.
    if (ReadLe16(guid + 2) != 0 || std::memcmp(guid + 4, kSubFormatSuffix, sizeof kSubFormatSuffix) != 0)
        return WAVE_FORMAT_EXTENSIBLE;
    return ReadLe16(guid);
}

DWORD WaveBlock::channelMask() const
{
    if (tag() != WAVE_FORMAT_EXTENSIBLE || extraSize() < kExtensibleExtra) return 0;
    return ReadLe32(data_.data() + 20);
}

void WaveBlock::setExtra(const BYTE* bytes, std::size_t count)
{
    count = std::min(count, WAVE_FORMAT_MAX_EXTRA);
    // The whole tail is zeroed before the copy, so `bytes` must not point into this block.
    std::fill(data_.begin() + 18, data_.end(), BYTE{0});
    if (count) std::memcpy(data_.data() + 18, bytes, count);
    PutLe16(data_.data() + 16, static_cast<WORD>(count));
}

void WaveBlock::makeExtensible(WORD subFormat, WORD validBits, DWORD mask)
{
    BYTE ext[kExtensibleExtra] = {};
    PutLe16(ext, validBits);
    PutLe32(ext + 2, mask);
    PutLe16(ext + 6, subFormat);
    std::memcpy(ext + 10, kSubFormatSuffix, sizeof kSubFormatSuffix);
    setTag(WAVE_FORMAT_EXTENSIBLE);
    setExtra(ext, sizeof ext);
}

}  // namespace orvi::mediacore::codecs
