#include "mediacore/codecs/libav/OggVorbisDecoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <ogg/ogg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace orvi::mediacore::codecs {

namespace {

// Ogg pages are at most 65307 bytes; input pieces are fed in bounded steps.
constexpr std::size_t kSyncChunk = 1 << 16;
constexpr int kHeaderPackets = 3;
// WAVE speaker masks of the Vorbis channel layouts, which the decoder hands out in WAVE order.
constexpr DWORD kVorbisMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

bool isIdentificationHeader(const BYTE* body, long size)
{
    return size >= 7 && body[0] == 1 && std::memcmp(body + 1, "vorbis", 6) == 0;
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
            // A beginning-of-stream page that is a Vorbis identification header starts a new
            // stream (a chained file or a new file); other logical streams are ignored.
            if (ogg_page_bos(&page) && (!haveStream_ || ctx_ || ogg_page_serialno(&page) != stream_.serialno) &&
                isIdentificationHeader(page.body, page.body_len))
                startStream(ogg_page_serialno(&page));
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
        if (haveStream_) ogg_stream_clear(&stream_);
        haveStream_ = false;
    }

    bool openCodec()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_VORBIS);
        if (!codec || (!packet_ && !(packet_ = av_packet_alloc())) || (!frame_ && !(frame_ = av_frame_alloc())))
            return false;
        ctx_ = avcodec_alloc_context3(codec);
        if (!ctx_) return false;
        const std::vector<BYTE> extra = laced(headers_);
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
            if (static_cast<int>(headers_.size()) >= kHeaderPackets) return;  // the decoder refused them
            headers_.emplace_back(packet.packet, packet.packet + packet.bytes);
            if (static_cast<int>(headers_.size()) == kHeaderPackets) openCodec();
            return;
        }
        if (packet.bytes < 1 || (packet.packet[0] & 1)) return;  // a header packet where audio belongs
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
        decodedSinceStart_ += frames;
        if (position_ < 0) {
            if (packet.granulepos >= 0) {
                position_ = packet.granulepos;
                // Counted from the stream's start or the last reset: only a first page can be short.
                if (decodedSinceStart_ > packet.granulepos) {
                    const long long extra = std::min(decodedSinceStart_ - packet.granulepos, frames);
                    if (packet.e_o_s) keep -= extra;  // the stream's only page: its end is cut
                    else skip = extra;
                }
            }
        } else {
            position_ += frames;
            if (packet.granulepos >= 0 && position_ != packet.granulepos) {
                if (packet.e_o_s && position_ > packet.granulepos) keep -= std::min(position_ - packet.granulepos, frames);
                position_ = packet.granulepos;
            }
        }
        if (keep - skip > 0) write(skip, keep - skip, out);
    }

    void write(long long skip, long long frames, PcmSink& out)
    {
        const int channels = frame_->ch_layout.nb_channels;
        if (frame_->format != AV_SAMPLE_FMT_FLTP || channels < 1 || frame_->sample_rate < 1) return;
        std::vector<const BYTE*> planes(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            if (!frame_->extended_data[c]) return;
            planes[c] = frame_->extended_data[c] + skip * static_cast<long long>(sizeof(float));
        }
        DWORD mask = channels <= 8 ? kVorbisMasks[channels] : 0;
        if (frame_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) mask = static_cast<DWORD>(frame_->ch_layout.u.mask);
        out.write({SampleFormat::F32, true, channels, frame_->sample_rate, mask, planes.data(),
                   static_cast<std::size_t>(frames)});
    }

    ogg_sync_state sync_{};
    ogg_stream_state stream_{};
    bool haveStream_ = false;
    std::vector<std::vector<BYTE>> headers_;
    AVCodecContext* ctx_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    long long position_ = -1;        // granule position after the last packet; -1 unknown
    long long decodedSinceStart_ = 0;  // frames since the stream's start or the last reset
};

}  // namespace

std::unique_ptr<Decoder> makeOggVorbisDecoder() { return std::make_unique<OggVorbisDecoder>(); }

}  // namespace orvi::mediacore::codecs
