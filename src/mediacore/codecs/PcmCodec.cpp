/*
 * Passes linear PCM through as whole frames: the decoder carries a cut frame over in partial_
 * until the next piece, and the encoder appends its input unchanged.
 */
#include "mediacore/codecs/PcmCodec.h"

#include <algorithm>

namespace orvi::mediacore::codecs {

void PcmDecoder::decode(const BYTE* data, std::size_t size, PcmSink& out)
{
    const std::size_t frameBytes = layout_.frameBytes();
    if (frameBytes == 0) return;

    // Complete the frame that the previous piece began.
    if (!partial_.empty()) {
        // With 4-byte frames and two 6-byte pieces, the first leaves 2 bytes, and the second
        // completes that frame and then holds exactly one more.
        const std::size_t take = std::min(frameBytes - partial_.size(), size);
        partial_.insert(partial_.end(), data, data + take);
        data += take;
        size -= take;
        if (partial_.size() < frameBytes) return;
        const BYTE* plane = partial_.data();
        out.write({layout_.format, false, layout_.channels, layout_.rate, layout_.mask, &plane, 1});
        // Cleared only after the write, because plane points into this buffer.
        partial_.clear();
    }

    const std::size_t frames = size / frameBytes;
    if (frames > 0) out.write({layout_.format, false, layout_.channels, layout_.rate, layout_.mask, &data, frames});
    // The remainder is always shorter than a frame, which keeps the subtraction above from
    // wrapping.
    partial_.assign(data + frames * frameBytes, data + size);
}

PcmEncoder::PcmEncoder(const PcmLayout& layout, bool extensible)
    : layout_(layout), block_(pcmBlockFor(layout, extensible))
{
}

void PcmEncoder::encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out)
{
    out.insert(out.end(), interleaved, interleaved + frames * layout_.frameBytes());
}

}  // namespace orvi::mediacore::codecs
