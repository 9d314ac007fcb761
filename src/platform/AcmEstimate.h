// Size estimates for converting compressed WAVE data to 16-bit PCM, in place of a codec
// manager's stream-size query. Known layouts: IMA ADPCM, MS ADPCM, GSM 6.10 (block codecs),
// A-law, mu-law, IEEE float (fixed bytes per frame) and MPEG audio (from the average byte
// rate). Any other source, or one whose channels the target cannot carry unchanged, is
// refused at open, as a codec manager without a matching driver refuses it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include <orvi/Media.h>

namespace orvi::platform {

constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x0;       // bytes that this much source gives
constexpr DWORD ACM_STREAMSIZEF_DESTINATION = 0x1;  // source bytes needed for this much output

class AcmSizeStream {
public:
    // source: a wave format block of sourceLength bytes (18 and its extension bytes);
    // target: 16-bit PCM of the source's rate. Empty when the conversion is not known.
    static std::optional<AcmSizeStream> open(const BYTE* source, std::size_t sourceLength, const WAVEFORMATEX& target);

    // Source bytes → PCM bytes (whole source blocks only), or PCM bytes → source bytes
    // (rounded up to whole blocks). False for an unknown flag or on overflow.
    bool size(std::uint64_t input, std::uint64_t& output, DWORD flags) const;

private:
    std::uint64_t sourceBlockBytes_ = 0;  // one block, frame or (MPEG) second of source
    std::uint64_t blockFrames_ = 0;       // sample frames that block decodes to
    std::uint64_t targetFrameBytes_ = 0;
    bool proportional_ = false;           // MPEG: any byte count, no whole blocks
};

}  // namespace orvi::platform
