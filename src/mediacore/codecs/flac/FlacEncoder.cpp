/*
 * Turns interleaved, left-aligned 32-bit samples into a native FLAC stream. Setting up libFLAC
 * already produces the stream header, which the write callback gathers in coded_ until encode or
 * drain moves it to the caller's buffer. With one thread the frames take the same path; with more,
 * ParallelFrames codes them and libFLAC's own encoder here yields just the header. Draining ends
 * the stream and leaves the final STREAMINFO that finishFile needs, so finishFile comes after
 * drain and after the file is closed.
 */
#include "mediacore/codecs/flac/FlacEncoder.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>

namespace orvi::mediacore::codecs {

namespace {

constexpr unsigned kPaddingBytes = 8192;

FLAC__StreamEncoderWriteStatus writeCallback(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                             uint32_t, uint32_t, void* client)
{
    static_cast<FlacEncoder*>(client)->take(buffer, bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// libFLAC calls this from FLAC__stream_encoder_finish, once the totals and the signature are
// known.
void metadataCallback(const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata, void* client)
{
    if (metadata && metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<FlacEncoder*>(client)->takeFinalStreamInfo(metadata->data.stream_info);
}

}  // namespace

std::unique_ptr<FlacEncoder> FlacEncoder::open(const EncoderSettings& settings, std::string& error)
{
    // The constructor is private, so make_unique cannot reach it. If setUp fails, the destructor
    // frees whatever libFLAC objects exist by then.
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
    // A width of 0 (unset) or below 4 becomes 16, and 32 becomes 24.
    if (bits < 4 || bits > 24) bits = bits > 24 ? 24 : 16;
    if (channels > 8 || rate > 655350) {
        error = "FLAC cannot encode this layout";
        return false;
    }
    encoder_ = FLAC__stream_encoder_new();
    metadata_[0] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    metadata_[1] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
    if (!encoder_ || !metadata_[0] || !metadata_[1]) {
        error = "libFLAC cannot be set up";
        return false;
    }
    metadata_[1]->length = kPaddingBytes;
    // A negative level selects 5, and one above 8 is held at 8.
    const unsigned level = settings.compressionLevel >= 0 ? static_cast<unsigned>(std::min(settings.compressionLevel, 8)) : 5;
    const flac::StreamSettings stream{static_cast<unsigned>(channels), static_cast<unsigned>(bits), static_cast<unsigned>(rate), level};
    // Initialising comes last because libFLAC takes no settings afterwards. It calls writeCallback
    // with the header at once, so coded_ is filled before the first encode.
    if (!flac::configure(encoder_, stream) || !FLAC__stream_encoder_set_metadata(encoder_, metadata_, 2) ||
        FLAC__stream_encoder_init_stream(encoder_, writeCallback, nullptr, nullptr, metadataCallback, this) !=
            FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        error = "libFLAC refuses " + std::to_string(channels) + " channels, " + std::to_string(bits) + " bits at " +
                std::to_string(rate) + " Hz";
        return false;
    }
    const unsigned threads = settings.threads ? settings.threads : flac::defaultThreads();
    // The block size is read after initialising, which is when libFLAC settles it. Frames coded by
    // the workers must match the header written here.
    if (threads > 1)
        parallel_ = std::make_unique<flac::ParallelFrames>(stream, FLAC__stream_encoder_get_blocksize(encoder_), threads);
    bits_ = bits;
    layout_ = {SampleFormat::S32, channels, rate, settings.channelMask};
    // The block describes the PCM in whole bytes per sample, not the coded size: 20 bits take 3
    // bytes, so stereo at 48000 Hz gives a block align of 6 and 288000 bytes per second.
    const WORD container = static_cast<WORD>((bits + 7) / 8);
    block_ = WaveBlock(WAVE_FORMAT_FLAC, static_cast<WORD>(channels), static_cast<DWORD>(rate),
                       static_cast<DWORD>(rate) * channels * container, static_cast<WORD>(channels * container),
                       static_cast<WORD>(bits));
    return true;
}

// The encoder goes first, because it keeps pointers to the metadata blocks.
FlacEncoder::~FlacEncoder()
{
    if (encoder_) FLAC__stream_encoder_delete(encoder_);
    for (FLAC__StreamMetadata* m : metadata_)
        if (m) FLAC__metadata_object_delete(m);
}

void FlacEncoder::take(const BYTE* bytes, std::size_t size) { coded_.insert(coded_.end(), bytes, bytes + size); }

void FlacEncoder::takeFinalStreamInfo(const FLAC__StreamMetadata_StreamInfo& info) { finalStreamInfo_ = info; }

// Replaces the STREAMINFO of the file this encoder wrote, through libFLAC's metadata iterator;
// a file that does not start with the STREAMINFO of this stream's layout is left alone.
HRESULT FlacEncoder::finishFile(const std::string& path)
{
    if (failed_) return E_FAIL;
    // Nothing to write before drain has run.
    if (!finalStreamInfo_) return S_FALSE;
    FLAC__Metadata_SimpleIterator* iterator = FLAC__metadata_simple_iterator_new();
    if (!iterator) return E_OUTOFMEMORY;
    HRESULT hr = S_FALSE;
    if (FLAC__metadata_simple_iterator_init(iterator, path.c_str(), false, false) &&
        FLAC__metadata_simple_iterator_get_block_type(iterator) == FLAC__METADATA_TYPE_STREAMINFO) {
        if (FLAC__StreamMetadata* block = FLAC__metadata_simple_iterator_get_block(iterator)) {
            const FLAC__StreamMetadata_StreamInfo& written = block->data.stream_info;
            // A differing rate, channel count or width means another stream, and the result stays
            // S_FALSE.
            if (written.sample_rate == finalStreamInfo_->sample_rate && written.channels == finalStreamInfo_->channels &&
                written.bits_per_sample == finalStreamInfo_->bits_per_sample) {
                block->data.stream_info = *finalStreamInfo_;
                // The new block is as long as the old one, so it is overwritten in place and the
                // audio does not move.
                hr = FLAC__metadata_simple_iterator_set_block(iterator, block, false) ? S_OK : E_FAIL;
            }
            // The iterator handed out a copy that belongs to the caller, whether or not it was
            // written back.
            FLAC__metadata_object_delete(block);
        }
    }
    FLAC__metadata_simple_iterator_delete(iterator);
    return hr;
}

void FlacEncoder::flushTo(std::vector<BYTE>& out)
{
    out.insert(out.end(), coded_.begin(), coded_.end());
    coded_.clear();
}

void FlacEncoder::encode(const BYTE* interleaved, std::size_t frames, std::vector<BYTE>& out)
{
    if (finished_) return;
    const std::size_t count = frames * static_cast<std::size_t>(layout_.channels);
    const auto* in = reinterpret_cast<const int32_t*>(interleaved);
    if (parallel_) {
        // Must come before any frame. Later calls find coded_ empty and add nothing.
        flushTo(out);  // the stream's header
        parallel_->encode(in, frames, out);
        return;
    }
    samples_.resize(count);
    // Left-aligned 32-bit samples to the stream's width, rounded toward minus infinity as
    // any integer narrowing here.
    const int shift = 32 - bits_;
    // At 16 bits the shift is 16, so 0x12345678 becomes 0x1234.
    for (std::size_t i = 0; i < count; ++i) samples_[i] = in[i] >> shift;
    if (count && !FLAC__stream_encoder_process_interleaved(encoder_, samples_.data(), static_cast<uint32_t>(frames)))
        failed_ = true;
    flushTo(out);
}

void FlacEncoder::drain(std::vector<BYTE>& out)
{
    if (finished_) return;
    finished_ = true;
    // Finishing codes the last partial block and calls both callbacks, so coded_ is flushed after
    // it.
    if (!FLAC__stream_encoder_finish(encoder_)) failed_ = true;
    flushTo(out);
    if (parallel_) {
        FLAC__StreamMetadata_StreamInfo info;
        if (!parallel_->finish(out, info)) failed_ = true;
        // Replaces the STREAMINFO from the callback, which in this mode describes a stream without
        // samples.
        finalStreamInfo_ = info;
        parallel_.reset();
    }
}

}  // namespace orvi::mediacore::codecs
