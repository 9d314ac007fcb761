#include "mediacore/codecs/libav/OggVorbisDecoder.h"

#include "mediacore/codecs/libav/LibavDecoder.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <ogg/ogg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace orvi::mediacore::codecs {

namespace {

// Ogg pages are at most 65307 bytes; input pieces are fed in bounded steps.
constexpr std::size_t kSyncChunk = 1 << 16;
// WAVE speaker masks of the Vorbis channel layouts, which the decoder hands out in WAVE order.
constexpr DWORD kVorbisMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
// A stream announcing more header packets than this is not one to decode.
constexpr std::size_t kMaxHeaderPackets = 64;

enum class OggCodec { Vorbis, Opus, Flac, Speex };

bool startsWith(const BYTE* body, long size, const char* magic, std::size_t length)
{
    return size >= static_cast<long>(length) && std::memcmp(body, magic, length) == 0;
}

// The codec whose identification header begins a logical stream.
std::optional<OggCodec> codecOf(const BYTE* body, long size)
{
    if (startsWith(body, size, "\x01vorbis", 7)) return OggCodec::Vorbis;
    if (startsWith(body, size, "OpusHead", 8) && size >= 19) return OggCodec::Opus;
    if (startsWith(body, size, "\x7F" "FLAC", 5) && size >= 51) return OggCodec::Flac;
    if (startsWith(body, size, "Speex   ", 8) && size >= 80) return OggCodec::Speex;
    return std::nullopt;
}

AVCodecID codecId(OggCodec codec)
{
    switch (codec) {
    case OggCodec::Vorbis: return AV_CODEC_ID_VORBIS;
    case OggCodec::Opus: return AV_CODEC_ID_OPUS;
    case OggCodec::Flac: return AV_CODEC_ID_FLAC;
    case OggCodec::Speex: return AV_CODEC_ID_SPEEX;
    }
    return AV_CODEC_ID_NONE;
}

// Header packets before the audio, the identification header included: Vorbis has three,
// Opus two; Speex two and its extra headers; FLAC the mapping header and the metadata
// blocks it counts (0: not counted, the audio frames then tell).
std::size_t headerPacketCount(OggCodec codec, const std::vector<BYTE>& first)
{
    switch (codec) {
    case OggCodec::Vorbis: return 3;
    case OggCodec::Opus: return 2;
    case OggCodec::Speex: {
        const DWORD extra = first[68] | first[69] << 8 | first[70] << 16 | DWORD(first[71]) << 24;
        return 2 + std::min<DWORD>(extra, kMaxHeaderPackets);
    }
    case OggCodec::Flac: {
        const std::size_t blocks = first[7] << 8 | first[8];
        return blocks == 0 ? kMaxHeaderPackets : 1 + std::min(blocks, kMaxHeaderPackets);
    }
    }
    return 0;
}

// The header packets in Xiph lacing, as libavcodec takes them for extra data.
std::vector<BYTE> laced(const std::vector<std::vector<BYTE>>& headers)
{
    std::vector<BYTE> out{static_cast<BYTE>(headers.size() - 1)};
    for (std::size_t i = 0; i + 1 < headers.size(); ++i) {
        std::size_t size = headers[i].size();
        for (; size >= 255; size -= 255) out.push_back(255);
        out.push_back(static_cast<BYTE>(size));
    }
    for (const auto& h : headers) out.insert(out.end(), h.begin(), h.end());
    return out;
}

class OggVorbisDecoder final : public Decoder {
public:
    OggVorbisDecoder() { ogg_sync_init(&sync_); }

    ~OggVorbisDecoder() override
    {
        closeStream();
        ogg_sync_clear(&sync_);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
    }

    OggVorbisDecoder(const OggVorbisDecoder&) = delete;
    OggVorbisDecoder& operator=(const OggVorbisDecoder&) = delete;

    void decode(const BYTE* data, std::size_t size, PcmSink& out) override
    {
        while (size > 0) {
            const std::size_t n = std::min(size, kSyncChunk);
            char* room = ogg_sync_buffer(&sync_, static_cast<long>(n));
            if (!room) return;
            std::memcpy(room, data, n);
            ogg_sync_wrote(&sync_, static_cast<long>(n));
            data += n;
            size -= n;
            takePages(out);
        }
    }

    // Page sync and the decoder's overlap start over; the header packets stay.
    void reset() override
    {
        ogg_sync_reset(&sync_);
        if (haveStream_) ogg_stream_reset(&stream_);
        if (ctx_) avcodec_flush_buffers(ctx_);
        position_ = -1;
        decodedSinceStart_ = 0;
    }

private:
    void takePages(PcmSink& out)
    {
        ogg_page page;
        for (int got; (got = ogg_sync_pageout(&sync_, &page)) != 0;) {
            if (got < 0) continue;  // skipped bytes before a page
            // A beginning-of-stream page with an identification header of a codec decoded here
            // starts a new stream (a chained file or a new file); other logical streams are
            // ignored.
            if (ogg_page_bos(&page) && (!haveStream_ || ctx_ || ogg_page_serialno(&page) != stream_.serialno))
                if (const auto codec = codecOf(page.body, page.body_len)) {
                    startStream(ogg_page_serialno(&page));
                    codec_ = *codec;
                }
            if (!haveStream_ || ogg_page_serialno(&page) != stream_.serialno) continue;
            if (ogg_stream_pagein(&stream_, &page) != 0) continue;
            ogg_packet packet;
            for (int have; (have = ogg_stream_packetout(&stream_, &packet)) != 0;)
                if (have > 0) takePacket(packet, out);  // a gap costs the lost packet only
        }
    }

    void startStream(int serial)
    {
        closeStream();
        ogg_stream_init(&stream_, serial);
        haveStream_ = true;
        position_ = -1;
        decodedSinceStart_ = 0;
    }

    void closeStream()
    {
        avcodec_free_context(&ctx_);
        headers_.clear();
        headersDone_ = false;
        if (haveStream_) ogg_stream_clear(&stream_);
        haveStream_ = false;
    }

    // What libavcodec takes as extra data: the Vorbis headers laced, the Opus and Speex
    // identification headers, FLAC's stream information block.
    std::vector<BYTE> extraData() const
    {
        switch (codec_) {
        case OggCodec::Vorbis: return laced(headers_);
        case OggCodec::Opus:
        case OggCodec::Speex: return headers_.front();
        case OggCodec::Flac: {
            constexpr std::size_t kStreamInfoAt = 17, kStreamInfoBytes = 34;
            const std::vector<BYTE>& first = headers_.front();
            return {first.begin() + kStreamInfoAt, first.begin() + kStreamInfoAt + kStreamInfoBytes};
        }
        }
        return {};
    }

    bool openCodec()
    {
        const AVCodec* codec = avcodec_find_decoder(codecId(codec_));
        if (!codec || (!packet_ && !(packet_ = av_packet_alloc())) || (!frame_ && !(frame_ = av_frame_alloc())))
            return false;
        ctx_ = avcodec_alloc_context3(codec);
        if (!ctx_) return false;
        const std::vector<BYTE> extra = extraData();
        ctx_->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx_->extradata) return false;
        std::memcpy(ctx_->extradata, extra.data(), extra.size());
        ctx_->extradata_size = static_cast<int>(extra.size());
        if (avcodec_open2(ctx_, codec, nullptr) < 0) {
            avcodec_free_context(&ctx_);
            return false;
        }
        return true;
    }

    void takePacket(const ogg_packet& packet, PcmSink& out)
    {
        if (!ctx_) {
            if (headersDone_) return;  // the decoder refused them
            // FLAC audio frames begin with their sync code; metadata blocks never with 0xFF.
            const bool flacAudio = codec_ == OggCodec::Flac && !headers_.empty() && packet.bytes >= 2 &&
                                   packet.packet[0] == 0xFF && (packet.packet[1] & 0xFE) == 0xF8;
            if (!flacAudio) headers_.emplace_back(packet.packet, packet.packet + packet.bytes);
            if (flacAudio || headers_.size() == headerPacketCount(codec_, headers_.front())) {
                headersDone_ = true;
                const std::vector<BYTE>& first = headers_.front();
                granuleOffset_ = codec_ == OggCodec::Opus ? first[10] | first[11] << 8 : 0;
                if (!openCodec()) return;
            }
            if (!flacAudio) return;
        }
        if (packet.bytes < 1 || (codec_ == OggCodec::Vorbis && (packet.packet[0] & 1)))
            return;  // a header packet where audio belongs
        if (av_new_packet(packet_, static_cast<int>(packet.bytes)) < 0) return;
        std::memcpy(packet_->data, packet.packet, static_cast<std::size_t>(packet.bytes));
        const int sent = avcodec_send_packet(ctx_, packet_);
        av_packet_unref(packet_);
        long long frames = 0;
        if (sent == 0 && avcodec_receive_frame(ctx_, frame_) == 0) frames = frame_->nb_samples;
        deliverTrimmed(frames, packet, out);
        av_frame_unref(frame_);
    }

    // The packet's frames, cut as the granule positions say: the end of a stream's last
    // packet, or the start of a first page that holds fewer samples than were decoded.
    void deliverTrimmed(long long frames, const ogg_packet& packet, PcmSink& out)
    {
        long long skip = 0, keep = frames;
        // Opus granule positions count the pre-skip samples too.
        const long long granule = packet.granulepos >= 0 ? std::max(packet.granulepos - granuleOffset_, 0LL) : -1;
        decodedSinceStart_ += frames;
        if (position_ < 0) {
            if (granule >= 0) {
                position_ = granule;
                // Counted from the stream's start or the last reset: only a first page can be
                // short. A Speex stream's first page counts without the encoder's delay, which
                // is delivered all the same.
                if (decodedSinceStart_ > granule && codec_ != OggCodec::Speex) {
                    const long long extra = std::min(decodedSinceStart_ - granule, frames);
                    if (packet.e_o_s) keep -= extra;  // the stream's only page: its end is cut
                    else skip = extra;
                }
            }
        } else {
            position_ += frames;
            if (granule >= 0 && position_ != granule) {
                if (packet.e_o_s && position_ > granule) keep -= std::min(position_ - granule, frames);
                position_ = granule;
            }
        }
        if (keep - skip > 0) write(skip, keep - skip, out);
    }

    void write(long long skip, long long frames, PcmSink& out)
    {
        const int channels = frame_->ch_layout.nb_channels;
        const auto format = sampleFormatOf(frame_->format);
        if (!format || channels < 1 || frame_->sample_rate < 1) return;
        const bool planar = format->second;
        const long long skipBytes = skip * av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame_->format)) *
                                    (planar ? 1 : channels);
        std::vector<const BYTE*> planes(static_cast<std::size_t>(planar ? channels : 1));
        for (std::size_t c = 0; c < planes.size(); ++c) {
            if (!frame_->extended_data[c]) return;
            planes[c] = frame_->extended_data[c] + skipBytes;
        }
        DWORD mask = channels <= 8 ? kVorbisMasks[channels] : 0;
        if (frame_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) mask = static_cast<DWORD>(frame_->ch_layout.u.mask);
        out.write({format->first, planar, channels, frame_->sample_rate, mask, planes.data(),
                   static_cast<std::size_t>(frames)});
    }

    ogg_sync_state sync_{};
    ogg_stream_state stream_{};
    bool haveStream_ = false;
    OggCodec codec_ = OggCodec::Vorbis;
    std::vector<std::vector<BYTE>> headers_;
    bool headersDone_ = false;
    AVCodecContext* ctx_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    long long granuleOffset_ = 0;    // granule position of the stream's first sample
    long long position_ = -1;        // granule position after the last packet; -1 unknown
    long long decodedSinceStart_ = 0;  // frames since the stream's start or the last reset
};

}  // namespace

std::unique_ptr<Decoder> makeOggDecoder() { return std::make_unique<OggVorbisDecoder>(); }

}  // namespace orvi::mediacore::codecs
