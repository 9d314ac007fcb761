// Field access on the object's 180-byte wave format blocks (little-endian layout).
#pragma once
#include <algorithm>
#include <cstring>

#include "core/AudioFile4.h"

namespace orvi::core {

inline WORD readLE16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline DWORD readLE32(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}
inline void writeLE16(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void writeLE32(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

inline WORD readLE16(const WaveFormatBlock& b, std::size_t at) { return readLE16(b.data() + at); }
inline DWORD readLE32(const WaveFormatBlock& b, std::size_t at) { return readLE32(b.data() + at); }

inline WAVEFORMATEX waveHeader(const WaveFormatBlock& b)
{
    WAVEFORMATEX wf;
    std::memcpy(&wf, b.data(), sizeof wf);
    return wf;
}

inline WORD waveTag(const WaveFormatBlock& b) { return readLE16(b, 0); }
inline WORD waveBits(const WaveFormatBlock& b) { return readLE16(b, 14); }
inline WORD waveExtraSize(const WaveFormatBlock& b) { return readLE16(b, 16); }
inline void setWaveExtraSize(WaveFormatBlock& b, WORD size) { writeLE16(b.data() + 16, size); }

// Bytes in use: 18 and the extra bytes, never past the block.
// Frames that one block of a block-coded format holds (ADPCM, GSM 6.10, IMA4, MACE), from its
// extension where the format keeps the count there; 0 for other formats.
inline ULONGLONG waveSamplesPerBlock(const WaveFormatBlock& b)
{
    const WORD tag = waveTag(b);
    const bool counted = waveExtraSize(b) >= 2;
    switch (tag) {
    case WAVE_FORMAT_ADPCM:
    case WAVE_FORMAT_IMA_ADPCM: return counted ? readLE16(b, 18) : 0;
    case WAVE_FORMAT_GSM610: return readLE16(b, 12) == 33 ? 160 : readLE16(b, 12) == 65 ? 320 : 0;
    case WAVE_FORMAT_AIFC_IMA4:
    case WAVE_FORMAT_AIFC_MACE3:
    case WAVE_FORMAT_AIFC_MACE6: return counted ? readLE16(b, 18) : 0;
    default: return 0;
    }
}

inline std::size_t waveBlockLength(const WaveFormatBlock& b)
{
    return sizeof(WAVEFORMATEX) + std::min<std::size_t>(waveExtraSize(b), WAVE_FORMAT_MAX_EXTRA);
}

// Copies a block of any length into the 180 bytes (the rest zeroed); the extra-byte count is
// capped at what fits.
inline void assignWaveFormat(WaveFormatBlock& b, const BYTE* block, std::size_t size)
{
    b.fill(0);
    std::memcpy(b.data(), block, std::min(size, b.size()));
    setWaveExtraSize(b, static_cast<WORD>(std::min<std::size_t>(waveExtraSize(b), WAVE_FORMAT_MAX_EXTRA)));
}

}  // namespace orvi::core
