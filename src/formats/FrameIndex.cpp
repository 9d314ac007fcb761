#include "formats/FrameIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/AacInfo.h"
#include "formats/Ac3Info.h"
#include "formats/DtsInfo.h"

namespace orvi::formats {

namespace {

constexpr std::size_t kFirstBlock = 8192;  // enough to check a frame or two
constexpr std::size_t kBlock = 65536;      // what a longer walk reads at once
// Bytes kept before the one asked for when a block is read, so that looking back at the frame
// a walk is on reads no block again.
constexpr ULONGLONG kKeptBehind = 2048;
constexpr ULONGLONG kCheckpointFrames = 64;
// Frames walked, all like the first, before the places of later ones are computed.
constexpr ULONGLONG kFramesBeforeArithmetic = kCheckpointFrames;
constexpr std::int64_t kLandingSlack = 4;  // bytes that padding may put a frame off its computed place

// ---- ADTS ----

FrameInfo parseAdts(const BYTE* p, std::size_t available)
{
    if (available < CAacInfo::kAdtsHeaderSize) return {};
    DWORD samples = 0;
    const DWORD bytes = CAacInfo::ParseFrame(p, samples);
    if (bytes == 0) return {};
    return {bytes, samples, 0};
}

bool adtsMatches(const BYTE* first, const BYTE* p) { return CAacInfo::ContinuesStream(first, p); }

// ---- AC-3 / E-AC-3 ----

constexpr double kAc3Rates[3] = {48000, 44100, 32000};
constexpr double kAc3Kbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                 192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr double kAc3FrameSamples = 1536;

// An AC-3 frame's size follows its bitrate code; at 44.1 kHz the frames are a word longer
// now and then to keep that rate. E-AC-3 frames give their size only.
double ac3NominalBytes(const BYTE* p, const Ac3Frame& frame)
{
    if (frame.Type != 1) return frame.FrameSize;
    const unsigned fscod = p[4] >> 6;
    const unsigned frmsizecod = p[4] & 0x3F;
    return kAc3Kbps[frmsizecod >> 1] * 1000.0 * kAc3FrameSamples / (8.0 * kAc3Rates[fscod]);
}

FrameInfo parseAc3(const BYTE* p, std::size_t available)
{
    if (available < CAc3Info::FrameHeaderBytes) return {};
    Ac3Frame frame;
    const int bytes = CAc3Info::ParseFrame(p, frame);
    if (bytes <= 0 || frame.SampleRate <= 0) return {};
    return {static_cast<std::uint32_t>(bytes), static_cast<std::uint32_t>(frame.Samples), ac3NominalBytes(p, frame)};
}

bool ac3Matches(const BYTE* first, const BYTE* p)
{
    Ac3Frame a, b;
    return CAc3Info::ParseFrame(first, a) > 0 && CAc3Info::ParseFrame(p, b) > 0 && a.SampleRate == b.SampleRate;
}

// ---- DTS ----

constexpr int kFirstOpenRateCode = 29;  // open, variable, lossless: sizes may change

FrameInfo parseDts(const BYTE* p, std::size_t available)
{
    if (available < CDtsInfo::HeaderBytes) return {};
    DtsHeader header;
    if (const DWORD bytes = CDtsInfo::ParseHeader(p, header); bytes != 0) {
        const double nominal = header.RateCode < kFirstOpenRateCode ? double(bytes) : 0.0;
        return {bytes, header.Samples, nominal};
    }
    if (const DWORD bytes = CDtsInfo::ParseSubstreamHeader(p); bytes != 0) return {bytes, 0, 0};
    return {};
}

// Core frames keep the sync form (its first four bytes) and the sample rate; an extension
// substream goes with the core frame before it.
bool dtsMatches(const BYTE* first, const BYTE* p)
{
    DtsHeader a, b;
    if (CDtsInfo::ParseHeader(p, b) == 0) return CDtsInfo::ParseSubstreamHeader(p) != 0;
    return std::memcmp(first, p, 4) == 0 && CDtsInfo::ParseHeader(first, a) != 0 && a.SampleRate == b.SampleRate;
}

}  // namespace

FrameFormat AdtsFrames() { return {parseAdts, CAacInfo::kAdtsHeaderSize, adtsMatches}; }
FrameFormat Ac3Frames() { return {parseAc3, CAc3Info::FrameHeaderBytes, ac3Matches}; }
FrameFormat DtsFrames() { return {parseDts, CDtsInfo::HeaderBytes, dtsMatches}; }

// Bytes of the stream in blocks read with readAt, never past the end. The first block is
// small, for seeks that look at a frame or two; the blocks grow as a walk goes.
class CFrameIndex::Window {
public:
    Window(platform::File& file, ULONGLONG end) : file_(file), end_(end) {}

    ULONGLONG End() const { return end_; }

    // The n bytes at offset, or null when they do not all lie before the end or cannot be read.
    const BYTE* Bytes(ULONGLONG offset, std::size_t n)
    {
        if (offset > end_ || n > end_ - offset) return nullptr;
        if (offset < start_ || offset + n > start_ + count_) Fill(offset > kKeptBehind ? offset - kKeptBehind : 0);
        if (offset < start_ || offset + n > start_ + count_) return nullptr;
        return buffer_.data() + (offset - start_);
    }

private:
    void Fill(ULONGLONG offset)
    {
        const std::size_t block = buffer_.empty() ? kFirstBlock : kBlock;
        buffer_.resize(block);
        start_ = offset;
        count_ = 0;
        const ULONGLONG want = std::min<ULONGLONG>(block, end_ - offset);
        if (file_.readAt(static_cast<std::int64_t>(offset), buffer_.data(), static_cast<std::int64_t>(want)))
            count_ = want;
    }

    platform::File& file_;
    ULONGLONG end_;
    std::vector<BYTE> buffer_;
    ULONGLONG start_ = 0;
    ULONGLONG count_ = 0;
};

void CFrameIndex::Reset(FrameFormat format, ULONGLONG dataStart, ULONGLONG dataEnd)
{
    *this = CFrameIndex{};
    format_ = format;
    dataStart_ = dataStart;
    dataEnd_ = std::max(dataStart, dataEnd);
}

// The frame whose header is at offset, when it is one of the stream (first: the first frame's
// header) and lies whole before the end.
FrameInfo CFrameIndex::FrameAt(Window& window, ULONGLONG offset, const BYTE* first) const
{
    const BYTE* bytes = window.Bytes(offset, format_.MinHeaderBytes);
    if (!bytes) return {};
    const FrameInfo info = format_.parse(bytes, format_.MinHeaderBytes);
    if (info.Bytes == 0 || info.Bytes > window.End() - offset) return {};
    if (format_.matches && !format_.matches(first, bytes)) return {};
    return info;
}

// A frame followed by another of its stream where it ends (or by the end): a sync pattern in
// the coded data seldom has both. Without first, the frame at offset would be the first.
bool CFrameIndex::ConfirmedFrameAt(Window& window, ULONGLONG offset, const BYTE* first) const
{
    std::array<BYTE, kMaxHeaderBytes> own{};
    if (!first) {
        const BYTE* bytes = window.Bytes(offset, format_.MinHeaderBytes);
        if (!bytes) return false;
        std::memcpy(own.data(), bytes, format_.MinHeaderBytes);
        first = own.data();
    }
    const FrameInfo info = FrameAt(window, offset, first);
    if (info.Bytes == 0) return false;
    const ULONGLONG next = offset + info.Bytes;
    if (window.End() - next < format_.MinHeaderBytes) return true;
    return FrameAt(window, next, first).Bytes != 0;
}

bool CFrameIndex::FindFrame(Window& window, ULONGLONG from, ULONGLONG& found) const
{
    const BYTE* first = found_ ? firstHeader_.data() : nullptr;
    for (ULONGLONG at = from; at <= window.End() && window.End() - at >= format_.MinHeaderBytes; ++at) {
        if (!window.Bytes(at, format_.MinHeaderBytes)) return false;  // the file cannot be read there
        if (ConfirmedFrameAt(window, at, first)) {
            found = at;
            return true;
        }
    }
    return false;
}

// Where the frame after the one at offset starts: where its length says, or, when no frame of
// the stream is there (a damaged or cut frame), the next confirmed one. False at the end.
bool CFrameIndex::NextFrame(Window& window, ULONGLONG offset, ULONGLONG& next, bool& resynced) const
{
    resynced = false;
    const FrameInfo info = FrameAt(window, offset, firstHeader_.data());
    const ULONGLONG expected = offset + std::max<ULONGLONG>(info.Bytes, 1);
    if (info.Bytes != 0 && FrameAt(window, expected, firstHeader_.data()).Bytes != 0) {
        next = expected;
        return true;
    }
    resynced = true;
    return FindFrame(window, expected, next);
}

bool CFrameIndex::Start(Window& window)
{
    if (started_) return found_;
    started_ = true;
    const bool usable = format_.parse && format_.MinHeaderBytes > 0 && format_.MinHeaderBytes <= kMaxHeaderBytes;
    // The first frame has samples: a stream cut before a core frame starts at the next one.
    ULONGLONG first = dataStart_;
    found_ = usable && FindFrame(window, dataStart_, first);
    auto withoutSamples = [&](ULONGLONG at) {
        const BYTE* bytes = window.Bytes(at, format_.MinHeaderBytes);
        return bytes && format_.parse(bytes, format_.MinHeaderBytes).Samples == 0;
    };
    while (found_ && withoutSamples(first)) found_ = FindFrame(window, first + 1, first);
    const BYTE* bytes = found_ ? window.Bytes(first, format_.MinHeaderBytes) : nullptr;
    if (!bytes) {
        found_ = false;
        complete_ = true;
        frontier_ = lastAudio_ = Known{dataStart_, 0, 0};
        return false;
    }
    std::memcpy(firstHeader_.data(), bytes, format_.MinHeaderBytes);
    firstInfo_ = format_.parse(bytes, format_.MinHeaderBytes);
    frontier_ = lastAudio_ = Known{first, 0, 0};
    frontierInfo_ = firstInfo_;
    checkpoints_.assign(1, frontier_);
    return true;
}

// In a constant-rate stream (the frames on both sides of the gap like the first), a gap that a
// resync passed over holds frames whose header was damaged: their samples count when it holds
// a whole number of them, as the frames' computed places say.
bool CFrameIndex::LostFrames(const FrameInfo& before, const FrameInfo& after, ULONGLONG gap, ULONGLONG& lost) const
{
    lost = 0;
    const double size = firstInfo_.NominalBytes;
    if (!(size > 0) || !IsLikeFirst(before) || !IsLikeFirst(after)) return false;
    const auto frames = static_cast<ULONGLONG>(std::llround(double(gap) / size));
    if (std::fabs(double(gap) - double(frames) * size) > double(kLandingSlack)) return false;
    lost = frames;
    return true;
}

bool CFrameIndex::IsLikeFirst(const FrameInfo& info) const
{
    return info.Samples == firstInfo_.Samples && info.NominalBytes == firstInfo_.NominalBytes;
}

// Moves `at` (a frame whose header says info) to the frame after it. regular: the frame after
// it is like the first one and no bytes that are not whole frames lie between them.
bool CFrameIndex::Step(Window& window, Known& at, FrameInfo& info, bool& regular) const
{
    ULONGLONG next = 0;
    bool resynced = false;
    if (!NextFrame(window, at.Offset, next, resynced)) return false;
    const FrameInfo after = FrameAt(window, next, firstHeader_.data());
    ULONGLONG sample = at.Sample + info.Samples;
    regular = IsLikeFirst(after);
    if (resynced) {
        const ULONGLONG expected = std::min(at.Offset + std::max<ULONGLONG>(info.Bytes, 1), next);
        ULONGLONG lost = 0;
        regular = LostFrames(info, after, next - expected, lost) && regular;
        sample += lost * firstInfo_.Samples;
    }
    at = Known{next, sample, at.Frame + 1};
    info = after;
    return true;
}

// Moves the frontier to the next frame, keeping its place every kCheckpointFrames frames.
bool CFrameIndex::Advance(Window& window)
{
    if (complete_) return false;
    bool regular = false;
    if (!Step(window, frontier_, frontierInfo_, regular)) {
        complete_ = true;
        return false;
    }
    regular_ = regular_ && regular;
    if (frontierInfo_.Samples > 0) lastAudio_ = frontier_;
    if (frontier_.Frame % kCheckpointFrames == 0) checkpoints_.push_back(frontier_);
    return true;
}

const CFrameIndex::Known& CFrameIndex::CheckpointBefore(ULONGLONG targetSample) const
{
    auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), targetSample,
                                  [](ULONGLONG t, const Known& k) { return t < k.Sample; });
    return *(after == checkpoints_.begin() ? after : after - 1);
}

// Walking on from a frame at or before the target, the first frame with samples that ends
// after it holds it, or is the first after the damaged frames that held it.
bool CFrameIndex::EndsAfter(const Known& at, const FrameInfo& info, ULONGLONG targetSample)
{
    return info.Samples > 0 && targetSample < at.Sample + info.Samples;
}

// Walks from the nearest known frame at or before the target, extending the index when the
// walk goes past the frontier.
CFrameIndex::Known CFrameIndex::PlaceByWalking(Window& window, ULONGLONG targetSample)
{
    if (targetSample >= frontier_.Sample) {
        for (;;) {
            if (EndsAfter(frontier_, frontierInfo_, targetSample)) return frontier_;
            if (!Advance(window)) return lastAudio_;
        }
    }
    Known at = CheckpointBefore(targetSample);
    FrameInfo info = FrameAt(window, at.Offset, firstHeader_.data());
    bool regular = false;
    while (at.Frame < frontier_.Frame) {
        if (EndsAfter(at, info, targetSample)) return at;
        if (!Step(window, at, info, regular)) break;
    }
    return at;
}

// Frame n of a constant-rate stream starts n nominal frame sizes after the first one, give or
// take the padding; it is taken only when a frame like the first, confirmed by the one after
// it, is there. Past the end, the last whole frame is taken when it is where it should be
// and nothing follows it.
bool CFrameIndex::PlaceByRate(Window& window, ULONGLONG targetSample, Known& place) const
{
    const double size = firstInfo_.NominalBytes;
    const ULONGLONG samples = firstInfo_.Samples;
    const ULONGLONG first = checkpoints_.front().Offset;
    if (!(size >= double(format_.MinHeaderBytes)) || samples == 0 || window.End() <= first) return false;
    const BYTE* header = firstHeader_.data();

    // confirmed: followed by a frame of the stream; else followed by no whole one (the last).
    auto frameNear = [&](ULONGLONG frame, bool confirmed, ULONGLONG& offset) {
        const auto expected = static_cast<std::int64_t>(first) + std::llround(double(frame) * size);
        for (std::int64_t slack = 0; slack <= kLandingSlack; ++slack) {
            for (const std::int64_t at : {expected - slack, expected + slack}) {
                if (at < static_cast<std::int64_t>(first)) continue;
                const auto candidate = static_cast<ULONGLONG>(at);
                const FrameInfo info = FrameAt(window, candidate, header);
                if (info.Bytes == 0 || info.Samples != samples || info.NominalBytes != size) continue;
                const bool followed = FrameAt(window, candidate + info.Bytes, header).Bytes != 0;
                if (followed == confirmed) {
                    offset = candidate;
                    return true;
                }
            }
        }
        return false;
    };

    const auto fitting = static_cast<ULONGLONG>(double(window.End() - first) / size);
    const ULONGLONG frame = targetSample / samples;
    if (frame + 2 >= fitting) {
        // The last whole frame is at one of the last few computed places.
        for (ULONGLONG last = fitting + 1; last-- > (fitting > 2 ? fitting - 2 : 0);) {
            ULONGLONG offset = 0;
            if (frameNear(last, false, offset)) {
                if (frame < last) break;
                place = Known{offset, last * samples, last};
                return true;
            }
            if (last <= frame && frameNear(last, true, offset)) return false;  // the stream goes on
        }
        if (frame >= fitting) return false;
    }
    ULONGLONG offset = 0;
    if (!frameNear(frame, true, offset)) return false;
    place = Known{offset, frame * samples, frame};
    return true;
}

CFrameIndex::Place CFrameIndex::Seek(platform::File& file, ULONGLONG targetSample)
{
    return Seek(file, targetSample, 0);
}

CFrameIndex::Place CFrameIndex::Seek(platform::File& file, ULONGLONG targetSample, unsigned framesBefore)
{
    if (!file.isOpen()) return {dataStart_, 0};
    const std::int64_t size = file.size();
    Window window(file, std::min<ULONGLONG>(dataEnd_, size > 0 ? static_cast<ULONGLONG>(size) : 0));
    if (!Start(window)) return {frontier_.Offset, 0};

    auto locate = [&](ULONGLONG target) {
        if (target >= frontier_.Sample && !complete_ && regular_ && firstInfo_.NominalBytes > 0) {
            while (frontier_.Frame < kFramesBeforeArithmetic && regular_ && Advance(window)) {
            }
            Known place;
            if (target >= frontier_.Sample && !complete_ && regular_ && PlaceByRate(window, target, place))
                return place;
        }
        return PlaceByWalking(window, target);
    };

    Known place = locate(targetSample);
    for (unsigned i = 0; i < framesBefore && place.Sample > 0; ++i) place = locate(place.Sample - 1);
    return {place.Offset, place.Sample};
}

}  // namespace orvi::formats
