// MPEG layer 3 encoding on LAME, CBR or VBR. The stream begins with a placeholder frame
// that finishFile overwrites with the LAME/Xing header once the file is closed.
#pragma once
#include "mediacore/codecs/Codec.h"

struct lame_global_struct;

namespace orvi::mediacore::codecs {

class LameEncoder final : public Encoder {
public:
    static std::unique_ptr<LameEncoder> open(const EncoderSettings& settings, std::string& error);
    ~LameEncoder() override;

    PcmLayout inputLayout() const override { return layout_; }
    const WaveBlock& outputBlock() const override { return block_; }
    void encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out) override;
    void drain(std::vector<BYTE>& out) override;
    // Writes the header frame over the placeholder after any ID3v2 tag.
    HRESULT finishFile(const std::string& path) override;
    long delay() const override;
    long frameSize() const override { return 1152; }

private:
    LameEncoder() = default;
    bool setUp(const EncoderSettings& settings, std::string& error);

    lame_global_struct* lame_ = nullptr;
    PcmLayout layout_;
    WaveBlock block_;
    std::vector<BYTE> work_;
    std::vector<BYTE> headerFrame_;  // the LAME/Xing frame, known after drain
    bool finished_ = false;
};

// Where the first MPEG frame after an ID3v2 tag begins: the tag's size (0 without a tag),
// or -1 when the bytes there do not start a frame.
long long mpegAudioStart(const BYTE* head, std::size_t size);

}  // namespace orvi::mediacore::codecs
