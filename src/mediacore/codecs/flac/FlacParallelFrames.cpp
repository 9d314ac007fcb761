/*
 * Codes the frames of one FLAC stream on several threads and gives them back in input order.
 * Samples are narrowed into runs of whole blocks; each submitted run is queued both for the coding
 * threads and for the single hashing thread. Runs leave from the front of pending_ once they are
 * coded and hashed, so a quick later run waits for a slow earlier one. The mutex guards the queues
 * and the done flags, and changed_ announces every change to them. The run being filled and the
 * totals are unguarded, so encode and finish belong to one calling thread.
 */
#include "mediacore/codecs/flac/FlacParallelFrames.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "mediacore/codecs/flac/FlacFrames.h"

namespace orvi::mediacore::codecs::flac {

namespace {

// With 4096-sample blocks a run holds 65536 samples per channel. Since full runs end on a block
// boundary, only the stream's last block can be short.
constexpr std::size_t kBlocksPerRun = 16;

// What a worker's encoder writes into: the run whose frames it codes.
struct RunWriter {
    std::vector<uint8_t>* coded;
    // The number in the whole stream that the next frame gets.
    uint64_t nextFrame;
    uint32_t minFrameBytes = UINT32_MAX, maxFrameBytes = 0;
    bool failed = false;
};

// A worker's encoder numbers its frames from 0 in each run, so every frame is rewritten with its
// place in the whole stream.
FLAC__StreamEncoderWriteStatus writeRunFrame(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                             uint32_t samples, uint32_t, void* client)
{
    auto& writer = *static_cast<RunWriter*>(client);
    if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;  // the stream header: the run's own
    const std::size_t before = writer.coded->size();
    if (!appendRenumberedFrame(buffer, bytes, writer.nextFrame++, *writer.coded)) {
        writer.failed = true;
        // Makes libFLAC stop, so that codeRun reports the run as failed.
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    const auto size = static_cast<uint32_t>(writer.coded->size() - before);
    writer.minFrameBytes = std::min(writer.minFrameBytes, size);
    writer.maxFrameBytes = std::max(writer.maxFrameBytes, size);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Left-aligned 32-bit samples to the stream's width, rounded toward minus infinity as any
// integer narrowing here.
void narrowTo(unsigned bits, const int32_t* in, std::size_t count, std::vector<int32_t>& out)
{
    // Appends, because several encode calls may fill one run.
    const std::size_t start = out.size();
    out.resize(start + count);
    const int shift = 32 - static_cast<int>(bits);
    int32_t* to = out.data() + start;
    for (std::size_t i = 0; i < count; ++i) to[i] = in[i] >> shift;
}

}  // namespace

// Used for the header's encoder and for the workers alike, so that frames and header agree. The
// encoder must not be initialised yet, or the setters refuse.
bool configure(FLAC__StreamEncoder* encoder, const StreamSettings& settings)
{
    return FLAC__stream_encoder_set_channels(encoder, settings.channels) &&
           FLAC__stream_encoder_set_bits_per_sample(encoder, settings.bits) &&
           FLAC__stream_encoder_set_sample_rate(encoder, settings.sampleRate) &&
           FLAC__stream_encoder_set_compression_level(encoder, settings.level);
}

// hardware_concurrency may return 0 when the count is unknown, which becomes 1 here.
unsigned defaultThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// The pending limit bounds memory: 4 threads allow 10 runs to wait.
ParallelFrames::ParallelFrames(const StreamSettings& settings, unsigned blocksize, unsigned threads)
    : settings_(settings), runFrames_(std::size_t{blocksize} * kBlocksPerRun), maxPending_(2 * std::size_t{threads} + 2)
{
    md5_ = av_md5_alloc();
    if (md5_) av_md5_init(md5_);
    else failed_ = true;
    // One thread does all the hashing, because MD5 depends on the order of the samples. The coders
    // can take runs in any order.
    threads_.emplace_back([this] { hashRuns(); });
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { codeRuns(); });
}

// An encoding given up before finish: the runs not yet begun are dropped, not coded.
ParallelFrames::~ParallelFrames()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        toCode_.clear();
        toHash_.clear();
    }
    changed_.notify_all();
    // A worker completes the run it holds before it sees stopping_; pending_ keeps that run alive
    // until the join.
    for (std::thread& thread : threads_) thread.join();
    av_free(md5_);
}

// Splits the input at run boundaries: with runs of 65536, a first call with 70000 frames submits
// one run and leaves 4464 in filling_ for the next call.
void ParallelFrames::encode(const int32_t* samples, std::size_t frames, std::vector<uint8_t>& out)
{
    const std::size_t channels = settings_.channels;
    while (frames) {
        if (!filling_) {
            filling_ = std::make_unique<Run>();
            filling_->samples.reserve(runFrames_ * channels);
        }
        const std::size_t have = filling_->samples.size() / channels;
        const std::size_t take = std::min(frames, runFrames_ - have);
        narrowTo(settings_.bits, samples, take * channels, filling_->samples);
        samples += take * channels;
        frames -= take;
        if (have + take == runFrames_) submit();
    }
    // Holds the caller back while too many runs are pending.
    appendDone(out, maxPending_);
}

void ParallelFrames::submit()
{
    // The raw pointer is taken before the move. It stays valid in both queues because pending_
    // owns the run until both threads are done with it.
    Run* run = filling_.get();
    const std::size_t frames = run->samples.size() / settings_.channels;
    run->firstFrame = nextFrame_;
    // Counts the run's FLAC frames, rounded up: 10000 samples in blocks of 4096 make 3.
    nextFrame_ += (frames + runFrames_ / kBlocksPerRun - 1) / (runFrames_ / kBlocksPerRun);
    totalSamples_ += frames;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(filling_));
        toCode_.push_back(run);
        toHash_.push_back(run);
    }
    // All are woken because coders, hasher and a waiting appendDone share one condition variable.
    changed_.notify_all();
}

// Appends the runs at the front that are done; waits until no more than `keepAtMost` are left.
void ParallelFrames::appendDone(std::vector<uint8_t>& out, std::size_t keepAtMost)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!pending_.empty() && pending_.front()->encoded && pending_.front()->hashed) {
            std::unique_ptr<Run> run = std::move(pending_.front());
            pending_.pop_front();
            // The copy runs unlocked so that workers can go on. With both flags set, no worker
            // touches this run again.
            lock.unlock();
            if (run->failed) failed_ = true;
            out.insert(out.end(), run->coded.begin(), run->coded.end());
            if (!run->coded.empty()) {
                // A minimum of 0 means that no frame has been counted yet.
                minFrameBytes_ = minFrameBytes_ ? std::min(minFrameBytes_, run->minFrameBytes) : run->minFrameBytes;
                maxFrameBytes_ = std::max(maxFrameBytes_, run->maxFrameBytes);
            }
            lock.lock();
        }
        if (pending_.size() <= keepAtMost) return;
        changed_.wait(lock);
    }
}

// Ends the stream, so it is called once, after the last encode.
bool ParallelFrames::finish(std::vector<uint8_t>& out, FLAC__StreamMetadata_StreamInfo& info)
{
    if (filling_ && !filling_->samples.empty()) submit();
    // Waiting for every run also completes the hash that is closed below.
    appendDone(out, 0);
    std::memset(&info, 0, sizeof info);
    // Equal minimum and maximum mark a fixed-blocksize stream; a short last block does not count.
    info.min_blocksize = info.max_blocksize = static_cast<uint32_t>(runFrames_ / kBlocksPerRun);
    info.min_framesize = minFrameBytes_;
    info.max_framesize = maxFrameBytes_;
    info.sample_rate = settings_.sampleRate;
    info.channels = settings_.channels;
    info.bits_per_sample = settings_.bits;
    info.total_samples = totalSamples_;
    if (md5_) av_md5_final(md5_, info.md5sum);
    return !failed_;
}

void ParallelFrames::codeRuns()
{
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !toCode_.empty(); });
        // Woken with an empty queue, which only stopping_ can cause.
        if (toCode_.empty()) break;
        Run* run = toCode_.front();
        toCode_.pop_front();
        lock.unlock();
        // Without an encoder the run fails but is still marked as encoded below, or appendDone
        // would wait forever.
        run->failed = !encoder || !codeRun(encoder, *run);
        lock.lock();
        run->encoded = true;
        changed_.notify_all();
    }
    lock.unlock();
    if (encoder) FLAC__stream_encoder_delete(encoder);
}

// Codes one run with a fresh stream (libFLAC forgets its settings when a stream finishes).
bool ParallelFrames::codeRun(FLAC__StreamEncoder* encoder, Run& run)
{
    RunWriter writer{&run.coded, run.firstFrame};
    run.coded.reserve(run.samples.size() * (settings_.bits + 7) / 8);
    if (!configure(encoder, settings_) ||
        FLAC__stream_encoder_init_stream(encoder, writeRunFrame, nullptr, nullptr, nullptr, &writer) !=
            FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return false;
    const auto frames = static_cast<uint32_t>(run.samples.size() / settings_.channels);
    bool ok = FLAC__stream_encoder_process_interleaved(encoder, run.samples.data(), frames);
    // Finish stands first so that it runs even after a failed process call: it flushes a short
    // last block and readies the encoder for the next run.
    ok = FLAC__stream_encoder_finish(encoder) && ok && !writer.failed;
    run.minFrameBytes = writer.minFrameBytes;
    run.maxFrameBytes = writer.maxFrameBytes;
    return ok;
}

// Takes runs in the order they were submitted, which is the order of the samples in the stream.
void ParallelFrames::hashRuns()
{
    std::vector<uint8_t> bytes;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !toHash_.empty(); });
        if (toHash_.empty()) break;
        Run* run = toHash_.front();
        toHash_.pop_front();
        lock.unlock();
        hashRun(*run, bytes);
        lock.lock();
        run->hashed = true;
        changed_.notify_all();
    }
}

// The signature covers the samples as little-endian integers of the width's whole bytes.
void ParallelFrames::hashRun(const Run& run, std::vector<uint8_t>& bytes)
{
    if (!md5_) return;
    // A 20-bit sample takes 3 bytes.
    const std::size_t width = (settings_.bits + 7) / 8;
    bytes.resize(run.samples.size() * width);
    uint8_t* p = bytes.data();
    // Gives the same bytes as the general loop, without the inner loop: 0x1234 becomes 34 12.
    if (width == 2) {
        for (int32_t sample : run.samples) {
            *p++ = static_cast<uint8_t>(sample);
            *p++ = static_cast<uint8_t>(sample >> 8);
        }
    } else {
        for (int32_t sample : run.samples)
            for (std::size_t i = 0; i < width; ++i) *p++ = static_cast<uint8_t>(sample >> (8 * i));
    }
    av_md5_update(md5_, bytes.data(), bytes.size());
}

}  // namespace orvi::mediacore::codecs::flac
