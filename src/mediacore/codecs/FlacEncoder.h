// FLAC encoding on libFLAC: a complete native stream with a VORBIS_COMMENT block and
// PADDING, so that tags and the sample count can be set when the file is closed.
#pragma once
#include "mediacore/codecs/Codec.h"

#include <FLAC/format.h>
#include <FLAC/stream_encoder.h>

namespace orvi::mediacore::codecs {

class FlacEncoder final : public Encoder {
public:
    static std::unique_ptr<FlacEncoder> open(const EncoderSettings& settings, std::string& error);
    ~FlacEncoder() override;

    PcmLayout inputLayout() const override { return layout_; }
    const WaveBlock& outputBlock() const override { return block_; }
    void encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out) override;
    void drain(std::vector<BYTE>& out) override;

    // Called by libFLAC with coded bytes.
    void take(const BYTE* bytes, std::size_t size);

private:
    FlacEncoder() = default;
    bool setUp(const EncoderSettings& settings, std::string& error);
    void flushTo(std::vector<BYTE>& out);

    FLAC__StreamEncoder* encoder_ = nullptr;
    FLAC__StreamMetadata* metadata_[2] = {};
    PcmLayout layout_;
    int bits_ = 16;
    WaveBlock block_;
    std::vector<int32_t> samples_;
    std::vector<BYTE> coded_;
    bool finished_ = false;
};

}  // namespace orvi::mediacore::codecs
