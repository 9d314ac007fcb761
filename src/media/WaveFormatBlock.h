// The 180-byte wave format block that the component, its handlers and the media objects pass
// around: the 18-byte WAVEFORMATEX head, little-endian, and up to 162 extra bytes.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include <orvi/Media.h>

#include "platform/ByteOrder.h"

namespace orvi::media {

using WaveFormatBlock = std::array<BYTE, WAVE_FORMAT_BLOCK_SIZE>;

inline WAVEFORMATEX WaveHeader(const WaveFormatBlock& block)
{
    WAVEFORMATEX wf;
    std::memcpy(&wf, block.data(), sizeof wf);
    return wf;
}

// The head of a block, field by field.
inline void PutWaveHeader(BYTE* block, const WAVEFORMATEX& wf)
{
    platform::PutLe16(block, wf.wFormatTag);
    platform::PutLe16(block + 2, wf.nChannels);
    platform::PutLe32(block + 4, wf.nSamplesPerSec);
    platform::PutLe32(block + 8, wf.nAvgBytesPerSec);
    platform::PutLe16(block + 12, wf.nBlockAlign);
    platform::PutLe16(block + 14, wf.wBitsPerSample);
    platform::PutLe16(block + 16, wf.cbSize);
}

inline WORD WaveTag(const WaveFormatBlock& block) { return platform::ReadLe16(block.data()); }
inline WORD WaveBits(const WaveFormatBlock& block) { return platform::ReadLe16(block.data() + 14); }
inline WORD WaveExtraSize(const WaveFormatBlock& block) { return platform::ReadLe16(block.data() + 16); }
inline void SetWaveExtraSize(WaveFormatBlock& block, WORD size) { platform::PutLe16(block.data() + 16, size); }

// Bytes in use: the head and the extra bytes, never past the block.
inline std::size_t WaveBlockLength(const WaveFormatBlock& block)
{
    return sizeof(WAVEFORMATEX) + std::min<std::size_t>(WaveExtraSize(block), WAVE_FORMAT_MAX_EXTRA);
}

// Copies a block of any length into the 180 bytes (the rest zeroed); the extra-byte count is
// capped at what fits.
inline void AssignWaveFormat(WaveFormatBlock& block, const BYTE* bytes, std::size_t size)
{
    block.fill(0);
    std::memcpy(block.data(), bytes, std::min(size, block.size()));
    SetWaveExtraSize(block, static_cast<WORD>(std::min<std::size_t>(WaveExtraSize(block), WAVE_FORMAT_MAX_EXTRA)));
}

}  // namespace orvi::media
