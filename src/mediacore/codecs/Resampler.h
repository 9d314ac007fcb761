// Brings decoded or incoming PCM into the layout a consumer wants: sample format only when
// rate and channels agree, the libavcodec backend's resampler when they do not.
#pragma once
#include <memory>
#include <vector>

#include "mediacore/codecs/Backend.h"
#include "mediacore/codecs/Pcm.h"

namespace orvi::mediacore::codecs {

class Reformatter {
public:
    Reformatter() = default;
    ~Reformatter();
    Reformatter(const Reformatter&) = delete;
    Reformatter& operator=(const Reformatter&) = delete;

    // Appends `in` as interleaved samples of `to`. False when the conversion cannot be made
    // (a layout that the resampler refuses, or no resampler can be loaded).
    bool convert(const PcmFrames& in, const PcmLayout& to, Bytes& out);
    // Appends what the resampler still holds back; the stream ends.
    void flush(Bytes& out);
    // Drops the resampler and what it holds.
    void reset();

private:
    bool prepare(const PcmFrames& in, const PcmLayout& to);
    void resample(const BYTE* const* planes, int frames, Bytes& out);

    std::unique_ptr<Resampler> resampler_;
    PcmLayout swrIn_;     // the layout the resampler was made for (format as swr sees it)
    bool swrInPlanar_ = false;
    PcmLayout swrOut_;
    SampleFormat target_ = SampleFormat::S16;  // the caller's format (S24 is packed from S32)
    Bytes widened_;   // 24-bit input widened to 32 bits
    Bytes scratch_;   // resampler output before packing
};

}  // namespace orvi::mediacore::codecs
