// The codec engine behind the converter object: one Decoder or Encoder per library or
// stream kind, chosen by format tag.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mediacore/codecs/Pcm.h"
#include "mediacore/codecs/WaveBlock.h"

namespace orvi::mediacore::codecs {

// Receives decoded audio.
class PcmSink {
public:
    virtual void write(const PcmFrames& frames) = 0;

protected:
    ~PcmSink() = default;
};

// Decodes a byte stream of one format tag. Input arrives in pieces of any size; the decoder
// splits it into packets itself. A damaged packet is dropped, never the stream.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual void decode(const BYTE* data, std::size_t size, PcmSink& out) = 0;
    // After a seek: drops buffered bytes and delay lines, keeps the stream headers.
    virtual void reset() = 0;
    // Frames of delay the decoder adds at the start, when known.
    virtual long delay() const { return 0; }
};

// Settings of an encoding, taken from the target format object and named parameters.
struct EncoderSettings {
    WaveBlock target;        // the target format's block
    DWORD channelMask = 0;   // the target object's mask
    long bitrate = 0;        // bits per second; 0: the encoder's choice
    std::optional<double> quality;  // VBR quality on the codec's own scale
    int compressionLevel = -1;  // FLAC 0..8; < 0: default
    bool vbrHeader = true;      // MPEG layer III: the VBR header frame, filled in at the end
    unsigned threads = 0;       // FLAC: coding threads; 0: the hardware's, at most 8

    // MPEG layer 3 settings, when the target object offers them.
    struct Mpeg3 {
        bool present = false;
        long mode = 1;          // 0 stereo, 1 joint, 2 dual, 3 mono
        long quality = 5;       // algorithm quality 0 best .. 9
        long maxBitrate = 0;    // bits per second
        long vbrQuality = 4;    // 0 best .. 9
        long averageBitrate = 0;
        bool crc = false, original = true, copyright = false;
        bool variableBitrate = false;
    } mpeg3;

    // Ogg Vorbis settings.
    struct Vorbis {
        bool present = false;
        float quality = 0.4f;   // -0.1 .. 1.0
        long minBitrate = 0, maxBitrate = 0;
        bool managed = false;
    } vorbis;

    // AAC settings.
    struct Aac {
        bool present = false;
        long objectType = 2;
    } aac;
};

// Encodes interleaved PCM of inputLayout() into the coded bytes of outputBlock().
class Encoder {
public:
    virtual ~Encoder() = default;
    // The PCM the encoder takes; the converter resamples, remixes and reformats into it.
    virtual PcmLayout inputLayout() const = 0;
    // The block that leads every output buffer (what the container header needs).
    virtual const WaveBlock& outputBlock() const = 0;
    // Appends the coded bytes that `frames` frames complete; may append nothing.
    virtual void encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out) = 0;
    // Appends whatever the encoder still holds, ending the stream.
    virtual void drain(std::vector<BYTE>& out) = 0;
    // Completes a closed file that this encoding produced; S_FALSE when there is nothing to do.
    virtual HRESULT finishFile(const std::string& path) { return S_FALSE; }
    // Frames of delay at the start of the coded stream.
    virtual long delay() const { return 0; }
    // Frames per coded frame; 0 when any count is fine.
    virtual long frameSize() const { return 0; }
};

// A decoder for the stream that `block` describes, or null with the reason in `error`.
std::unique_ptr<Decoder> makeDecoder(const WaveBlock& block, std::string& error);

// An encoder for the settings, or null with the reason in `error`.
std::unique_ptr<Encoder> makeEncoder(const EncoderSettings& settings, std::string& error);

}  // namespace orvi::mediacore::codecs
