/*
 * Estimates how many PCM bytes a compressed source yields, and how many source bytes a given PCM
 * size needs, without decoding anything. Opening reduces the source format to a ratio of block
 * bytes to sample frames, after checking that the target is 16-bit PCM with the same channels and
 * rate. The size query then applies that ratio in either direction, by whole blocks or, for MPEG,
 * in proportion to the average byte rate.
 */
#include "platform/AcmEstimate.h"

#include <cstring>
#include <limits>

#include "platform/WideArithmetic.h"

namespace orvi::platform {

namespace {

// Just under 2^36. Input and scaled results, intermediate frame counts included, stay within it,
// so the round-up additions in size cannot wrap.
constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint32_t>::max() * 16ULL;

// a × b / c, rounded down or up; false when the result does not fit.
bool scale(std::uint64_t a, std::uint64_t b, std::uint64_t c, bool roundUp, std::uint64_t& out)
{
    std::uint64_t q = 0;
    if (!mulDiv(a, b, c, roundUp, q) || q > kMaxBytes) return false;
    out = q;
    return true;
}

struct SourceLayout {
    std::uint64_t blockBytes = 0;
    std::uint64_t blockFrames = 0;
    bool proportional = false;
};

// Reads the first little-endian word after the fixed header. Zero stands for an absent extension
// as well as a stored zero, and callers then work out or assume a frame count.
WORD extensionWord(const BYTE* source, std::size_t length, const WAVEFORMATEX& wf)
{
    if (wf.cbSize < 2 || length < sizeof(WAVEFORMATEX) + 2) return 0;
    const BYTE* p = source + sizeof(WAVEFORMATEX);
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

// Samples per block of the ADPCM codecs: from the extension when it has them, else from the
// block layout (a header per channel, then 4-bit samples).
std::optional<SourceLayout> imaAdpcm(const BYTE* source, std::size_t length, const WAVEFORMATEX& wf)
{
    const std::uint64_t headers = 4ULL * wf.nChannels;
    // A block no longer than its headers is refused, which also keeps the unsigned subtraction
    // below from wrapping.
    if (wf.wBitsPerSample != 4 || wf.nBlockAlign <= headers) return std::nullopt;
    std::uint64_t frames = extensionWord(source, length, wf);
    // Each channel's header carries one sample itself, hence the + 1. Mono blocks of 256 bytes
    // give 252 * 8 / 4 + 1 = 505 frames.
    if (frames == 0) frames = (wf.nBlockAlign - headers) * 8 / (4ULL * wf.nChannels) + 1;
    return SourceLayout{wf.nBlockAlign, frames};
}

std::optional<SourceLayout> msAdpcm(const BYTE* source, std::size_t length, const WAVEFORMATEX& wf)
{
    const std::uint64_t headers = 7ULL * wf.nChannels;
    if (wf.wBitsPerSample != 4 || wf.nBlockAlign <= headers) return std::nullopt;
    std::uint64_t frames = extensionWord(source, length, wf);
    // Here the 7-byte header holds two samples per channel, so mono blocks of 256 bytes give 249 *
    // 8 / 4 + 2 = 500 frames.
    if (frames == 0) frames = (wf.nBlockAlign - headers) * 8 / (4ULL * wf.nChannels) + 2;
    return SourceLayout{wf.nBlockAlign, frames};
}

// 65-byte blocks of two 160-sample frames, mono only.
std::optional<SourceLayout> gsm610(const BYTE* source, std::size_t length, const WAVEFORMATEX& wf)
{
    constexpr WORD kBlockBytes = 65;
    constexpr WORD kBlockFrames = 320;
    if (wf.nChannels != 1) return std::nullopt;
    const WORD frames = extensionWord(source, length, wf);
    return SourceLayout{wf.nBlockAlign ? wf.nBlockAlign : kBlockBytes, frames ? frames : kBlockFrames};
}

std::optional<SourceLayout> g711(const WAVEFORMATEX& wf)
{
    if (wf.wBitsPerSample != 8) return std::nullopt;
    return SourceLayout{wf.nChannels, 1};
}

std::optional<SourceLayout> ieeeFloat(const WAVEFORMATEX& wf)
{
    if (wf.wBitsPerSample != 32 && wf.wBitsPerSample != 64) return std::nullopt;
    return SourceLayout{static_cast<std::uint64_t>(wf.nChannels) * (wf.wBitsPerSample / 8), 1};
}

// Coded frames of varying size: only the average byte rate tells.
std::optional<SourceLayout> mpeg(const WAVEFORMATEX& wf)
{
    if (wf.nAvgBytesPerSec == 0) return std::nullopt;
    // The "block" is one second of audio: its average bytes against its sample frames.
    return SourceLayout{wf.nAvgBytesPerSec, wf.nSamplesPerSec, true};
}

std::optional<SourceLayout> layoutOf(const BYTE* source, std::size_t length, const WAVEFORMATEX& wf)
{
    switch (wf.wFormatTag) {
    case WAVE_FORMAT_IMA_ADPCM: return imaAdpcm(source, length, wf);
    case WAVE_FORMAT_ADPCM: return msAdpcm(source, length, wf);
    case WAVE_FORMAT_GSM610: return gsm610(source, length, wf);
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW: return g711(wf);
    case WAVE_FORMAT_IEEE_FLOAT: return ieeeFloat(wf);
    case WAVE_FORMAT_MPEG:
    case WAVE_FORMAT_MPEGLAYER3: return mpeg(wf);
    default: return std::nullopt;
    }
}

bool targetFits(const WAVEFORMATEX& source, const WAVEFORMATEX& target)
{
    return target.wFormatTag == WAVE_FORMAT_PCM && target.wBitsPerSample == 16 &&
           target.nChannels == source.nChannels && target.nSamplesPerSec == source.nSamplesPerSec &&
           target.nBlockAlign == target.nChannels * 2;
}

}  // namespace

std::optional<AcmSizeStream> AcmSizeStream::open(const BYTE* source, std::size_t sourceLength,
                                                 const WAVEFORMATEX& target)
{
    if (!source || sourceLength < sizeof(WAVEFORMATEX)) return std::nullopt;
    WAVEFORMATEX wf;
    // Copied out because the source bytes need not be aligned for the structure.
    std::memcpy(&wf, source, sizeof wf);
    if (wf.nChannels == 0 || wf.nSamplesPerSec == 0 || !targetFits(wf, target)) return std::nullopt;
    const auto layout = layoutOf(source, sourceLength, wf);
    // Both values serve as divisors in size, so neither may be zero.
    if (!layout || layout->blockBytes == 0 || layout->blockFrames == 0) return std::nullopt;
    AcmSizeStream stream;
    stream.sourceBlockBytes_ = layout->blockBytes;
    stream.blockFrames_ = layout->blockFrames;
    stream.targetFrameBytes_ = target.nBlockAlign;
    stream.proportional_ = layout->proportional;
    return stream;
}

bool AcmSizeStream::size(std::uint64_t input, std::uint64_t& output, DWORD flags) const
{
    output = 0;
    if (input > kMaxBytes) return false;
    // At 16000 bytes per second and 44100 Hz stereo, 8000 bytes give 22050 frames, then 88200 PCM
    // bytes. Rounding down to frames first keeps the result a whole number of frames.
    if (flags == ACM_STREAMSIZEF_SOURCE) {
        if (proportional_) {
            std::uint64_t frames = 0;
            return scale(input, blockFrames_, sourceBlockBytes_, false, frames) &&
                   scale(frames, targetFrameBytes_, 1, false, output);
        }
        // A trailing partial block counts for nothing: with mono blocks of 256 bytes and 505
        // frames, 1000 bytes hold 3 blocks and give 3 * 505 * 2 = 3030 bytes. Less than one block
        // succeeds with 0.
        return scale(input / sourceBlockBytes_, blockFrames_ * targetFrameBytes_, 1, false, output);
    }
    if (flags == ACM_STREAMSIZEF_DESTINATION) {
        // Both steps round up so that the source is enough. In the same layout 3030 bytes are 1515
        // frames, or 3 blocks and 768 bytes; 3031 bytes need a fourth block, 1024 bytes.
        const std::uint64_t frames = (input + targetFrameBytes_ - 1) / targetFrameBytes_;
        if (proportional_) return scale(frames, sourceBlockBytes_, blockFrames_, true, output);
        const std::uint64_t blocks = (frames + blockFrames_ - 1) / blockFrames_;
        return scale(blocks, sourceBlockBytes_, 1, false, output);
    }
    return false;
}

}  // namespace orvi::platform
