/*
 * Encodes left-aligned 32-bit PCM to FLAC through libFLAC. The library passes its output to
 * take(), which gathers it in coded_, and encode() and drain() hand that on to the caller; the
 * stream header written during set-up leaves with the first of these calls. No seek callback is
 * given, so the library cannot go back to correct the STREAMINFO at the start. Instead drain()
 * makes it report the final values, and finishFile() writes them into the closed file, so it has
 * to come after drain().
 */
#include "mediacore/codecs/FlacEncoder.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>

#include "platform/File.h"

namespace orvi::mediacore::codecs {

namespace {

// Spare metadata space, which lets tags grow later without moving the audio.
constexpr unsigned kPaddingBytes = 8192;

FLAC__StreamEncoderWriteStatus writeCallback(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                             uint32_t, uint32_t, void* client)
{
    static_cast<FlacEncoder*>(client)->take(buffer, bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

void metadataCallback(const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata, void* client)
{
    // Called while the encoder finishes, when sizes, sample count and MD5 are known.
    if (metadata && metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<FlacEncoder*>(client)->takeFinalStreamInfo(metadata->data.stream_info);
}

// STREAMINFO's body as the format lays it out: 34 bytes, most significant bits first.
std::vector<BYTE> packStreamInfo(const FLAC__StreamMetadata_StreamInfo& info)
{
    std::vector<BYTE> out;
    auto put = [&out](std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
    };
    put(info.min_blocksize, 2);
    put(info.max_blocksize, 2);
    put(info.min_framesize, 3);
    put(info.max_framesize, 3);
    // 20 bits of rate, 3 of channels less one, 5 of sample bits less one and 36 of sample count
    // fill the 64 bits. For 44100 Hz, stereo and 16 bits the first four bytes are 0A C4 42 F0
    // while the count is small.
    const std::uint64_t packed = (std::uint64_t(info.sample_rate) << 44) | (std::uint64_t(info.channels - 1) << 41) |
                                 (std::uint64_t(info.bits_per_sample - 1) << 36) |
                                 (info.total_samples & 0xFFFFFFFFFull);
    put(packed, 8);
    out.insert(out.end(), info.md5sum, info.md5sum + 16);
    return out;
}

// The stream marker, then a metadata block header: type 0 for STREAMINFO and a 24-bit length of
// 34.
constexpr BYTE kStreamInfoHeader[8] = {'f', 'L', 'a', 'C', 0x00, 0x00, 0x00, 34};
constexpr std::size_t kStreamInfoBytes = 34;
constexpr std::size_t kRateAndLayoutAt = 10;  // within the body: rate, channels and bits, 3 bytes and 4 bits

}  // namespace

std::unique_ptr<FlacEncoder> FlacEncoder::open(const EncoderSettings& settings, std::string& error)
{
    std::unique_ptr<FlacEncoder> encoder(new FlacEncoder());
    if (!encoder->setUp(settings, error)) return nullptr;
    return encoder;
}

bool FlacEncoder::setUp(const EncoderSettings& settings, std::string& error)
{
    const WaveBlock& target = settings.target;
    const int channels = target.channels() ? target.channels() : 2;
    const int rate = target.sampleRate() ? static_cast<int>(target.sampleRate()) : 44100;
    int bits = target.bitsPerSample();
    // Widths outside 4 to 24 are replaced, not refused: 32 becomes 24, and 0 becomes 16.
    if (bits < 4 || bits > 24) bits = bits > 24 ? 24 : 16;
    if (channels > 8 || rate > 655350) {
        error = "FLAC cannot encode this layout";
        return false;
    }
    // Stored in members at once, so the destructor frees them when a later step fails and open()
    // drops the object.
    encoder_ = FLAC__stream_encoder_new();
    metadata_[0] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    metadata_[1] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
    if (!encoder_ || !metadata_[0] || !metadata_[1]) {
        error = "libFLAC cannot be set up";
        return false;
    }
    metadata_[1]->length = kPaddingBytes;
    // A negative level means 5, and anything above 8 is held at 8.
    const int level = settings.compressionLevel >= 0 ? std::min(settings.compressionLevel, 8) : 5;
    bool ok = FLAC__stream_encoder_set_channels(encoder_, static_cast<uint32_t>(channels)) &&
              FLAC__stream_encoder_set_bits_per_sample(encoder_, static_cast<uint32_t>(bits)) &&
              FLAC__stream_encoder_set_sample_rate(encoder_, static_cast<uint32_t>(rate)) &&
              FLAC__stream_encoder_set_compression_level(encoder_, static_cast<uint32_t>(level)) &&
              FLAC__stream_encoder_set_metadata(encoder_, metadata_, 2);
    // libFLAC keeps `this` for its callbacks, so the object must not move; open() creates it on
    // the heap. This call already writes the stream header through take().
    if (!ok || FLAC__stream_encoder_init_stream(encoder_, writeCallback, nullptr, nullptr, metadataCallback, this) !=
                   FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        error = "libFLAC refuses " + std::to_string(channels) + " channels, " + std::to_string(bits) + " bits at " +
                std::to_string(rate) + " Hz";
        return false;
    }
    bits_ = bits;
    // Input is 32-bit whatever the stream's width; encode() does the narrowing.
    layout_ = {SampleFormat::S32, channels, rate, settings.channelMask};
    // Align and byte rate describe the PCM before coding, with samples rounded up to whole bytes:
    // 20-bit stereo at 48000 Hz gives 6 and 288000.
    const WORD container = static_cast<WORD>((bits + 7) / 8);
    block_ = WaveBlock(WAVE_FORMAT_FLAC, static_cast<WORD>(channels), static_cast<DWORD>(rate),
                       static_cast<DWORD>(rate) * channels * container, static_cast<WORD>(channels * container),
                       static_cast<WORD>(bits));
    return true;
}

FlacEncoder::~FlacEncoder()
{
    // The encoder goes first, because it still points to the metadata objects, which it does not
    // own.
    if (encoder_) FLAC__stream_encoder_delete(encoder_);
    for (FLAC__StreamMetadata* m : metadata_)
        if (m) FLAC__metadata_object_delete(m);
}

void FlacEncoder::take(const BYTE* bytes, std::size_t size) { coded_.insert(coded_.end(), bytes, bytes + size); }

void FlacEncoder::takeFinalStreamInfo(const FLAC__StreamMetadata_StreamInfo& info)
{
    finalStreamInfo_ = packStreamInfo(info);
}

// Overwrites the STREAMINFO of the file this encoder wrote, which starts the file as the
// encoder put it there: a file that does not start so, or that describes another stream, is
// left alone.
HRESULT FlacEncoder::finishFile(const std::string& path)
{
    // Empty until drain() has run, so an unfinished encoding changes no file.
    if (finalStreamInfo_.size() != kStreamInfoBytes) return S_FALSE;
    platform::File file;
    if (!file.open(path, platform::OpenMode::ReadWrite)) return E_FAIL;
    BYTE head[sizeof kStreamInfoHeader + kStreamInfoBytes];
    // The file must open with the marker and a 34-byte block of type 0. The top bit of the type
    // byte only marks the last metadata block, so it is masked off.
    if (!file.readAt(0, head, sizeof head) || std::memcmp(head, kStreamInfoHeader, 4) != 0 ||
        (head[4] & 0x7F) != 0 || head[7] != kStreamInfoBytes || head[5] != 0 || head[6] != 0)
        return S_FALSE;
    const BYTE* layout = head + sizeof kStreamInfoHeader + kRateAndLayoutAt;
    const BYTE* finalLayout = finalStreamInfo_.data() + kRateAndLayoutAt;
    // Three bytes and the high four bits make the 28 bits of rate, channels and width. The low
    // four bits belong to the sample count, which may differ from the final one.
    if (std::memcmp(layout, finalLayout, 3) != 0 || (layout[3] & 0xF0) != (finalLayout[3] & 0xF0)) return S_FALSE;
    // Only the 34 bytes of the body are replaced, so the file keeps its length and the audio stays
    // in place.
    if (file.seek(sizeof kStreamInfoHeader) < 0 ||
        file.write(finalStreamInfo_.data(), static_cast<std::int64_t>(kStreamInfoBytes)) !=
            static_cast<std::int64_t>(kStreamInfoBytes))
        return E_FAIL;
    return S_OK;
}

void FlacEncoder::flushTo(std::vector<BYTE>& out)
{
    out.insert(out.end(), coded_.begin(), coded_.end());
    // Cleared so that the next call does not deliver the same bytes again.
    coded_.clear();
}

void FlacEncoder::encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out)
{
    if (finished_) return;
    const std::size_t count = frames * static_cast<std::size_t>(layout_.channels);
    const auto* in = reinterpret_cast<const int32_t*>(interleaved);
    samples_.resize(count);
    // Left-aligned 32-bit samples to the stream's width, rounded toward minus infinity as
    // any integer narrowing here.
    const int shift = 32 - bits_;
    // At 16 bits the shift is 16: 0x7FFF0000 becomes 32767, and -32769 becomes -1 rather than 0.
    for (std::size_t i = 0; i < count; ++i) samples_[i] = in[i] >> shift;
    // The library takes the count per channel, so this passes frames and not the number of
    // samples.
    if (count) FLAC__stream_encoder_process_interleaved(encoder_, samples_.data(), static_cast<uint32_t>(frames));
    flushTo(out);
}

void FlacEncoder::drain(std::vector<BYTE>& out)
{
    if (finished_) return;
    finished_ = true;
    // Codes the last partial block and reports the final STREAMINFO, both through the callbacks,
    // so coded_ must be flushed after it.
    FLAC__stream_encoder_finish(encoder_);
    flushTo(out);
}

}  // namespace orvi::mediacore::codecs
