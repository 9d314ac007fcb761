// Linear PCM: the decoder reformats a PCM stream, the encoder writes the target layout.
#pragma once
#include "mediacore/codecs/Codec.h"

namespace orvi::mediacore::codecs {

class PcmDecoder final : public Decoder {
public:
    explicit PcmDecoder(const PcmLayout& layout) : layout_(layout) {}
    void decode(const BYTE* data, std::size_t size, PcmSink& out) override;
    void reset() override { partial_.clear(); }

private:
    PcmLayout layout_;
    std::vector<BYTE> partial_;  // the start of a frame that the last piece cut
};

class PcmEncoder final : public Encoder {
public:
    // The block of the target layout; extensible when the target block is.
    PcmEncoder(const PcmLayout& layout, bool extensible);
    PcmLayout inputLayout() const override { return layout_; }
    const WaveBlock& outputBlock() const override { return block_; }
    void encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out) override;
    void drain(std::vector<BYTE>&) override {}

private:
    PcmLayout layout_;
    WaveBlock block_;
};

}  // namespace orvi::mediacore::codecs
