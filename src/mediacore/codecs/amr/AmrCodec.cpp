/*
 * Decodes AMR narrowband and wideband storage frames to 16-bit mono PCM, and encodes such PCM into
 * frames. The decoder gathers input in pending_, drops a leading file magic, sizes each frame with
 * amrFrameBytes and gives the sink one buffer holding the frames a call completed. The encoder
 * gathers samples in held_, codes them in frames of 20 ms, and drain pads out the remainder.
 * AmrEncoder::open picks the mode from the bitrate and turns a failed library setup into null.
 */
#include "mediacore/codecs/amr/AmrCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>
}

namespace orvi::mediacore::codecs {

namespace {

// Payload bytes after the header byte, by frame type.
constexpr std::size_t kNarrowPayload[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
constexpr std::size_t kWidePayload[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};
// The position of a rate is the mode number handed to the encoder, so the order matters in both
// rate tables.
constexpr long kNarrowRates[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
constexpr long kWideRates[9] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};
constexpr int kNoData = 15;
constexpr int kSpeechLost = 14;  // wideband: a lost frame, which the decoder conceals

// The mode whose rate is nearest to the asked bitrate (the highest for 0).
template <std::size_t N>
int modeFor(const long (&rates)[N], long bitrate)
{
    if (bitrate <= 0) return static_cast<int>(N) - 1;
    // The strict comparison keeps the lower mode on a tie: 4950 is 200 away from both 4750 and
    // 5150 and gives mode 0. In the narrowband table 12000 gives mode 7, being 200 from 12200 but
    // 1800 from 10200.
    int best = 0;
    for (int m = 1; m < static_cast<int>(N); ++m)
        if (std::labs(rates[m] - bitrate) < std::labs(rates[best] - bitrate)) best = m;
    return best;
}

bool startsWith(const std::vector<BYTE>& bytes, const char* text)
{
    const std::size_t n = std::strlen(text);
    return bytes.size() >= n && std::memcmp(bytes.data(), text, n) == 0;
}

}  // namespace

std::size_t amrFrameBytes(BYTE header, bool wideband)
{
    // The frame type sits in bits 3 to 6. A narrowband header of 0x3C is type 7, with 31 payload
    // bytes, so the frame takes 32.
    const int type = (header >> 3) & 0x0F;
    if (header & 0x83) return 0;  // padding bits must be zero
    // These types carry no payload yet still stand for 20 ms of sound, so they count as one byte.
    // A result of 0 would make decode skip them as bad headers.
    if (type == kNoData || (wideband && type == kSpeechLost)) return 1;
    const std::size_t payload = wideband ? kWidePayload[type] : kNarrowPayload[type];
    return payload ? payload + 1 : 0;
}

AmrDecoder::AmrDecoder(bool wideband) : wideband_(wideband) { open(); }
AmrDecoder::~AmrDecoder() { close(); }

void AmrDecoder::open()
{
    state_ = wideband_ ? D_IF_init() : Decoder_Interface_init();
}

void AmrDecoder::close()
{
    if (!state_) return;
    if (wideband_)
        D_IF_exit(state_);
    else
        Decoder_Interface_exit(state_);
    state_ = nullptr;
}

void AmrDecoder::reset()
{
    // A new library state forgets the earlier frames, which matters after a jump in the stream.
    // atStreamStart_ keeps its value, so decode does not look for the magic again; each byte of
    // either magic has a bit of 0x83 set and would be skipped as no header.
    close();
    open();
    pending_.clear();
}

void AmrDecoder::decode(const BYTE* data, std::size_t size, PcmSink& out)
{
    if (!state_) return;
    pending_.insert(pending_.end(), data, data + size);
    if (atStreamStart_) {
        const char* magic = wideband_ ? "#!AMR-WB\n" : "#!AMR\n";
        if (pending_.size() < std::strlen(magic) && std::memcmp(pending_.data(), magic, pending_.size()) == 0)
            return;  // wait for the rest of what may be the magic
        if (startsWith(pending_, magic)) pending_.erase(pending_.begin(), pending_.begin() + std::strlen(magic));
        atStreamStart_ = false;
    }

    const int samples = wideband_ ? 320 : 160;
    std::vector<int16_t> pcm;
    std::size_t at = 0;
    while (at < pending_.size()) {
        const std::size_t length = amrFrameBytes(pending_[at], wideband_);
        if (length == 0) {
            ++at;  // not a frame header: resynchronise
            continue;
        }
        // A frame cut off by the end of the input stays in pending_, and a later call decodes it
        // once the rest has come.
        if (pending_.size() - at < length) break;
        // The decoders read a whole frame of the largest type; short frames get zero padding.
        BYTE frame[64] = {};
        std::memcpy(frame, pending_.data() + at, length);
        const std::size_t start = pcm.size();
        pcm.resize(start + samples);
        if (wideband_)
            D_IF_decode(state_, frame, pcm.data() + start, 0);
        else
            Decoder_Interface_Decode(state_, frame, pcm.data() + start, 0);
        at += length;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    if (pcm.empty()) return;
    // The plane points into the local pcm vector, so the sink can use it only during this call.
    const BYTE* plane = reinterpret_cast<const BYTE*>(pcm.data());
    out.write({SampleFormat::S16, false, 1, wideband_ ? 16000 : 8000, 0x4, &plane, pcm.size()});
}

std::unique_ptr<AmrEncoder> AmrEncoder::open(bool wideband, long bitrate)
{
    const int mode = wideband ? modeFor(kWideRates, bitrate) : modeFor(kNarrowRates, bitrate);
    std::unique_ptr<AmrEncoder> encoder(new AmrEncoder(wideband, mode));
    if (!encoder->state_) return nullptr;
    return encoder;
}

AmrEncoder::AmrEncoder(bool wideband, int mode) : wideband_(wideband), mode_(mode)
{
    state_ = wideband ? E_IF_init() : Encoder_Interface_init(0);
    const DWORD rate = wideband ? 16000 : 8000;
    const long bitrate = wideband ? kWideRates[mode] : kNarrowRates[mode];
    // The average rate counts speech bits alone: 12200 bit/s gives 1525 bytes per second, without
    // the header byte of each frame.
    block_ = WaveBlock(WAVE_FORMAT_AMR, 1, rate, static_cast<DWORD>(bitrate / 8), 1, 16);
    const BYTE extra[2] = {static_cast<BYTE>(mode), 0};
    block_.setExtra(extra, sizeof extra);
}

AmrEncoder::~AmrEncoder()
{
    if (!state_) return;
    if (wideband_)
        E_IF_exit(state_);
    else
        Encoder_Interface_exit(state_);
}

PcmLayout AmrEncoder::inputLayout() const { return {SampleFormat::S16, 1, wideband_ ? 16000 : 8000, 0x4}; }

void AmrEncoder::encodeFrame(const int16_t* speech, std::vector<BYTE>& out)
{
    BYTE frame[64];
    int bytes = wideband_ ? E_IF_encode(state_, mode_, speech, frame, 0)
                          : Encoder_Interface_Encode(state_, static_cast<Mode>(mode_), speech, frame, 0);
    if (bytes > 0) out.insert(out.end(), frame, frame + std::min(bytes, 64));
}

void AmrEncoder::encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out)
{
    const std::size_t n = samplesPerFrame();
    const std::size_t start = held_.size();
    held_.resize(start + frames);
    std::memcpy(held_.data() + start, interleaved, frames * 2);
    std::size_t at = 0;
    // 500 narrowband samples give three frames and leave 20 in held_ for the next call.
    for (; held_.size() - at >= n; at += n) encodeFrame(held_.data() + at, out);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at));
}

void AmrEncoder::drain(std::vector<BYTE>& out)
{
    // Silence fills the last frame and covers the codec's look-ahead.
    const std::size_t n = samplesPerFrame();
    const std::size_t lookAhead = n / 4;
    // Rounds samples plus look-ahead up to whole frames. In narrowband, 100 held samples need 140
    // and take one frame, while 130 need 170 and take two. With nothing held, one frame of silence
    // is still coded.
    const std::size_t total = (held_.size() + lookAhead + n - 1) / n * n;
    held_.resize(total, 0);
    for (std::size_t at = 0; at < total; at += n) encodeFrame(held_.data() + at, out);
    held_.clear();
}

}  // namespace orvi::mediacore::codecs
