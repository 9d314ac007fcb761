// The audio converter object: decodes any stream to PCM after Reset(20) and encodes PCM to
// the input format object's format after Reset(1000). The codec work lives in codecs/; this
// object keeps the modes, the buffers and the clock.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mediacore/AudioClock.h"
#include "mediacore/CreateObject.h"
#include "mediacore/codecs/Codec.h"
#include "mediacore/codecs/Resampler.h"

namespace orvi::mediacore {

HRESULT CreateMediaAudioConverter(IUnknown* outer, REFIID riid, void** ppv);

// Settings given by name through SetAdditionalParam; they hold until changed (VT_EMPTY
// clears one) and apply from the next Reset(1000). "SkipFrames" is apart: decoded frames to
// drop from the start of the decoding that the last Reset(20) began (the delays of a gapless
// stream); it holds until they are dropped or the next Reset.
struct ConverterParams {
    std::optional<long> bitrate;           // "Bitrate", bits per second
    std::optional<double> quality;         // "Quality", VBR quality on the codec's scale
    std::optional<int> compressionLevel;   // "CompressionLevel", FLAC 0..8
    std::optional<bool> vbrHeader;         // "VbrHeader": false leaves out the MPEG layer III
                                           // VBR header frame (a stream that nothing completes)
    std::optional<unsigned> threads;       // "Threads": FLAC coding threads, 1..64 (1: one encoder)
};

class CMediaAudioConverter final : public com::ComBase<IMediaAudioConverter> {
public:
    CMediaAudioConverter();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ORVI_TYPELIB_DISPATCH(IMediaAudioConverter, IID_IMediaAudioConverter)

    HRESULT STDMETHODCALLTYPE Reset(LONG mode) override;
    HRESULT STDMETHODCALLTYPE Drain(IMediaAudioBuffer** out) override;
    HRESULT STDMETHODCALLTYPE Convert(IMediaAudioBuffer* in, IMediaAudioBuffer** out) override;
    HRESULT STDMETHODCALLTYPE SetOutputFormat(LONG rate, LONG channels, LONG bits, LONG mask) override;
    HRESULT STDMETHODCALLTYPE get_OutputSampleRate(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_OutputChannels(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_OutputBitsPerSample(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_OutputChannelMask(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_Mode(LONG* value) override;
    HRESULT STDMETHODCALLTYPE get_DecoderDelay(LONG* frames) override;
    HRESULT STDMETHODCALLTYPE get_EncoderDelay(LONG* frames) override;
    HRESULT STDMETHODCALLTYPE get_FrameSize(LONG* frames) override;
    HRESULT STDMETHODCALLTYPE get_LastError(BSTR* text) override;
    HRESULT STDMETHODCALLTYPE Reserved20() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved21() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved22() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved23() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved24() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved25() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved26() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputFormat(IMediaAudioFormat** format) override;
    HRESULT STDMETHODCALLTYPE SetInputFormat(IMediaAudioFormat* format) override;
    HRESULT STDMETHODCALLTYPE GetClock(IMediaAudioClock** clock) override;
    HRESULT STDMETHODCALLTYPE GetAdditionalParam(BSTR name, VARIANT* value) override;
    HRESULT STDMETHODCALLTYPE SetAdditionalParam(BSTR name, VARIANT value) override;

private:
    // The output layout that SetOutputFormat asked for.
    struct OutputRequest {
        LONG rate = 0;
        LONG channels = 0;
        LONG bits = 16;
        LONG mask = 0;
    };

    HRESULT fail(HRESULT hr, const std::string& why);
    HRESULT startEncoding();
    HRESULT decodeBuffer(const codecs::WaveBlock& front, const BYTE* payload, std::size_t size,
                         IMediaAudioBuffer** out);
    HRESULT encodeBuffer(const codecs::WaveBlock& front, const BYTE* payload, std::size_t size,
                         IMediaAudioBuffer** out);
    HRESULT readSettings(codecs::EncoderSettings& settings);
    // "WriteMpeg3VbrHeader", and "FinishFile" for any encoder: completes the closed file that
    // this encoding wrote (the MPEG layer III VBR header, FLAC's final STREAMINFO).
    HRESULT finishFile(const VARIANT& path);
    HRESULT setFramesToSkip(const VARIANT& value);
    // Drops up to framesToSkip_ frames of `frameBytes` from the front of the decoded PCM.
    void skipDecodedFrames(std::size_t frameBytes);
    // A new buffer holding `front` and then `size` bytes of payload.
    HRESULT makeBuffer(const codecs::WaveBlock& front, const BYTE* payload, std::size_t size,
                       IMediaAudioBuffer** out);
    // A new buffer made of `bytes` (block and payload) without a copy; `bytes` is left empty.
    HRESULT adoptBuffer(codecs::Bytes& bytes, IMediaAudioBuffer** out);

    LONG mode_ = 0;
    OutputRequest output_;
    com::ComPtr<IMediaAudioFormat> inputFormat_;
    std::shared_ptr<ClockState> clock_;
    ConverterParams params_;
    std::string lastError_;

    // Decoding.
    std::unique_ptr<codecs::Decoder> decoder_;
    std::optional<codecs::WaveBlock> decoderBlock_;  // the input block the decoder was made for
    std::string decoderError_;                        // why there is no decoder for that block
    // The decoded wave format block (plain WAVEFORMATEX) leads every decoded buffer.
    static constexpr std::size_t kDecodedBlockBytes = 18;
    codecs::Bytes decoded_;          // block room, then the PCM of one call
    std::size_t decodedHint_ = 0;    // PCM room to reserve, from the last call
    codecs::Reformatter decodeReformatter_;
    LONGLONG framesToSkip_ = 0;

    // Encoding.
    std::unique_ptr<codecs::Encoder> encoder_;
    codecs::Reformatter encodeReformatter_;
    std::vector<BYTE> partialFrame_;  // input bytes short of a whole frame
    codecs::Bytes pcm_;
    std::vector<BYTE> coded_;
    LONG targetRate_ = 0;             // the rate the clock counts encoded frames at
    long double pendingFrames_ = 0;   // input frames not yet counted at the target rate
    bool drained_ = false;
};

}  // namespace orvi::mediacore
