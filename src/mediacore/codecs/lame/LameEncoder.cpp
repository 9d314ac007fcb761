/*
 * Turns interleaved 16-bit PCM into an MPEG layer III stream with LAME. Setup fixes one rate,
 * channel count and bitrate, and both LAME and the reported wave block are given them. After that
 * encode may run many times and drain ends the stream. drain also fetches the finished header
 * frame, so finishFile has work to do only afterwards, when it reopens the file by path and puts
 * that frame over the placeholder.
 */
#include "mediacore/codecs/lame/LameEncoder.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstring>

#include "platform/File.h"

namespace orvi::mediacore::codecs {

namespace {

constexpr int kMpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// The search starts from 44100 and moves only to a strictly closer rate, so a tie keeps the
// earlier choice: 46050 stays at 44100, while 37800 goes to 32000 (5800 away against 6300).
int nearestMpegRate(int rate)
{
    int best = 44100;
    for (int r : kMpegRates)
        if (std::abs(r - rate) < std::abs(best - rate)) best = r;
    return best;
}

// The 12-byte MPEGLAYER3WAVEFORMAT extension: id, flags, block size, frames per block,
// codec delay.
WaveBlock mpeg3Block(int channels, int rate, long bitrate)
{
    // The average is in bytes per second, so 128000 bit/s is stored as 16000.
    WaveBlock block(WAVE_FORMAT_MPEGLAYER3, static_cast<WORD>(channels), static_cast<DWORD>(rate),
                    static_cast<DWORD>(bitrate / 8), 1, 0);
    BYTE extra[12] = {};
    PutLe16(extra, 1);      // MPEGLAYER3_ID_MPEG
    PutLe32(extra + 2, 2);  // padding off
    // A layer III frame holds 1152 samples per channel at the MPEG-1 rates (32000 Hz and up) and
    // 576 at the lower ones.
    const int samples = rate >= 32000 ? 1152 : 576;
    // The unpadded frame size, rounded down: 128000 bit/s at 44100 Hz gives 16000 * 1152 / 44100 =
    // 417 bytes. The cap keeps the value within its 16-bit field.
    PutLe16(extra + 6, static_cast<WORD>(std::min<long>(bitrate / 8 * samples / rate, 0xFFFF)));
    PutLe16(extra + 8, 1);
    PutLe16(extra + 10, 1393);
    block.setExtra(extra, sizeof extra);
    return block;
}

}  // namespace

// Reads the tag header alone. The bytes at the returned offset are not looked at here, which is
// why finishFile compares them itself.
long long mpegAudioStart(const BYTE* head, std::size_t size)
{
    long long at = 0;
    if (size >= 10 && std::memcmp(head, "ID3", 3) == 0) {
        if ((head[6] | head[7] | head[8] | head[9]) & 0x80) return -1;
        // Tag sizes store seven bits per byte and leave out the 10-byte header: size bytes 0, 0,
        // 2, 1 mean 257, so audio begins at 267.
        at = 10 + (static_cast<long long>(head[6]) << 21 | head[7] << 14 | head[8] << 7 | head[9]);
        if (head[5] & 0x10) at += 10;  // footer
    }
    return at;
}

std::unique_ptr<LameEncoder> LameEncoder::open(const EncoderSettings& settings, std::string& error)
{
    std::unique_ptr<LameEncoder> encoder(new LameEncoder());
    // On failure the half-built encoder is destroyed here, and its destructor closes whatever LAME
    // handle was already made.
    if (!encoder->setUp(settings, error)) return nullptr;
    return encoder;
}

bool LameEncoder::setUp(const EncoderSettings& settings, std::string& error)
{
    const WaveBlock& target = settings.target;
    // A target without a channel count becomes stereo, and more than two channels are cut to two,
    // the most that layer III carries here.
    const int channels = std::clamp<int>(target.channels() ? target.channels() : 2, 1, 2);
    const int rate = nearestMpegRate(target.sampleRate() ? static_cast<int>(target.sampleRate()) : 44100);
    lame_ = lame_init();
    if (!lame_) {
        error = "LAME cannot be set up";
        return false;
    }
    const auto& m = settings.mpeg3;
    // Input and output rates are equal so that LAME does not resample; callers have to deliver PCM
    // as inputLayout describes it.
    lame_set_in_samplerate(lame_, rate);
    lame_set_out_samplerate(lame_, rate);
    lame_set_num_channels(lame_, channels);
    if (channels == 1)
        lame_set_mode(lame_, MONO);
    else
        lame_set_mode(lame_, m.mode == 0 ? STEREO : m.mode == 2 ? DUAL_CHANNEL : JOINT_STEREO);
    lame_set_quality(lame_, std::clamp<int>(m.present ? m.quality : 5, 0, 9));
    lame_set_error_protection(lame_, m.crc);
    lame_set_original(lame_, m.original);
    lame_set_copyright(lame_, m.copyright);
    lame_set_bWriteVbrTag(lame_, settings.vbrHeader ? 1 : 0);

    // An explicit quality turns on VBR even when the MPEG settings do not ask for it, and it also
    // takes precedence over their own VBR quality below.
    const bool vbr = m.variableBitrate || settings.quality.has_value();
    long bitrate = settings.bitrate > 0 ? settings.bitrate : 128000;
    if (vbr) {
        lame_set_VBR(lame_, vbr_default);
        const double q = settings.quality ? *settings.quality : m.vbrQuality;
        lame_set_VBR_quality(lame_, static_cast<float>(std::clamp(q, 0.0, 9.999)));
        if (settings.bitrate > 0) lame_set_VBR_min_bitrate_kbps(lame_, static_cast<int>(settings.bitrate / 1000));
        if (m.maxBitrate > 0) lame_set_VBR_max_bitrate_kbps(lame_, static_cast<int>(m.maxBitrate / 1000));
    } else {
        lame_set_VBR(lame_, vbr_off);
        lame_set_brate(lame_, static_cast<int>(bitrate / 1000));
    }
    // Has to follow all the setters above, since LAME works out its final parameters here. The
    // bitrates are read back only afterwards, so the wave block shows what LAME settled on rather
    // than what was asked.
    if (lame_init_params(lame_) < 0) {
        error = "LAME refuses the settings";
        return false;
    }
    if (vbr) bitrate = lame_get_VBR_mean_bitrate_kbps(lame_) * 1000L;
    else bitrate = lame_get_brate(lame_) * 1000L;
    layout_ = {SampleFormat::S16, channels, rate, channels == 1 ? 0x4u : 0x3u};
    block_ = mpeg3Block(channels, rate, bitrate);
    return true;
}

LameEncoder::~LameEncoder()
{
    if (lame_) lame_close(lame_);
}

long LameEncoder::delay() const { return lame_ ? lame_get_encoder_delay(lame_) : 0; }

void LameEncoder::encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out)
{
    if (finished_) return;
    const auto* pcm = reinterpret_cast<const short*>(interleaved);
    while (frames > 0) {
        // Slices of at most 65536 samples per channel keep the counts within int and bound the
        // work buffer, which follows LAME's worst case of 1.25 * n + 7200 bytes: 89120 for a full
        // slice.
        const int n = static_cast<int>(std::min<std::size_t>(frames, 1 << 16));
        work_.resize(static_cast<std::size_t>(n) * 5 / 4 + 7200);
        const int size = static_cast<int>(work_.size());
        // Mono needs the separate-channel call, because LAME's interleaved one reads two samples
        // per frame.
        const int got = layout_.channels == 1
                            ? lame_encode_buffer(lame_, pcm, nullptr, n, work_.data(), size)
                            : lame_encode_buffer_interleaved(lame_, const_cast<short*>(pcm), n, work_.data(), size);
        // Zero is an ordinary result: LAME holds samples back until it can complete a frame.
        if (got > 0) out.insert(out.end(), work_.data(), work_.data() + got);
        pcm += static_cast<std::size_t>(n) * layout_.channels;
        frames -= static_cast<std::size_t>(n);
    }
}

void LameEncoder::drain(std::vector<BYTE>& out)
{
    if (finished_) return;
    // Set before flushing, so a second drain or a late encode does nothing to the ended stream.
    finished_ = true;
    work_.resize(7200);
    const int got = lame_encode_flush(lame_, work_.data(), static_cast<int>(work_.size()));
    if (got > 0) out.insert(out.end(), work_.data(), work_.data() + got);
    headerFrame_.resize(2880);
    // LAME returns 0 when there is no tag frame, and the size it needs when the buffer is too
    // small. The resize below turns both into an empty frame, which finishFile takes as nothing to
    // write.
    const std::size_t size = lame_get_lametag_frame(lame_, headerFrame_.data(), headerFrame_.size());
    headerFrame_.resize(size <= headerFrame_.size() ? size : 0);
}

HRESULT LameEncoder::finishFile(const std::string& path)
{
    if (!finished_ || headerFrame_.empty()) return S_FALSE;
    platform::File file;
    if (!file.open(path, platform::OpenMode::ReadWrite)) return E_FAIL;
    BYTE head[10] = {};
    if (!file.readAt(0, head, sizeof head)) return E_FAIL;
    const long long at = mpegAudioStart(head, sizeof head);
    // The whole header frame has to lie inside the existing file, so the write below never makes
    // it longer.
    if (at < 0 || at + static_cast<long long>(headerFrame_.size()) > file.size()) return E_FAIL;
    // Only a placeholder of the header frame's own size is overwritten: the same sync,
    // version, layer, bitrate, rate and padding (the mode extension may differ).
    std::vector<BYTE> current(headerFrame_.size());
    if (!file.readAt(at, current.data(), static_cast<std::int64_t>(current.size()))) return E_FAIL;
    if (current[0] != 0xFF || (current[1] & 0xE0) != 0xE0 || std::memcmp(current.data(), headerFrame_.data(), 3) != 0 ||
        (current[3] & 0xC0) != (headerFrame_[3] & 0xC0))
        return E_FAIL;
    if (file.seek(at) != at) return E_FAIL;
    if (file.write(headerFrame_.data(), static_cast<std::int64_t>(headerFrame_.size())) !=
        static_cast<std::int64_t>(headerFrame_.size()))
        return E_FAIL;
    return file.flush() ? S_OK : E_FAIL;
}

}  // namespace orvi::mediacore::codecs
