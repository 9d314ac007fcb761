// AMR narrowband (8000 Hz) and wideband (16000 Hz) storage frames: decoding with
// opencore-amrnb and opencore-amrwb, encoding with opencore-amrnb and vo-amrwbenc.
#pragma once
#include "mediacore/codecs/Codec.h"

namespace orvi::mediacore::codecs {

// Bytes of a storage frame (header byte included) from its header byte; 0 for a frame type
// that has no storage size.
std::size_t amrFrameBytes(BYTE header, bool wideband);

class AmrDecoder final : public Decoder {
public:
    explicit AmrDecoder(bool wideband);
    ~AmrDecoder() override;
    AmrDecoder(const AmrDecoder&) = delete;
    AmrDecoder& operator=(const AmrDecoder&) = delete;

    void decode(const BYTE* data, std::size_t size, PcmSink& out) override;
    void reset() override;

private:
    void open();
    void close();

    bool wideband_;
    void* state_ = nullptr;
    std::vector<BYTE> pending_;
    bool atStreamStart_ = true;  // a file magic may lead the stream
};

class AmrEncoder final : public Encoder {
public:
    // Null when the library cannot be set up.
    static std::unique_ptr<AmrEncoder> open(bool wideband, long bitrate);
    ~AmrEncoder() override;

    PcmLayout inputLayout() const override;
    const WaveBlock& outputBlock() const override { return block_; }
    void encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out) override;
    void drain(std::vector<BYTE>& out) override;
    long frameSize() const override { return samplesPerFrame(); }

private:
    AmrEncoder(bool wideband, int mode);
    int samplesPerFrame() const { return wideband_ ? 320 : 160; }
    void encodeFrame(const int16_t* speech, std::vector<BYTE>& out);

    bool wideband_;
    int mode_;
    void* state_ = nullptr;
    WaveBlock block_;
    std::vector<int16_t> held_;  // samples short of a frame
};

}  // namespace orvi::mediacore::codecs
