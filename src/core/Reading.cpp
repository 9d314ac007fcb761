// Reading and seeking: the read core, exact-frame reads with the carry buffer, time stamps,
// the discontinuity flag and end of stream.
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/AudioFile4.h"
#include "com/Text.h"
#include "core/ErrorReport.h"
#include "core/WaveFormat.h"
#include "media/AudioFormatCalls.h"

namespace orvi::core {

using media::AudioFormatRef;
using media::MediaFormatError;
using platform::MutexLock;

namespace {

constexpr LONG kMinChunk = 4096;
constexpr LONG kMaxChunk = 16384;
constexpr LONG kMaxEstimatedChunk = 1 << 20;
constexpr double kMaxSkipPieceMs = 10000.0;
constexpr LONG kZeroDurationChunk = 2048;
constexpr int kMaxEmptyChunks = 200;
constexpr LONG kCompressedFallbackBytes = 10000;
// Largest buffer a single read hands out, so that sizes stay within 32 bits.
constexpr LONGLONG kMaxReadBytes = std::numeric_limits<LONG>::max() - 65536;

// Header length of a buffer's front block, bounded by the bytes that are there.
LONG frontBlockLength(const BYTE* bytes, LONG dataSize)
{
    if (!bytes || dataSize < static_cast<LONG>(sizeof(WAVEFORMATEX))) return dataSize < 0 ? 0 : dataSize;
    LONG length = static_cast<LONG>(sizeof(WAVEFORMATEX)) + platform::ReadLe16(bytes + 16);
    return std::min(length, dataSize);
}

// Has the converter drop the first `frames` decoded frames of the decoding just reset: the
// delays of a gapless MPEG stream that a seek to its first frame could not skip.
void skipDecodedFrames(IMediaAudioConverter* converter, std::uint64_t frames)
{
    if (frames == 0) return;
    VARIANT count;
    VariantInit(&count);
    count.vt = VT_I4;
    count.lVal = static_cast<LONG>(std::min<std::uint64_t>(frames, std::numeric_limits<LONG>::max()));
    BSTR name = SysAllocString(u"SkipFrames");
    if (name) converter->SetAdditionalParam(name, count);
    SysFreeString(name);
}

// Blocks decoded ahead of the one a seek wants, for decoders whose state runs from block to
// block: GSM 6.10's filters and long-term predictor, and MACE's step index and level, which
// decay towards what the whole decoding holds within a few hundred samples (512 packets of 6
// samples leave a margin over what noise, the slowest case, needs). ADPCM blocks start clean.
LONGLONG prerollBlocks(WORD tag)
{
    switch (tag) {
    case WAVE_FORMAT_GSM610: return 4;
    case WAVE_FORMAT_AIFC_MACE3:
    case WAVE_FORMAT_AIFC_MACE6: return 512;
    default: return 0;
    }
}

// Cuts a decoded buffer to its first `keep` frames.
void keepDecodedFrames(IMediaAudioBuffer* decoded, LONGLONG keep, LONG frameBytes, LONG rate)
{
    BYTE* bytes = nullptr;
    LONG size = 0;
    decoded->get_Buffer(&bytes);
    decoded->get_DataSize(&size);
    const LONG front = frontBlockLength(bytes, size);
    if (frameBytes <= 0 || keep >= (size - front) / frameBytes) return;
    const LONGLONG kept = std::max<LONGLONG>(keep, 0);
    decoded->put_DataSize(front + static_cast<LONG>(kept) * frameBytes);
    decoded->put_Duration(rate > 0 ? static_cast<double>(kept) * 1000.0 / rate : 0.0);
}

// A converter that fails cannot decode the stream at all (it has no decoder for it, or the codec
// module cannot be loaded): the read fails, as an empty stream would pass for the end of the file.
int conversionError(HRESULT hr) { return hr == E_OUTOFMEMORY ? kMemory : kAudioCodecNotInstalled; }

}  // namespace

LONG MulDiv(LONG a, LONG b, LONG c)
{
    if (c == 0) return -1;
    long double q = static_cast<long double>(static_cast<LONGLONG>(a) * b) / c;
    long double r = std::round(q);
    if (r > std::numeric_limits<LONG>::max() || r < std::numeric_limits<LONG>::min()) return -1;
    return static_cast<LONG>(r);
}

com::ComPtr<IMediaAudioBuffer> makeAudioBuffer()
{
    return com::createRunning<IMediaAudioBuffer>(CLSID_MediaAudioBuffer, IID_IMediaAudioBuffer);
}

int CAudioFile4::ReadCore(LONG bytes, com::ComPtr<IMediaAudioBuffer>& out)
{
    primeDecoderOnce();
    const auto h = static_cast<LONG>(media::WaveBlockLength(currentFormat_));
    if (bytes < 1) {
        out.reset();
        return kOk;
    }
    // The converter keeps nothing of its input, so one buffer serves every call.
    if (!coreInput_) coreInput_ = makeAudioBuffer();
    com::ComPtr<IMediaAudioBuffer> buffer = coreInput_;
    BYTE* place = nullptr;
    if (buffer && SUCCEEDED(buffer->Allocate(h + bytes))) buffer->get_Buffer(&place);
    if (!place) {
        coreInput_.reset();
        out = buffer;
        Report(kMemory);
        return kMemory;
    }
    std::memcpy(place, currentFormat_.data(), static_cast<std::size_t>(h));
    LONG n = readServed(place + h, bytes);
    buffer->put_DataSize(h + n);

    com::ComPtr<IMediaAudioClock> clock;
    converter_->GetClock(clock.put());
    double t0 = 0;
    LONGLONG framesBefore = 0;
    if (clock) {
        clock->get_Time(&t0);
        clock->get_SampleCount(&framesBefore);
    }

    com::ComPtr<IMediaAudioBuffer> decoded;
    HRESULT hr = S_OK;
    try {
        hr = converter_->Convert(buffer.get(), decoded.put());
    } catch (const std::bad_alloc&) {
        readError_ = kMemory;
    } catch (...) {
        readError_ = kUnexpected;
    }
    buffer.reset();
    if (readError_ == kOk && FAILED(hr)) readError_ = conversionError(hr);
    if (readError_ != kOk) {
        out.reset();
        return readError_;
    }
    if (hr == S_OK && decoded) {
        double t1 = 0;
        LONG marker = 0;
        if (clock) {
            clock->get_Time(&t1);
            clock->get_Marker(&marker);
        }
        decoded->put_TimeStamp(t1);
        decoded->put_Duration(t1 - t0);
        decoded->put_Marker(marker);
        // The padding of a gapless MPEG stream follows its last sample: it is never handed out.
        if (handler_ && handler_->EndsAtTotalSamples()) {
            const WAVEFORMATEX pcm = media::WaveHeader(decodedFormat_);
            keepDecodedFrames(decoded.get(), totalSamples_ - samplePosition_ - framesBefore, pcm.nBlockAlign,
                              static_cast<LONG>(pcm.nSamplesPerSec));
        }
    }
    if (!decoded) {
        decoded = makeAudioBuffer();
        if (decoded) decoded->Allocate(0);
    }
    out = decoded;
    return kOk;
}

HRESULT CAudioFile4::ReadAudioSamples(LONG nSamples, IUnknown** pAudio)
{
    MutexLock lock(mutex_);
    if (!pAudio) return E_POINTER;
    *pAudio = nullptr;
    if (status_ != FileStatus::Reading || !format_ || nSamples < 0) return S_OK;
    if (compressedAudio_) return readCompressed(nSamples, pAudio);

    readError_ = kOk;
    if (nSamples == 0) {
        com::ComPtr<IMediaAudioBuffer> chunk;
        ReadCore(kZeroDurationChunk, chunk);
        if (chunk) {
            chunk->put_Discontinuity(discontinuity_);
            *pAudio = chunk.as<IUnknown>(IID_IUnknown).detach();
        }
    } else {
        readDecodedFrames(nSamples, pAudio);
    }
    discontinuity_ = 0;
    return failedRead(pAudio);
}

// A read whose decoding failed hands out nothing and reports the failure.
HRESULT CAudioFile4::failedRead(IUnknown** pAudio)
{
    if (readError_ == kOk) return S_OK;
    if (*pAudio) (*pAudio)->Release();
    *pAudio = nullptr;
    const int code = readError_;
    readError_ = kOk;
    return Report(code);
}

void CAudioFile4::readDecodedFrames(LONG nSamples, IUnknown** pAudio)
{
    LONG channels = 0, bitsPerSample = 0, rate = 0;
    try {
        AudioFormatRef f(format_.get());
        channels = f.channels();
        bitsPerSample = f.bitsPerSample();
        rate = f.sampleRate();
    } catch (const MediaFormatError&) {
        return;
    }
    const LONG frameBytes = channels * (bitsPerSample / 8);
    if (channels <= 0 || bitsPerSample < 8 || frameBytes <= 0) return;
    const auto h2 = static_cast<LONG>(media::WaveBlockLength(decodedFormat_));
    nSamples = static_cast<LONG>(std::min<LONGLONG>(nSamples, (kMaxReadBytes - h2) / frameBytes));

    com::ComPtr<IMediaAudioClock> clock;
    converter_->GetClock(clock.put());
    const double t0 = currentTime_;
    const LONG wanted = frameBytes * nSamples;
    const LONG chunk = chunkBytesFor(nSamples);

    com::ComPtr<IMediaAudioBuffer> first;
    com::ComPtr<IMediaAudioBuffer> output = readWholeChunk(chunk, wanted, first);
    if (readError_ != kOk) return;
    LONG remaining = 0;
    if (!output) {
        BYTE* write = nullptr;
        output = newOutputBuffer(wanted, write);
        if (!output) {
            // What was decoded already waits in the carry for the next read.
            if (first) takeDecoded(first.get(), write, remaining);
            return;
        }
        remaining = wanted;
        takeFromCarry(write, remaining);
        fillFromReadCore(chunk, write, remaining, std::move(first));
    }
    const LONG got = nSamples - remaining / frameBytes;
    const double duration = rate > 0 ? static_cast<double>(got) * 1000.0 / rate : 0.0;
    LONG marker = 0;
    if (clock) clock->get_Marker(&marker);
    clock.reset();
    output->put_TimeStamp(t0);
    output->put_Duration(duration);
    output->put_Marker(marker);
    output->put_DataSize(frameBytes * got + h2);
    output->put_Discontinuity(discontinuity_);

    currentTime_ += duration;
    if (duration != 0.0) *pAudio = output.as<IUnknown>(IID_IUnknown).detach();
}

// File bytes to read per read-core call for nSamples frames.
LONG CAudioFile4::chunkBytesFor(LONG nSamples)
{
    const WAVEFORMATEX wf = media::WaveHeader(currentFormat_);
    // The estimate sizes the chunk to the request, within a bound: the fill loop reads on, and
    // a stream that ends early must not cost one huge allocation per empty chunk.
    LONGLONG estimate = estimateReadBytes(nSamples);
    LONG c = estimate > kMaxEstimatedChunk ? kMaxEstimatedChunk : static_cast<LONG>(estimate);
    if (estimate < 1) {
        c = MulDiv(nSamples, static_cast<LONG>(wf.nAvgBytesPerSec), static_cast<LONG>(wf.nSamplesPerSec));
        c = std::min(c, kMaxChunk);
    }
    if (sourceFormatTag_ == WAVE_FORMAT_MUSEPACK) return kMaxChunk;
    return std::max(c, kMinChunk);
}

void CAudioFile4::takeFromCarry(BYTE*& write, LONG& remaining)
{
    const LONG take = std::min(remaining, carryCount_);
    if (take > 0) std::memcpy(write, carryAt_, static_cast<std::size_t>(take));
    carryAt_ += take;
    carryCount_ -= take;
    write += take;
    remaining -= take;
    if (carryCount_ == 0) carry_.reset();
}

// With the carry empty, the first decoded chunk is handed out as it is when it holds just the
// wanted bytes behind the decoded block; else it is left in `first` for the fill loop.
com::ComPtr<IMediaAudioBuffer> CAudioFile4::readWholeChunk(LONG chunk, LONG wanted,
                                                          com::ComPtr<IMediaAudioBuffer>& first)
{
    if (carryCount_ > 0 || wanted <= 0) return {};
    com::ComPtr<IMediaAudioBuffer> decoded;
    if (ReadCore(chunk, decoded) != kOk || !decoded) return {};
    BYTE* bytes = nullptr;
    LONG size = 0;
    decoded->get_Buffer(&bytes);
    decoded->get_DataSize(&size);
    const auto h2 = static_cast<LONG>(media::WaveBlockLength(decodedFormat_));
    const bool exact = bytes && frontBlockLength(bytes, size) == h2 && size - h2 == wanted &&
                       std::memcmp(bytes, decodedFormat_.data(), static_cast<std::size_t>(h2)) == 0;
    if (!exact) {
        first = std::move(decoded);
        return {};
    }
    return decoded;
}

// An output buffer of `wanted` bytes behind the decoded block; `write` points behind the block.
com::ComPtr<IMediaAudioBuffer> CAudioFile4::newOutputBuffer(LONG wanted, BYTE*& write)
{
    const auto h2 = static_cast<LONG>(media::WaveBlockLength(decodedFormat_));
    auto output = makeAudioBuffer();
    BYTE* place = nullptr;
    if (output && SUCCEEDED(output->Allocate(wanted + h2))) {
        output->put_DataSize(wanted + h2);
        output->get_Buffer(&place);
    }
    if (!place) {
        Report(kMemory);
        return {};
    }
    std::memcpy(place, decodedFormat_.data(), static_cast<std::size_t>(h2));
    write = place + h2;
    return output;
}

// Decoded chunks until `remaining` is filled: `first`, when given, then chunks from ReadCore.
void CAudioFile4::fillFromReadCore(LONG chunk, BYTE*& write, LONG& remaining, com::ComPtr<IMediaAudioBuffer> first)
{
    int empty = 0;
    while (remaining > 0) {
        if (empty >= kMaxEmptyChunks) break;
        com::ComPtr<IMediaAudioBuffer> decoded = std::move(first);
        if (!decoded && (ReadCore(chunk, decoded) != kOk || !decoded)) break;
        if (takeDecoded(decoded.get(), write, remaining) > 0)
            empty = 0;
        else
            ++empty;
    }
}

// Copies a decoded chunk's payload to `write`, up to `remaining`; the surplus goes to the
// carry. Returns the payload size.
LONG CAudioFile4::takeDecoded(IMediaAudioBuffer* decoded, BYTE*& write, LONG& remaining)
{
    BYTE* bytes = nullptr;
    LONG size = 0;
    decoded->get_Buffer(&bytes);
    decoded->get_DataSize(&size);
    const LONG front = frontBlockLength(bytes, size);
    const LONG s = bytes ? size - front : 0;
    const LONG take = std::min(s, remaining);
    if (take > 0) std::memcpy(write, bytes + front, static_cast<std::size_t>(take));
    if (s > remaining) keepInCarry(decoded, bytes + front + remaining, s - remaining);
    write += take;
    remaining -= take;
    return s;
}

// The surplus stays where it was decoded; the carry holds that buffer until it is used up.
void CAudioFile4::keepInCarry(IMediaAudioBuffer* holder, const BYTE* surplus, LONG count)
{
    carry_ = com::ComPtr<IMediaAudioBuffer>(holder);
    carryAt_ = surplus;
    carryCount_ = count > 0 ? count : 0;
    if (carryCount_ == 0) carry_.reset();
}

// Coded bytes for nSamples frames, handed out as the file stores them.
HRESULT CAudioFile4::readCompressed(LONG nSamples, IUnknown** pAudio)
{
    // A copy that gets no bytes would be an empty file reported as written.
    if (handler_ && !handler_->ReadsCodedBytes()) return Report(kFileFormat);
    const WAVEFORMATEX wf = media::WaveHeader(currentFormat_);
    LONGLONG bytes = estimateReadBytes(nSamples);
    if (bytes < 1) bytes = MulDiv(nSamples, static_cast<LONG>(wf.nAvgBytesPerSec), static_cast<LONG>(wf.nSamplesPerSec));
    if (bytes <= 0) bytes = kCompressedFallbackBytes;
    bytes = std::min(bytes, kMaxReadBytes);
    const auto h = static_cast<LONG>(media::WaveBlockLength(currentFormat_));

    auto buffer = makeAudioBuffer();
    BYTE* place = nullptr;
    if (buffer && SUCCEEDED(buffer->Allocate(h + static_cast<LONG>(bytes)))) buffer->get_Buffer(&place);
    if (!place) {
        discontinuity_ = 0;
        Report(kMemory);
        return S_OK;
    }
    std::memcpy(place, currentFormat_.data(), static_cast<std::size_t>(h));
    LONG n = readServed(place + h, static_cast<LONG>(bytes));
    buffer->put_DataSize(h + n);

    double duration = std::max<LONG>(MulDiv(nSamples, 1000, static_cast<LONG>(wf.nSamplesPerSec)), 0);
    if (n < bytes && wf.nAvgBytesPerSec > 0) duration = static_cast<double>(n) * 1000.0 / wf.nAvgBytesPerSec;
    buffer->put_TimeStamp(currentTime_);
    buffer->put_Duration(duration);
    buffer->put_Discontinuity(discontinuity_);
    discontinuity_ = 0;
    currentTime_ += duration;
    if (n > 0) *pAudio = buffer.as<IUnknown>(IID_IUnknown).detach();
    return S_OK;
}

HRESULT CAudioFile4::ReadAudio(double duration, IUnknown** pAudio)
{
    MutexLock lock(mutex_);
    if (!pAudio) return E_POINTER;
    *pAudio = nullptr;
    if (status_ != FileStatus::Reading || audioTrackNumber_ < 0 || !format_ || std::isnan(duration)) return S_OK;
    const double rate = media::WaveHeader(currentFormat_).nSamplesPerSec;
    double frames = std::trunc(rate * duration / 1000.0 + 0.5);
    frames = std::clamp(frames, static_cast<double>(std::numeric_limits<LONG>::min()),
                        static_cast<double>(std::numeric_limits<LONG>::max()));
    LONG n = static_cast<LONG>(frames);
    LONG channels = 0;
    try {
        channels = AudioFormatRef(format_.get()).channels();
    } catch (const MediaFormatError&) {
        return S_OK;
    }
    if (channels <= 0) return S_OK;
    n = (n / channels) * channels;
    if (n >= 1 || duration <= 0) return ReadAudioSamples(n, pAudio);
    return S_OK;
}

HRESULT CAudioFile4::Seek(double nVal)
{
    MutexLock lock(mutex_);
    if (!format_ || seekEnabled_ == VARIANT_FALSE || std::isnan(nVal)) return S_OK;
    LONG rate = 0;
    try {
        rate = AudioFormatRef(format_.get()).sampleRate();
    } catch (const MediaFormatError&) {
        return S_OK;
    }
    // Milliseconds become the nearest frame, as ReadAudio counts them; a seek that lands before
    // it (on a block or frame start) reads on to that very frame.
    double target = std::round(static_cast<double>(rate) * nVal / 1000.0);
    target = std::clamp(target, 0.0, static_cast<double>(std::numeric_limits<LONGLONG>::max() / 2));
    SeekCore(static_cast<LONGLONG>(target));
    if (rate > 0 && !compressedAudio_) skipFrames(static_cast<LONGLONG>(target) - samplePosition_, rate);
    return S_OK;
}

// Reads and drops `frames` decoded frames, in pieces of at most kMaxSkipPieceMs.
void CAudioFile4::skipFrames(LONGLONG frames, LONG rate)
{
    const auto piece = static_cast<LONGLONG>(rate * kMaxSkipPieceMs / 1000.0);
    while (frames > 0) {
        com::ComPtr<IUnknown> skipped;
        const LONGLONG n = std::min(frames, std::max<LONGLONG>(piece, 1));
        ReadAudioSamples(static_cast<LONG>(n), skipped.put());
        if (!skipped) break;
        frames -= n;
    }
}

int CAudioFile4::SeekCore(LONGLONG target)
{
    primeDecoderOnce();
    LONG rate = 0;
    double bytesPerSecond = 0;
    try {
        AudioFormatRef f(format_.get());
        rate = f.sampleRate();
        if (rate == 0) return kOk;
        bytesPerSecond = f.bitrate() * 0.125;
    } catch (const MediaFormatError&) {
        return kOk;
    }
    // The format object describes float, A-law and mu-law streams with the 16 bits they decode
    // to, which changes its bit rate; byte offsets follow the stream as the file stores it.
    if (DWORD stored = media::WaveHeader(currentFormat_).nAvgBytesPerSec; stored > 0) bytesPerSecond = stored;
    carryCount_ = 0;
    LONGLONG pos = 0;
    std::uint64_t prerollFrames = 0;
    if (seeksByFrame()) {
        pos = seekServedFrames(target);
    } else if (const ULONGLONG perBlock = waveSamplesPerBlock(currentFormat_);
               perBlock > 0 && media::WaveHeader(currentFormat_).nBlockAlign > 0) {
        // Block-coded data: the block holding the target, counted exactly. Decoders whose state
        // runs across blocks start a few blocks early and drop what those decode.
        const LONGLONG align = media::WaveHeader(currentFormat_).nBlockAlign;
        const auto samples = static_cast<LONGLONG>(perBlock);
        const LONGLONG block = std::min(target, std::max<LONGLONG>(totalSamples_, 0)) / samples;
        const LONGLONG start = std::max<LONGLONG>(block - prerollBlocks(media::WaveTag(currentFormat_)), 0);
        LONGLONG landed = 0;
        SeekBytes(start * align, landed);
        const LONGLONG landedBlock = landed / align;
        const LONGLONG wantedBlock = landedBlock == start ? block : landedBlock;
        pos = wantedBlock * samples;
        prerollFrames = static_cast<std::uint64_t>((wantedBlock - landedBlock) * samples);
    } else if (bytesPerSecond > 0) {
        auto offset = static_cast<LONGLONG>(static_cast<double>(target) * bytesPerSecond / rate);
        LONGLONG landed = 0;
        SeekBytes(offset, landed);
        pos = static_cast<LONGLONG>(static_cast<double>(landed * rate) / bytesPerSecond);
    } else {
        LONGLONG landed = 0;
        SeekBytes(0, landed);
    }
    converter_->Reset(CONVERTER_RESET_DECODE);
    skipDecodedFrames(converter_.get(), (handler_ ? handler_->SamplesToDrop() : 0) + prerollFrames);
    samplePosition_ = pos;
    discontinuity_ = 1;
    currentTime_ = static_cast<double>(pos) * 1000.0 / rate;
    return kOk;
}

int CAudioFile4::SeekBytes(LONGLONG offset, LONGLONG& landed)
{
    landed = 0;
    if (status_ == FileStatus::Closed) return kOk;
    const WORD blockAlign = media::WaveHeader(currentFormat_).nBlockAlign;
    if (blockAlign > 0) offset -= offset % blockAlign;
    landed = seekServedBytes(offset);
    carry_.reset();
    carryCount_ = 0;
    return kOk;
}

HRESULT CAudioFile4::SkipAudio(double nVal)
{
    MutexLock lock(mutex_);
    if (compressedAudio_ || !(nVal > 0)) return S_OK;
    // Skipped audio is read in bounded pieces, so a long skip (a seek into a stream whose
    // stated length runs past its data) never needs a buffer of the whole stretch.
    for (double left = nVal; left > 0;) {
        const double piece = std::min(left, kMaxSkipPieceMs);
        com::ComPtr<IUnknown> skipped;
        ReadAudio(piece, skipped.put());
        if (!skipped) break;
        left -= piece;
    }
    return S_OK;
}

}  // namespace orvi::core
