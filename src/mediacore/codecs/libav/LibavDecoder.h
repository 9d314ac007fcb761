// Decoders on libavcodec. The converter splits the byte stream into packets itself: with a
// libavcodec parser for the framed streams, by fixed blocks for the WAVE codecs, or by a
// frame-size table for the speech codecs.
#pragma once
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "mediacore/codecs/Codec.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVPacket;
struct AVFrame;

namespace orvi::mediacore::codecs {

// How the byte stream becomes packets.
struct Framing {
    enum class Kind {
        Parser,      // a libavcodec parser finds the frames
        Blocks,      // packets of exactly `unit` bytes
        Units,       // any whole number of `unit` bytes per packet
        SizeTable,   // the first byte of each frame gives its length through `frameSize`
        Packets,     // each piece given to decode is one whole packet
    };
    Kind kind = Kind::Units;
    std::size_t unit = 1;
    // Frame length from its first byte, or 0 when the byte starts no frame (one byte is
    // then skipped to find the next).
    std::function<std::size_t(BYTE)> frameSize;
};

// What a libavcodec decoder is opened with.
struct LibavSetup {
    int codecId = 0;  // AVCodecID
    int sampleRate = 0;
    int channels = 0;
    DWORD channelMask = 0;
    int blockAlign = 0;
    long bitRate = 0;
    int bitsPerCodedSample = 0;
    std::vector<BYTE> extradata;
    Framing framing;
    // MPEG audio: frames that carry a VBR header and no audio are dropped.
    bool skipVbrHeaderFrames = false;
    // Where a frame starts in a parsed packet: bytes before the first sync word (what a
    // read that began inside a frame leaves) are cut off. Null: packets are taken whole.
    std::function<std::size_t(const BYTE*, std::size_t)> frameStart;
};

class LibavDecoder final : public Decoder {
public:
    // Null when the codec cannot be opened with these parameters.
    static std::unique_ptr<LibavDecoder> open(const LibavSetup& setup);
    ~LibavDecoder() override;

    void decode(const BYTE* data, std::size_t size, PcmSink& out) override;
    void reset() override;
    long delay() const override;

private:
    explicit LibavDecoder(const LibavSetup& setup) : setup_(setup) {}
    bool openCodec();
    void parse(const BYTE* data, std::size_t size, PcmSink& out);
    void split(const BYTE* data, std::size_t size, PcmSink& out);
    void splitBySizeTable(PcmSink& out);
    // Decodes one packet; a packet that fails is dropped.
    void decodePacket(const BYTE* data, std::size_t size, PcmSink& out);
    void receiveFrames(PcmSink& out);
    void deliver(const AVFrame& frame, PcmSink& out);

    LibavSetup setup_;
    AVCodecContext* ctx_ = nullptr;
    AVCodecParserContext* parser_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<BYTE> pending_;  // bytes short of a whole packet
    std::vector<BYTE> padded_;   // input for the parser, with zero padding behind it
    std::size_t pendingStart_ = 0;
    bool parserFlushed_ = false;
    std::size_t bytesWithoutFrame_ = 0;
};

// The sample format of a libavcodec sample format, and whether it is planar.
std::optional<std::pair<SampleFormat, bool>> sampleFormatOf(int avFormat);

// Whether a layer III frame is a VBR header frame ("Xing", "Info" or "VBRI") without audio.
bool isMpegVbrHeaderFrame(const BYTE* frame, std::size_t size);

// Offsets of the first sync word of each framed stream in `data`, or `size` when none.
std::size_t mpegAudioSync(const BYTE* data, std::size_t size);
std::size_t adtsSync(const BYTE* data, std::size_t size);
std::size_t ac3Sync(const BYTE* data, std::size_t size);
std::size_t dtsSync(const BYTE* data, std::size_t size);

}  // namespace orvi::mediacore::codecs
