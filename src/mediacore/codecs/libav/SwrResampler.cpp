// Rate, channel and sample format conversion with libswresample.
#include <bit>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "mediacore/codecs/libav/LibavCodecs.h"

namespace orvi::mediacore::codecs {

namespace {

// A format outside these five maps to AV_SAMPLE_FMT_NONE, which makes makeSwrResampler return
// null.
AVSampleFormat avFormat(SampleFormat f, bool planar)
{
    switch (f) {
    case SampleFormat::U8: return planar ? AV_SAMPLE_FMT_U8P : AV_SAMPLE_FMT_U8;
    case SampleFormat::S16: return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    case SampleFormat::S32: return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    case SampleFormat::F32: return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    case SampleFormat::F64: return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
    default: return AV_SAMPLE_FMT_NONE;
    }
}

AVChannelLayout channelLayout(int channels, DWORD mask)
{
    AVChannelLayout layout{};
    // The mask counts only when it names exactly as many speakers as there are channels: 0x3F has
    // six bits, so it serves 6 channels, but with 2 channels the default stereo layout is used.
    if (mask != 0 && std::popcount(mask) == channels && av_channel_layout_from_mask(&layout, mask) == 0)
        return layout;
    av_channel_layout_default(&layout, channels);
    return layout;
}

class SwrResampler final : public Resampler {
public:
    // Takes ownership of an initialised context; copying is deleted because two owners would free
    // it twice.
    explicit SwrResampler(SwrContext* swr) : swr_(swr) {}
    ~SwrResampler() override { swr_free(&swr_); }
    SwrResampler(const SwrResampler&) = delete;
    SwrResampler& operator=(const SwrResampler&) = delete;

    // An upper bound in samples per channel, including input that swr still holds back.
    int room(int frames) override { return swr_get_out_samples(swr_, frames); }

    int convert(BYTE* dst, int room, const BYTE* const* planes, int frames) override
    {
        // Output is interleaved, so the address of the one pointer serves as the whole plane
        // array. Output beyond `room` stays buffered in swr; a negative result is an error.
        return swr_convert(swr_, &dst, room, const_cast<const uint8_t**>(planes), frames);
    }

private:
    SwrContext* swr_;
};

}  // namespace

std::unique_ptr<Resampler> makeSwrResampler(const PcmLayout& in, bool planar, const PcmLayout& out)
{
    const AVSampleFormat inFormat = avFormat(in.format, planar), outFormat = avFormat(out.format, false);
    if (inFormat == AV_SAMPLE_FMT_NONE || outFormat == AV_SAMPLE_FMT_NONE) return nullptr;
    AVChannelLayout inCh = channelLayout(in.channels, in.mask);
    AVChannelLayout outCh = channelLayout(out.channels, out.mask);
    SwrContext* swr = nullptr;
    // The context keeps its own copies of the layouts, so both can be released before swr_init.
    const int rc = swr_alloc_set_opts2(&swr, &outCh, outFormat, out.rate, &inCh, inFormat, in.rate, 0, nullptr);
    av_channel_layout_uninit(&inCh);
    av_channel_layout_uninit(&outCh);
    if (rc < 0 || !swr || swr_init(swr) < 0) {
        swr_free(&swr);
        return nullptr;
    }
    return std::make_unique<SwrResampler>(swr);
}

}  // namespace orvi::mediacore::codecs
