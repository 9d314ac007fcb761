// Encoders on libavcodec: A-law, mu-law, IMA and MS ADPCM, GSM 6.10, the AIFC "ima4"
// stream, MPEG layer 2, AAC in ADTS frames, AC-3 and DTS.
#pragma once
#include <functional>

#include "mediacore/codecs/Codec.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace orvi::mediacore::codecs {

struct LibavEncoderSetup {
    const char* codecName = nullptr;
    int sampleRate = 0;
    int channels = 0;
    DWORD channelMask = 0;
    long bitRate = 0;
    int blockAlign = 0;           // ADPCM block size in bytes; 0: the codec's default
    bool experimental = false;    // the codec needs strict -2
    long fallbackBitRate = 0;     // tried when the codec refuses bitRate
    // Silence added at the end so that the codec's own delay does not cut the last input
    // samples off (codecs that cannot be flushed); the codec's initial padding is added too.
    int tailPadding = 0;
    // Builds the output block once the codec is open.
    std::function<WaveBlock(const AVCodecContext&)> block;
    // Rewrites each coded packet (for example with an ADTS header in front); null: as is.
    std::function<void(const AVCodecContext&, const BYTE*, std::size_t, std::vector<BYTE>&)> frame;
};

class LibavEncoder final : public Encoder {
public:
    static std::unique_ptr<LibavEncoder> open(const LibavEncoderSetup& setup, std::string& error);
    ~LibavEncoder() override;

    PcmLayout inputLayout() const override { return layout_; }
    const WaveBlock& outputBlock() const override { return block_; }
    void encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out) override;
    void drain(std::vector<BYTE>& out) override;
    long delay() const override;
    long frameSize() const override { return frameSize_; }

private:
    explicit LibavEncoder(const LibavEncoderSetup& setup) : setup_(setup) {}
    bool openCodec(std::string& error);
    void sendFrame(const BYTE* interleaved, int frames, std::vector<BYTE>& out);
    void receivePackets(std::vector<BYTE>& out);

    LibavEncoderSetup setup_;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    PcmLayout layout_;
    bool planar_ = false;
    int frameSize_ = 0;      // samples per codec frame; 0: any
    WaveBlock block_;
    std::vector<BYTE> held_;  // interleaved input short of a codec frame
    long long pts_ = 0;
    bool finished_ = false;
};

// A 7-byte ADTS header for an AAC frame of `payload` bytes.
void writeAdtsHeader(int objectType, int sampleRate, int channels, std::size_t payload, std::vector<BYTE>& out);

}  // namespace orvi::mediacore::codecs
