// Ogg Vorbis encoding on libogg and libvorbis: a complete Ogg stream (header pages with an
// empty comment header, audio pages, the last page flagged).
#pragma once
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include "mediacore/codecs/Codec.h"

namespace orvi::mediacore::codecs {

// Vorbis channel order to WAVE order: element i is the Vorbis channel that goes to WAVE
// position i (identity above 8 channels).
int vorbisChannelForWave(int channels, int waveIndex);

class VorbisEncoder final : public Encoder {
public:
    static std::unique_ptr<VorbisEncoder> open(const EncoderSettings& settings, std::string& error);
    ~VorbisEncoder() override;

    PcmLayout inputLayout() const override { return layout_; }
    const WaveBlock& outputBlock() const override { return block_; }
    void encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out) override;
    void drain(std::vector<BYTE>& out) override;

private:
    VorbisEncoder() = default;
    bool setUp(const EncoderSettings& settings, std::string& error);
    void writePackets(std::vector<BYTE>& out);
    static void appendPage(const ogg_page& page, std::vector<BYTE>& out);

    PcmLayout layout_;
    WaveBlock block_;
    ogg_stream_state stream_{};
    vorbis_info info_{};
    vorbis_comment comment_{};
    vorbis_dsp_state dsp_{};
    vorbis_block block0_{};
    bool ready_ = false;
    bool headersOut_ = false;
    bool finished_ = false;
};

}  // namespace orvi::mediacore::codecs
