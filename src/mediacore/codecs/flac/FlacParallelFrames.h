// Frame-parallel FLAC encoding. The input is cut into runs of whole blocks; worker threads
// code each run with a libFLAC encoder of their own at the stream's settings, and the runs'
// frames come out in input order, renumbered as one stream. FLAC frames depend on nothing
// before them, so the frames are the ones a single encoder would write (except at the levels
// whose loose mid-side choice looks back a few frames: valid there, not byte-identical). The
// MD5 signature of the whole input is computed on a thread of its own, in input order.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <FLAC/format.h>
#include <FLAC/stream_encoder.h>

struct AVMD5;

namespace orvi::mediacore::codecs::flac {

struct StreamSettings {
    unsigned channels = 2, bits = 16, sampleRate = 44100, level = 5;
};

// Applies the settings to an encoder that is not yet set up.
bool configure(FLAC__StreamEncoder* encoder, const StreamSettings& settings);

// Hardware threads, at most 8.
unsigned defaultThreads();

class ParallelFrames {
public:
    // `blocksize` is the one the settings give (what libFLAC reports for them).
    ParallelFrames(const StreamSettings& settings, unsigned blocksize, unsigned threads);
    ~ParallelFrames();
    ParallelFrames(const ParallelFrames&) = delete;
    ParallelFrames& operator=(const ParallelFrames&) = delete;

    // Takes interleaved left-aligned 32-bit samples; appends the frames that are done, in order.
    void encode(const int32_t* samples, std::size_t frames, std::vector<uint8_t>& out);
    // Codes what is left and appends every remaining frame; fills in the stream's counts, frame
    // sizes and MD5 signature. False when a run could not be coded.
    bool finish(std::vector<uint8_t>& out, FLAC__StreamMetadata_StreamInfo& info);

private:
    struct Run {
        uint64_t firstFrame = 0;
        std::vector<int32_t> samples;
        std::vector<uint8_t> coded;
        uint32_t minFrameBytes = 0, maxFrameBytes = 0;
        bool encoded = false, hashed = false, failed = false;
    };

    void submit();
    void appendDone(std::vector<uint8_t>& out, std::size_t keepAtMost);
    void codeRuns();
    void hashRuns();
    bool codeRun(FLAC__StreamEncoder* encoder, Run& run);
    void hashRun(const Run& run, std::vector<uint8_t>& bytes);

    const StreamSettings settings_;
    const std::size_t runFrames_;  // frames (samples per channel) in every run but the last
    const std::size_t maxPending_;
    uint64_t nextFrame_ = 0;       // number of the first coded frame of the next run
    uint64_t totalSamples_ = 0;
    std::unique_ptr<Run> filling_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Run>> pending_;  // in input order
    std::deque<Run*> toCode_, toHash_;
    bool stopping_ = false;
    ::AVMD5* md5_ = nullptr;

    uint32_t minFrameBytes_ = 0, maxFrameBytes_ = 0;
    bool failed_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace orvi::mediacore::codecs::flac
