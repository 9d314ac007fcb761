/*
 * Turns interleaved 32-bit float PCM in WAVE channel order into a complete Ogg Vorbis stream,
 * appended to the caller's byte vector. Setup picks a rate mode and prepares the libvorbis and
 * libogg states; encode then feeds samples in chunks, and writePackets moves finished packets
 * through the Ogg stream into pages. Headers go out once, ahead of audio. A last drain call marks
 * the end of input and flushes what is left, after which encode and drain do nothing.
 */
#include "mediacore/codecs/vorbis/VorbisCodec.h"

#include <algorithm>
#include <cstring>
#include <random>

#include <vorbis/vorbisenc.h>

namespace orvi::mediacore::codecs {

namespace {

// Rows are indexed by channel count, columns by WAVE position. In the row for 6, position 3 (LFE)
// holds 5, because Vorbis puts LFE last.
constexpr int kWaveFromVorbis[9][8] = {
    {}, {0}, {0, 1}, {0, 2, 1}, {0, 1, 2, 3}, {0, 2, 1, 3, 4}, {0, 2, 1, 5, 3, 4}, {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
};

// Speaker masks by channel count, in step with the table above: 0x3F for 6 channels names front
// left, right, centre, LFE and the back pair.
constexpr DWORD kVorbisMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

}  // namespace

int vorbisChannelForWave(int channels, int waveIndex)
{
    return channels >= 1 && channels <= 8 ? kWaveFromVorbis[channels][waveIndex] : waveIndex;
}

std::unique_ptr<VorbisEncoder> VorbisEncoder::open(const EncoderSettings& settings, std::string& error)
{
    std::unique_ptr<VorbisEncoder> encoder(new VorbisEncoder());
    if (!encoder->setUp(settings, error)) return nullptr;
    return encoder;
}

bool VorbisEncoder::setUp(const EncoderSettings& settings, std::string& error)
{
    const WaveBlock& target = settings.target;
    const int channels = target.channels() ? target.channels() : 2;
    const long rate = target.sampleRate() ? static_cast<long>(target.sampleRate()) : 44100;
    if (channels > 255 || rate > 200000) {
        error = "Vorbis cannot encode this layout";
        return false;
    }
    vorbis_info_init(&info_);
    const auto& v = settings.vorbis;
    int rc;
    // An explicit quality wins over a bitrate. With neither a quality, a bitrate nor managed mode,
    // the default quality applies; a bitrate of 128000 alone takes the other branch as the nominal
    // rate, where -1 leaves a limit unset.
    if (settings.quality || (!v.managed && settings.bitrate <= 0)) {
        float quality = settings.quality ? static_cast<float>(*settings.quality) : v.quality;
        quality = std::clamp(quality, -0.1f, 1.0f);
        rc = vorbis_encode_init_vbr(&info_, channels, rate, quality);
    } else {
        const long nominal = settings.bitrate > 0 ? settings.bitrate : -1;
        rc = vorbis_encode_init(&info_, channels, rate, v.maxBitrate > 0 ? v.maxBitrate : -1, nominal,
                                v.minBitrate > 0 ? v.minBitrate : -1);
    }
    // ready_ is still false here, so the destructor skips its cleanup and info_ has to be cleared
    // on the spot.
    if (rc != 0) {
        vorbis_info_clear(&info_);
        error = "Vorbis cannot encode " + std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz";
        return false;
    }
    vorbis_comment_init(&comment_);
    // The dsp state keeps a pointer to info_, so the encoder must stay at one address once set up;
    // open holds it on the heap.
    vorbis_analysis_init(&dsp_, &info_);
    vorbis_block_init(&dsp_, &block0_);
    std::random_device seed;
    // The serial number identifies the logical stream, and a random one keeps chained or
    // multiplexed streams apart. The mask keeps it non-negative.
    ogg_stream_init(&stream_, static_cast<int>(seed() & 0x7FFFFFFF));
    ready_ = true;

    layout_ = {SampleFormat::F32, channels, static_cast<int>(rate), channels <= 8 ? kVorbisMasks[channels] : 0};
    const long nominal = info_.bitrate_nominal > 0 ? info_.bitrate_nominal : 0;
    block_ = WaveBlock(WAVE_FORMAT_OGG_VORBIS, static_cast<WORD>(channels), static_cast<DWORD>(rate),
                       static_cast<DWORD>(nominal / 8), 1, 16);
    return true;
}

VorbisEncoder::~VorbisEncoder()
{
    // The states are released in reverse order of setup; info_ goes last because the dsp state
    // refers to it.
    if (!ready_) return;
    ogg_stream_clear(&stream_);
    vorbis_block_clear(&block0_);
    vorbis_dsp_clear(&dsp_);
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
}

void VorbisEncoder::appendPage(const ogg_page& page, std::vector<BYTE>& out)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

void VorbisEncoder::writePackets(std::vector<BYTE>& out)
{
    if (!headersOut_) {
        ogg_packet id, comments, codebooks;
        vorbis_analysis_headerout(&dsp_, &comment_, &id, &comments, &codebooks);
        ogg_stream_packetin(&stream_, &id);
        ogg_stream_packetin(&stream_, &comments);
        ogg_stream_packetin(&stream_, &codebooks);
        // The headers end on a page of their own, so audio starts on a fresh page.
        ogg_page page;
        while (ogg_stream_flush(&stream_, &page) != 0) appendPage(page, out);
        headersOut_ = true;
    }
    // Each analysed block passes through the bitrate manager, which may hold packets back, hence
    // the inner loop. Pages are taken only once libogg considers them full, so output can lag
    // behind input.
    while (vorbis_analysis_blockout(&dsp_, &block0_) == 1) {
        vorbis_analysis(&block0_, nullptr);
        vorbis_bitrate_addblock(&block0_);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&dsp_, &packet) == 1) {
            ogg_stream_packetin(&stream_, &packet);
            ogg_page page;
            while (ogg_stream_pageout(&stream_, &page) != 0) appendPage(page, out);
        }
    }
}

void VorbisEncoder::encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out)
{
    if (finished_) return;
    const int channels = layout_.channels;
    const float* in = reinterpret_cast<const float*>(interleaved);
    // Input goes in by at most 4096 frames, so 10000 frames become 4096, 4096 and 1808. A first
    // call with no frames still runs once, to emit the headers.
    for (std::size_t done = 0; done < frames || (frames == 0 && !headersOut_);) {
        const int n = static_cast<int>(std::min<std::size_t>(frames - done, 4096));
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp_, n);
            for (int c = 0; c < channels; ++c) {
                float* plane = buffer[vorbisChannelForWave(channels, c)];
                for (int i = 0; i < n; ++i) plane[i] = in[(done + i) * channels + c];
            }
            vorbis_analysis_wrote(&dsp_, n);
        }
        writePackets(out);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void VorbisEncoder::drain(std::vector<BYTE>& out)
{
    if (finished_) return;
    finished_ = true;
    if (!headersOut_) writePackets(out);
    // A count of zero tells libvorbis that input has ended, so the final packet carries the
    // end-of-stream flag.
    vorbis_analysis_wrote(&dsp_, 0);
    writePackets(out);
    ogg_page page;
    while (ogg_stream_flush(&stream_, &page) != 0) appendPage(page, out);
}

}  // namespace orvi::mediacore::codecs
