/*
 * Turns coded audio bytes into PCM through libavcodec. The framing kind decides how decode cuts
 * the bytes: a parser, fixed units, a size table, or no cutting at all. These routes meet in
 * decodePacket, which trims and filters a packet and sends it to the codec; receiveFrames then
 * collects the decoded frames and deliver describes them to the sink. Incomplete input stays in
 * the parser or in pending_ between calls, until reset drops it. The free functions recognise sync
 * words and header frames in raw bytes.
 */
#include "mediacore/codecs/libav/LibavDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace orvi::mediacore::codecs {

// The second member is true for planar formats. A format outside the table, such as 64-bit
// integers, gives nullopt, and deliver then drops the frame.
std::optional<std::pair<SampleFormat, bool>> sampleFormatOf(int avFormat)
{
    switch (avFormat) {
    case AV_SAMPLE_FMT_U8: return std::pair{SampleFormat::U8, false};
    case AV_SAMPLE_FMT_U8P: return std::pair{SampleFormat::U8, true};
    case AV_SAMPLE_FMT_S16: return std::pair{SampleFormat::S16, false};
    case AV_SAMPLE_FMT_S16P: return std::pair{SampleFormat::S16, true};
    case AV_SAMPLE_FMT_S32: return std::pair{SampleFormat::S32, false};
    case AV_SAMPLE_FMT_S32P: return std::pair{SampleFormat::S32, true};
    case AV_SAMPLE_FMT_FLT: return std::pair{SampleFormat::F32, false};
    case AV_SAMPLE_FMT_FLTP: return std::pair{SampleFormat::F32, true};
    case AV_SAMPLE_FMT_DBL: return std::pair{SampleFormat::F64, false};
    case AV_SAMPLE_FMT_DBLP: return std::pair{SampleFormat::F64, true};
    default: return std::nullopt;
    }
}

namespace {

// Packets handed to a decoder are bounded; "Units" framing cuts long runs at this size.
constexpr std::size_t kMaxPacket = 1 << 16;
// A parser that finds no frame in this many bytes holds only junk: it starts over, so that
// memory does not grow with the file.
constexpr std::size_t kMaxBytesWithoutFrame = 1 << 20;

bool hasTagAt(const BYTE* frame, std::size_t size, std::size_t at, const char* tag)
{
    return at + 4 <= size && std::memcmp(frame + at, tag, 4) == 0;
}

}  // namespace

bool isMpegVbrHeaderFrame(const BYTE* frame, std::size_t size)
{
    // The frame sync is 11 set bits: the whole first byte and the top three bits of the second.
    if (size < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return false;
    const bool mpeg1 = (frame[1] & 0x18) == 0x18;
    const bool layer3 = (frame[1] & 0x06) == 0x02;
    if (!layer3) return false;
    const bool mono = (frame[3] & 0xC0) == 0xC0;
    // The tag follows the 4-byte header and the side information, whose length depends on version
    // and channel mode. MPEG-1 stereo puts it at 4 + 32 = 36, MPEG-1 mono at 4 + 17 = 21. "VBRI"
    // is looked for at 36 whatever the mode.
    const std::size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::size_t at = 4 + sideInfo;
    return hasTagAt(frame, size, at, "Xing") || hasTagAt(frame, size, at, "Info") || hasTagAt(frame, size, 36, "VBRI");
}

std::size_t mpegAudioSync(const BYTE* data, std::size_t size)
{
    // Layer bits of zero are refused because ADTS headers have them, and their sync would
    // otherwise match here too.
    for (std::size_t i = 0; i + 1 < size; ++i)
        if (data[i] == 0xFF && (data[i + 1] & 0xE0) == 0xE0 && (data[i + 1] & 0x06) != 0) return i;
    return size;
}

std::size_t adtsSync(const BYTE* data, std::size_t size)
{
    // The mask checks the last four sync bits and the two zero layer bits, and leaves the version
    // and CRC bits free: 0xF1 and 0xF9 both match.
    for (std::size_t i = 0; i + 1 < size; ++i)
        if (data[i] == 0xFF && (data[i + 1] & 0xF6) == 0xF0) return i;
    return size;
}

std::size_t ac3Sync(const BYTE* data, std::size_t size)
{
    for (std::size_t i = 0; i + 1 < size; ++i)
        if (data[i] == 0x0B && data[i + 1] == 0x77) return i;
    return size;
}

std::size_t dtsSync(const BYTE* data, std::size_t size)
{
    static constexpr BYTE kSyncs[4][4] = {
        {0x7F, 0xFE, 0x80, 0x01}, {0xFE, 0x7F, 0x01, 0x80}, {0x1F, 0xFF, 0xE8, 0x00}, {0xFF, 0x1F, 0x00, 0xE8}};
    // Writing the bound as i + 4 <= size keeps it right for fewer than four bytes, where size - 4
    // would wrap around.
    for (std::size_t i = 0; i + 4 <= size; ++i)
        for (const auto& sync : kSyncs)
            if (std::memcmp(data + i, sync, 4) == 0) return i;
    return size;
}

std::unique_ptr<LibavDecoder> LibavDecoder::open(const LibavSetup& setup)
{
    // The constructor is private, so make_unique cannot reach it. If openCodec fails, the
    // destructor frees whatever was already allocated.
    std::unique_ptr<LibavDecoder> decoder(new LibavDecoder(setup));
    if (!decoder->openCodec()) return nullptr;
    return decoder;
}

LibavDecoder::~LibavDecoder()
{
    if (parser_) av_parser_close(parser_);
    // These three calls accept null pointers, so a decoder that was only partly opened is released
    // correctly.
    avcodec_free_context(&ctx_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
}

bool LibavDecoder::openCodec()
{
    const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(setup_.codecId));
    if (!codec) return false;
    ctx_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!ctx_ || !packet_ || !frame_) return false;

    // The stream parameters must be in the context before avcodec_open2, since codecs read them
    // while they initialise.
    ctx_->sample_rate = setup_.sampleRate;
    if (setup_.channels > 0) {
        const DWORD mask = setup_.channelMask;
        // The mask counts only if it names as many speakers as there are channels. Mask 0x3F with
        // 6 channels is kept; with 2 channels it gives way to the default stereo layout.
        if (mask == 0 || std::popcount(mask) != setup_.channels || av_channel_layout_from_mask(&ctx_->ch_layout, mask) < 0)
            av_channel_layout_default(&ctx_->ch_layout, setup_.channels);
    }
    ctx_->block_align = setup_.blockAlign;
    ctx_->bit_rate = setup_.bitRate;
    ctx_->bits_per_coded_sample = setup_.bitsPerCodedSample;
    if (!setup_.extradata.empty()) {
        // The context takes ownership and frees this with av_free, so it must come from
        // libavutil's allocator. The zeroed tail is the padding that libavcodec requires.
        ctx_->extradata = static_cast<uint8_t*>(av_mallocz(setup_.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx_->extradata) return false;
        std::memcpy(ctx_->extradata, setup_.extradata.data(), setup_.extradata.size());
        ctx_->extradata_size = static_cast<int>(setup_.extradata.size());
    }
    if (avcodec_open2(ctx_, codec, nullptr) < 0) return false;
    if (setup_.framing.kind == Framing::Kind::Parser) {
        parser_ = av_parser_init(setup_.codecId);
        if (!parser_) return false;
    }
    return true;
}

void LibavDecoder::reset()
{
    avcodec_flush_buffers(ctx_);
    pending_.clear();
    pendingStart_ = 0;
    if (parser_) {
        // A parser has no flush call, so a new one replaces it to forget a partly collected frame.
        av_parser_close(parser_);
        parser_ = av_parser_init(setup_.codecId);
    }
    parserFlushed_ = false;
    bytesWithoutFrame_ = 0;
}

long LibavDecoder::delay() const { return ctx_ ? ctx_->delay : 0; }

void LibavDecoder::decode(const BYTE* data, std::size_t size, PcmSink& out)
{
    if (setup_.framing.kind == Framing::Kind::Parser)
        parse(data, size, out);
    else if (setup_.framing.kind == Framing::Kind::Packets)
        decodePacket(data, size, out);
    else
        split(data, size, out);
}

void LibavDecoder::parse(const BYTE* data, std::size_t size, PcmSink& out)
{
    if (!parser_) return;
    // An empty piece marks the end of the data: the parser gives up the frame it holds.
    if (size == 0) {
        // A repeated end mark does nothing until new bytes have arrived.
        if (parserFlushed_) return;
        uint8_t* packet = nullptr;
        int packetSize = 0;
        av_parser_parse2(parser_, ctx_, &packet, &packetSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        // The packet may lie in the parser's own buffer, so it is decoded before the parser is
        // closed.
        if (packetSize > 0) decodePacket(packet, static_cast<std::size_t>(packetSize), out);
        av_parser_close(parser_);
        parser_ = av_parser_init(setup_.codecId);
        parserFlushed_ = true;
        return;
    }
    parserFlushed_ = false;
    // Parsers read up to the padding size past the end of what they are given.
    padded_.assign(data, data + size);
    padded_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    data = padded_.data();
    while (size > 0) {
        uint8_t* packet = nullptr;
        int packetSize = 0;
        const int chunk = static_cast<int>(std::min<std::size_t>(size, kMaxPacket));
        const int used = av_parser_parse2(parser_, ctx_, &packet, &packetSize, data, chunk, AV_NOPTS_VALUE,
                                          AV_NOPTS_VALUE, 0);
        if (used < 0) return;
        data += used;
        size -= static_cast<std::size_t>(used);
        // The count is a field, so junk spread over many small calls still reaches the limit.
        bytesWithoutFrame_ += static_cast<std::size_t>(used);
        if (packetSize > 0) {
            bytesWithoutFrame_ = 0;
            decodePacket(packet, static_cast<std::size_t>(packetSize), out);
        } else if (bytesWithoutFrame_ > kMaxBytesWithoutFrame) {
            av_parser_close(parser_);
            parser_ = av_parser_init(setup_.codecId);
            bytesWithoutFrame_ = 0;
            if (!parser_) return;
        }
        // With no byte consumed and no packet produced, another round would repeat the same call
        // forever.
        if (used == 0 && packetSize == 0) return;
    }
}

void LibavDecoder::split(const BYTE* data, std::size_t size, PcmSink& out)
{
    // Bytes used by the previous call are removed here in one go, instead of moving the buffer
    // after each packet.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingStart_));
    pendingStart_ = 0;
    pending_.insert(pending_.end(), data, data + size);

    const Framing& framing = setup_.framing;
    if (framing.kind == Framing::Kind::SizeTable) return splitBySizeTable(out);

    const std::size_t unit = std::max<std::size_t>(framing.unit, 1);
    std::size_t at = 0;
    while (pending_.size() - at >= unit) {
        std::size_t n = unit;
        // Takes as many whole units as fit the packet limit. With 70000 bytes and a unit of 36,
        // the first packet has 65520 bytes and the second 4464, and 16 bytes wait. The max keeps a
        // unit larger than the limit from giving zero.
        if (framing.kind == Framing::Kind::Units)
            n = std::min(pending_.size() - at, std::max(unit, kMaxPacket / unit * unit)) / unit * unit;
        decodePacket(pending_.data() + at, n, out);
        at += n;
    }
    pendingStart_ = at;
}

void LibavDecoder::splitBySizeTable(PcmSink& out)
{
    std::size_t at = 0;
    while (at < pending_.size()) {
        const std::size_t length = setup_.framing.frameSize(pending_[at]);
        if (length == 0) {
            ++at;  // not a frame start: resynchronise byte by byte
            continue;
        }
        // The frame's tail has not arrived: its start stays in pending_ for the next call.
        if (pending_.size() - at < length) break;
        decodePacket(pending_.data() + at, length, out);
        at += length;
    }
    pendingStart_ = at;
}

void LibavDecoder::decodePacket(const BYTE* data, std::size_t size, PcmSink& out)
{
    if (setup_.frameStart) {
        // When no sync word is found, the offset equals size, nothing remains, and the check below
        // drops the packet.
        const std::size_t start = setup_.frameStart(data, size);
        data += start;
        size -= start;
    }
    if (size == 0 || size > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return;
    if (setup_.skipVbrHeaderFrames && isMpegVbrHeaderFrame(data, size)) return;
    // libavcodec reads up to the padding past the end; the packet gets its own copy.
    if (av_new_packet(packet_, static_cast<int>(size)) < 0) return;
    std::memcpy(packet_->data, data, size);
    const int sent = avcodec_send_packet(ctx_, packet_);
    // The codec holds its own reference to the data if it needs it, so packet_ can be reused at
    // once.
    av_packet_unref(packet_);
    if (sent == AVERROR(EAGAIN)) {
        receiveFrames(out);
        return;
    }
    if (sent < 0) return;  // this packet is lost, the stream goes on
    receiveFrames(out);
}

void LibavDecoder::receiveFrames(PcmSink& out)
{
    // One packet may yield several frames or none; any nonzero result, whether "needs more input"
    // or an error, ends the loop.
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
        deliver(*frame_, out);
        av_frame_unref(frame_);
    }
}

void LibavDecoder::deliver(const AVFrame& frame, PcmSink& out)
{
    auto format = sampleFormatOf(frame.format);
    const int channels = frame.ch_layout.nb_channels;
    if (!format || channels < 1 || frame.nb_samples < 1 || frame.sample_rate < 1) return;
    std::vector<const BYTE*> planes;
    // Packed audio keeps all channels in one plane, planar audio has a plane for each channel.
    // extended_data also covers layouts with more channels than the fixed data array can hold.
    const int planeCount = format->second ? channels : 1;
    for (int c = 0; c < planeCount; ++c) {
        const BYTE* plane = frame.extended_data[c];
        if (!plane) return;
        planes.push_back(plane);
    }
    DWORD mask = 0;
    // Only a native-order layout carries a speaker mask; for others 0 is passed on.
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE) mask = static_cast<DWORD>(frame.ch_layout.u.mask);
    // A decoder that states more samples than its planes hold must not have us read past them.
    std::size_t samples = static_cast<std::size_t>(frame.nb_samples);
    // Bytes one sample frame takes in a plane: 4 for packed 16-bit stereo, 2 for planar. A packed
    // plane of 4608 bytes thus allows at most 1152 frames.
    const int frameBytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame.format)) * (format->second ? 1 : channels);
    if (frame.linesize[0] > 0 && frameBytes > 0)
        samples = std::min(samples, static_cast<std::size_t>(frame.linesize[0] / frameBytes));
    // This only points into the decoded frame, which receiveFrames releases after the call, so the
    // sink must use or copy the samples before write returns.
    PcmFrames frames{format->first, format->second, channels, frame.sample_rate, mask, planes.data(), samples};
    out.write(frames);
}

}  // namespace orvi::mediacore::codecs
