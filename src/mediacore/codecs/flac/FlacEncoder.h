// FLAC encoding on libFLAC: a complete native stream with a VORBIS_COMMENT block and
// PADDING, so that tags and the sample count can be set when the file is closed. The stream
// is written without seeking, so its STREAMINFO says nothing of the whole; finishFile puts the
// final one (sample count, frame sizes, MD5 signature) into the closed file. With more than
// one thread the frames are coded in parallel (flac::ParallelFrames) and this encoder writes
// only the stream's header.
#pragma once
#include "mediacore/codecs/Codec.h"
#include "mediacore/codecs/flac/FlacParallelFrames.h"

#include <memory>
#include <optional>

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
    HRESULT finishFile(const std::string& path) override;

    // Called by libFLAC with coded bytes, and with the final STREAMINFO when it finishes.
    void take(const BYTE* bytes, std::size_t size);
    void takeFinalStreamInfo(const FLAC__StreamMetadata_StreamInfo& info);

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
    std::unique_ptr<flac::ParallelFrames> parallel_;
    bool finished_ = false;
    bool failed_ = false;  // libFLAC refused samples: the file is incomplete
    std::optional<FLAC__StreamMetadata_StreamInfo> finalStreamInfo_;  // once finished
};

}  // namespace orvi::mediacore::codecs
