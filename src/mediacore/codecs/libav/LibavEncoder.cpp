/*
 * Encodes interleaved PCM with libavcodec and appends the coded bytes to the caller's vector.
 * LibavEncoder::open configures the codec and has the setup's callback describe the output. After
 * that encode gathers samples in held_ and sends them on in codec-sized frames through sendFrame,
 * which collects finished packets with receivePackets. A call to drain ends the stream: it pads
 * and sends the rest and flushes the codec, and later calls of encode or drain do nothing.
 */
#include "mediacore/codecs/libav/LibavEncoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace orvi::mediacore::codecs {

namespace {

// The position in this table is the sampling frequency index written to the ADTS header, so the
// order must not change.
constexpr int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

struct FormatChoice {
    AVSampleFormat av;
    SampleFormat ours;
    bool planar;
};

// Maps a libavcodec format to the component's own. Formats without an entry, such as the 64-bit
// ones, give nullopt, and the search in openCodec goes on to the next.
std::optional<FormatChoice> choose(AVSampleFormat f)
{
    switch (f) {
    case AV_SAMPLE_FMT_S16: return FormatChoice{f, SampleFormat::S16, false};
    case AV_SAMPLE_FMT_S16P: return FormatChoice{f, SampleFormat::S16, true};
    case AV_SAMPLE_FMT_S32: return FormatChoice{f, SampleFormat::S32, false};
    case AV_SAMPLE_FMT_S32P: return FormatChoice{f, SampleFormat::S32, true};
    case AV_SAMPLE_FMT_FLT: return FormatChoice{f, SampleFormat::F32, false};
    case AV_SAMPLE_FMT_FLTP: return FormatChoice{f, SampleFormat::F32, true};
    case AV_SAMPLE_FMT_U8: return FormatChoice{f, SampleFormat::U8, false};
    default: return std::nullopt;
    }
}

}  // namespace

void writeAdtsHeader(int objectType, int sampleRate, int channels, std::size_t payload, std::vector<BYTE>& out)
{
    // Index 4 is 44100 Hz and stays in place for a rate that the table does not hold.
    int rateIndex = 4;
    for (int i = 0; i < 13; ++i)
        if (kAdtsRates[i] == sampleRate) rateIndex = i;
    // The length field counts the 7 header bytes too and has 13 bits, so the payload must not
    // exceed 8184 bytes.
    const std::size_t length = payload + 7;
    const int profile = std::clamp(objectType, 1, 4) - 1;
    // Eight channels are coded as 7, since the field has 3 bits and the value 7 stands for the 7.1
    // layout.
    const int config = channels == 8 ? 7 : std::clamp(channels, 0, 7);
    out.push_back(0xFF);
    out.push_back(0xF1);  // MPEG-4, layer 0, no CRC
    // Packs profile, rate index and the top bit of the channel setting. For LC at 44100 Hz in
    // stereo this is 1 << 6 | 4 << 2 | 0 = 0x50.
    out.push_back(static_cast<BYTE>(profile << 6 | rateIndex << 2 | (config >> 2 & 1)));
    out.push_back(static_cast<BYTE>((config & 3) << 6 | (length >> 11 & 3)));
    // Middle 8 bits of the length; the top 2 are in the byte before and the low 3 in the byte
    // after. A payload of 400 gives 407, split into 0, 50 and 7.
    out.push_back(static_cast<BYTE>(length >> 3 & 0xFF));
    out.push_back(static_cast<BYTE>((length & 7) << 5 | 0x1F));
    out.push_back(0xFC);  // buffer fullness 0x7FF (variable), one raw data block
}

std::unique_ptr<LibavEncoder> LibavEncoder::open(const LibavEncoderSetup& setup, std::string& error)
{
    std::unique_ptr<LibavEncoder> encoder(new LibavEncoder(setup));
    if (encoder->openCodec(error)) return encoder;
    // A second attempt makes sense only with a different, known bit rate. It uses a new object
    // because the failed one holds a partly configured context. As error may still carry the first
    // refusal after a successful retry, success is told by the returned pointer.
    if (setup.fallbackBitRate <= 0 || setup.fallbackBitRate == setup.bitRate) return nullptr;
    LibavEncoderSetup retry = setup;
    retry.bitRate = setup.fallbackBitRate;
    encoder.reset(new LibavEncoder(retry));
    if (!encoder->openCodec(error)) return nullptr;
    return encoder;
}

LibavEncoder::~LibavEncoder()
{
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
}

bool LibavEncoder::openCodec(std::string& error)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(setup_.codecName);
    if (!codec || !codec->sample_fmts) {
        error = std::string("no encoder ") + setup_.codecName;
        return false;
    }
    std::optional<FormatChoice> format;
    // The codec lists its formats itself, and the first one that choose can map is taken; the loop
    // stops as soon as format is set.
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE && !format; ++f) format = choose(*f);
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!format || !ctx_ || !frame_ || !packet_) {
        error = std::string("the encoder ") + setup_.codecName + " cannot be set up";
        return false;
    }
    ctx_->sample_fmt = format->av;
    ctx_->sample_rate = setup_.sampleRate;
    // One tick is one sample, which lets sendFrame use a plain running sample count as timestamp.
    ctx_->time_base = AVRational{1, setup_.sampleRate};
    const DWORD mask = setup_.channelMask;
    if (mask == 0 || std::popcount(mask) != setup_.channels || av_channel_layout_from_mask(&ctx_->ch_layout, mask) < 0)
        av_channel_layout_default(&ctx_->ch_layout, setup_.channels);
    if (setup_.bitRate > 0) ctx_->bit_rate = setup_.bitRate;
    // The block size is a private option of the ADPCM encoders, and it has to be set before the
    // codec is opened because the frame size is derived from it.
    if (setup_.blockAlign > 0) av_opt_set_int(ctx_->priv_data, "block_size", setup_.blockAlign, 0);
    if (setup_.experimental) ctx_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    char reason[128] = "";
    if (int rc = avcodec_open2(ctx_, codec, nullptr); rc < 0) {
        av_strerror(rc, reason, sizeof reason);
        error = std::string("the encoder ") + setup_.codecName + " refuses the format: " + reason;
        return false;
    }
    planar_ = format->planar;
    layout_ = {format->ours, setup_.channels, setup_.sampleRate, mask};
    const bool anySize = codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    // A frame size of 0 means that the codec takes any number of samples; encode and drain test
    // for it.
    frameSize_ = anySize ? 0 : ctx_->frame_size;
    // Called after the open because the callback reads values such as frame_size, extradata and
    // bit_rate, which the codec fills in or corrects there.
    block_ = setup_.block(*ctx_);
    return true;
}

long LibavEncoder::delay() const { return ctx_ ? ctx_->initial_padding : 0; }

void LibavEncoder::receivePackets(std::vector<BYTE>& out)
{
    while (avcodec_receive_packet(ctx_, packet_) == 0) {
        // The callback wraps a packet, as for the ADTS header; without one the packet bytes are
        // appended unchanged.
        if (setup_.frame)
            setup_.frame(*ctx_, packet_->data, static_cast<std::size_t>(packet_->size), out);
        else
            out.insert(out.end(), packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
    }
}

void LibavEncoder::sendFrame(const BYTE* interleaved, int frames, std::vector<BYTE>& out)
{
    // Count, format and layout have to be set before av_frame_get_buffer, which sizes the planes
    // by them. They are set on each call because av_frame_unref clears them.
    frame_->nb_samples = frames;
    frame_->format = ctx_->sample_fmt;
    frame_->sample_rate = ctx_->sample_rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0) return;
    if (av_frame_get_buffer(frame_, 0) < 0) return;
    const int channels = layout_.channels;
    const int bytes = bytesPerSample(layout_.format);
    if (planar_) {
        for (int c = 0; c < channels; ++c) {
            BYTE* plane = frame_->extended_data[c];
            // Separates the channels. In 16-bit stereo, sample 3 of channel 1 is read at byte (3 *
            // 2 + 1) * 2 = 14 and written at byte 6 of its plane.
            for (int i = 0; i < frames; ++i)
                std::memcpy(plane + i * bytes, interleaved + (static_cast<std::size_t>(i) * channels + c) * bytes, bytes);
        }
    } else {
        std::memcpy(frame_->data[0], interleaved, static_cast<std::size_t>(frames) * channels * bytes);
    }
    frame_->pts = pts_;
    pts_ += frames;
    if (avcodec_send_frame(ctx_, frame_) == 0) receivePackets(out);
    av_frame_unref(frame_);
}

void LibavEncoder::encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out)
{
    if (finished_) return;
    const std::size_t frameBytes = layout_.frameBytes();
    held_.insert(held_.end(), interleaved, interleaved + frames * frameBytes);
    // Codecs that take any size get 4096 samples per channel at a time, which bounds the size of a
    // single frame.
    const std::size_t unit = frameSize_ > 0 ? static_cast<std::size_t>(frameSize_) : 4096;
    std::size_t at = 0;
    // Sends whole units and keeps the rest for the next call: 3000 held frames with a unit of 1152
    // make two codec frames and leave 696.
    while ((held_.size() - at) / frameBytes >= unit) {
        sendFrame(held_.data() + at, static_cast<int>(unit), out);
        at += unit * frameBytes;
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at));
}

void LibavEncoder::drain(std::vector<BYTE>& out)
{
    if (finished_) return;
    finished_ = true;
    const std::size_t frameBytes = layout_.frameBytes();
    // A codec with this capability hands out its delayed samples when flushed. Others with a fixed
    // frame size keep nothing to hand out, so silence is added here to push the last real samples
    // through the encoder's and decoder's delay.
    const bool flushable = ctx_->codec->capabilities & AV_CODEC_CAP_DELAY;
    if (!flushable && frameSize_ > 0) {
        const int pad = setup_.tailPadding + std::max(ctx_->initial_padding, 0);
        // Unsigned 8-bit audio has its midpoint at 0x80; zero bytes would be full negative swing
        // instead of silence.
        const BYTE silence = layout_.format == SampleFormat::U8 ? 0x80 : 0;
        held_.resize(held_.size() + static_cast<std::size_t>(pad) * frameBytes, silence);
        // Whole codec frames go out now; the short rest is padded below.
        std::size_t at = 0;
        // The padding can complete further frames: 600 held plus 1000 of padding with a frame size
        // of 1152 sends one frame and leaves 448.
        while ((held_.size() - at) / frameBytes >= static_cast<std::size_t>(frameSize_)) {
            sendFrame(held_.data() + at, frameSize_, out);
            at += static_cast<std::size_t>(frameSize_) * frameBytes;
        }
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Less than one codec frame is left here when the frame size is fixed, as encode or the loop
    // above has sent the whole ones.
    std::size_t frames = held_.size() / frameBytes;
    if (frames > 0) {
        // A short last frame is padded with silence unless the codec takes it as it is.
        const bool smallLast = ctx_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
        if (frameSize_ > 0 && !smallLast && frames < static_cast<std::size_t>(frameSize_)) {
            const BYTE silence = layout_.format == SampleFormat::U8 ? 0x80 : 0;
            held_.resize(static_cast<std::size_t>(frameSize_) * frameBytes, silence);
            frames = static_cast<std::size_t>(frameSize_);
        }
        sendFrame(held_.data(), static_cast<int>(frames), out);
    }
    held_.clear();
    // A null frame puts the codec into draining, after which it accepts no more input. It must
    // therefore follow the last sendFrame, and finished_ blocks later calls.
    if (avcodec_send_frame(ctx_, nullptr) == 0) receivePackets(out);
}

}  // namespace orvi::mediacore::codecs
