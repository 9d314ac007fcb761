/*
 * Changes PCM by one of two routes. Format and interleaving changes go straight through
 * appendConverted, while a new rate or channel count, or planar samples with float on either side,
 * go to a libav resampler that is kept between calls. On that route widened_ holds input the
 * resampler cannot take, and scratch_ holds output that still needs packing. Call convert for each
 * piece and flush at the end, since flush relies on the resampler and target_ left by the last
 * convert.
 */
#include "mediacore/codecs/Resampler.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace orvi::mediacore::codecs {

namespace {

// Input chunks are bounded so that the resampler's output count fits an int.
constexpr std::size_t kMaxChunkFrames = 1 << 20;
constexpr int kMaxPlanes = 64;

// Formats that the resampler takes directly (24-bit goes through 32-bit).
SampleFormat swrCompatible(SampleFormat f)
{
    // S8 is widened like S24, and both come out of the resampler as S32 when they are the target.
    return f == SampleFormat::S24 || f == SampleFormat::S8 ? SampleFormat::S32 : f;
}

bool needsWidening(SampleFormat f) { return f == SampleFormat::S24 || f == SampleFormat::S8; }

}  // namespace

Reformatter::~Reformatter() { reset(); }

void Reformatter::reset() { resampler_.reset(); }

bool Reformatter::prepare(const PcmFrames& in, const PcmLayout& to)
{
    const PcmLayout inLayout{swrCompatible(in.format), in.channels, in.rate, in.mask};
    const bool planar = in.planar && !needsWidening(in.format);
    const PcmLayout outLayout{swrCompatible(to.format), to.channels, to.rate, to.mask};
    // The resampler is reused only while both layouts, masks included, stay the same. Any change
    // replaces it and drops the samples it still held.
    if (resampler_ && swrIn_ == inLayout && swrInPlanar_ == planar && swrOut_ == outLayout) return true;
    reset();

    std::string why;
    const Backend* libav = backend(BackendId::Libav, why);
    if (!libav) return false;
    resampler_ = libav->makeResampler(inLayout, planar, outLayout);
    if (!resampler_) return false;
    swrIn_ = inLayout;
    swrInPlanar_ = planar;
    swrOut_ = outLayout;
    return true;
}

void Reformatter::resample(const BYTE* const* planes, int frames, Bytes& out)
{
    const int room = resampler_->room(frames);
    if (room <= 0) return;
    const std::size_t frameBytes = swrOut_.frameBytes();
    // The resampler writes straight into `out` unless its samples still need packing.
    const bool direct = swrOut_.format == target_;
    Bytes& into = direct ? out : scratch_;
    const std::size_t at = direct ? out.size() : 0;
    into.resize(at + static_cast<std::size_t>(room) * frameBytes);
    const int got = resampler_->convert(into.data() + at, room, planes, frames);
    // Trims the buffer from the reserved room to the frames produced. A negative result counts as
    // zero, so a failed call leaves out at its old length.
    into.resize(at + static_cast<std::size_t>(std::max(got, 0)) * frameBytes);
    if (direct || got <= 0) return;
    const BYTE* produced = scratch_.data();
    PcmFrames result{swrOut_.format, false, swrOut_.channels, swrOut_.rate, swrOut_.mask, &produced,
                     static_cast<std::size_t>(got)};
    appendConverted(result, target_, out);
}

bool Reformatter::convert(const PcmFrames& in, const PcmLayout& to, Bytes& out)
{
    if (in.frames == 0) return true;
    if (in.channels < 1 || to.channels < 1 || in.rate < 1 || to.rate < 1) return false;
    // Decoders hand out planar samples; libswresample interleaves and converts float ones
    // with vector code. Interleaved input and integer planes are converted here.
    const bool sameLayout = in.channels == to.channels && in.rate == to.rate;
    const bool integerPlanes = in.planar && !isFloat(in.format) && !isFloat(to.format);
    if (sameLayout && (!in.planar || needsWidening(in.format) || integerPlanes)) {
        // Drops any earlier resampler, so that a later flush cannot append its leftovers after
        // this audio.
        reset();
        appendConverted(in, to.format, out);
        return true;
    }
    // The pointer array below has kMaxPlanes entries. Interleaved input uses just one, whatever
    // its channel count.
    if (in.planar && in.channels > kMaxPlanes) return false;
    if (!prepare(in, to)) return false;
    target_ = to.format;

    for (std::size_t done = 0; done < in.frames;) {
        // 2500000 frames are passed on as 1048576, 1048576 and 402848.
        const std::size_t n = std::min(in.frames - done, kMaxChunkFrames);
        const BYTE* planes[kMaxPlanes];
        const int planeCount = in.planar ? in.channels : 1;
        if (needsWidening(in.format)) {
            // Widen to interleaved 32-bit first.
            std::vector<const BYTE*> src(in.planes, in.planes + planeCount);
            for (auto& p : src) p += done * (in.planar ? bytesPerSample(in.format) : in.layout().frameBytes());
            PcmFrames part = in;
            part.planes = src.data();
            part.frames = n;
            widened_.clear();
            appendConverted(part, SampleFormat::S32, widened_);
            // One pointer is enough, because prepare declared widened input as interleaved even
            // when the source was planar.
            planes[0] = widened_.data();
        } else {
            const std::size_t step = in.planar ? bytesPerSample(in.format) : in.layout().frameBytes();
            for (int c = 0; c < planeCount; ++c) planes[c] = in.planes[c] + done * step;
        }
        resample(planes, static_cast<int>(n), out);
        done += n;
    }
    return true;
}

void Reformatter::flush(Bytes& out)
{
    // Without a resampler the audio was converted directly and nothing is held back.
    if (!resampler_) return;
    resample(nullptr, 0, out);
}

}  // namespace orvi::mediacore::codecs
