// What the object reads from its wave format blocks beyond the shared field access.
#pragma once
#include "core/AudioFile4.h"
#include "media/WaveFormatBlock.h"

namespace orvi::core {

// Frames that one block of a block-coded format holds (ADPCM, GSM 6.10, IMA4, MACE), from its
// extension where the format keeps the count there; 0 for other formats.
inline ULONGLONG waveSamplesPerBlock(const WaveFormatBlock& b)
{
    const WORD tag = media::WaveTag(b);
    const bool counted = media::WaveExtraSize(b) >= 2;
    switch (tag) {
    case WAVE_FORMAT_ADPCM:
    case WAVE_FORMAT_IMA_ADPCM: return counted ? platform::ReadLe16(b.data() + 18) : 0;
    case WAVE_FORMAT_GSM610: {
        const WORD blockAlign = platform::ReadLe16(b.data() + 12);
        return blockAlign == 33 ? 160 : blockAlign == 65 ? 320 : 0;
    }
    case WAVE_FORMAT_AIFC_IMA4:
    case WAVE_FORMAT_AIFC_MACE3:
    case WAVE_FORMAT_AIFC_MACE6: return counted ? platform::ReadLe16(b.data() + 18) : 0;
    default: return 0;
    }
}

}  // namespace orvi::core
