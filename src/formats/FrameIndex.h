// Exact seeks in framed streams that the raw reader serves (ADTS, AC-3/E-AC-3, DTS): the
// frame holding a sample, found by walking the frame headers from the first frame.
//
// Use by the file object:
//   CFrameIndex index;
//   index.Reset(AdtsFrames(), dataStart, dataEnd);  // after opening, and whenever the file changes
//   CFrameIndex::Place at = index.Seek(file, target); // the frame holding target
//   raw.Seek(at.Offset ...); then decode and drop target - at.Sample samples.
// A decoder started at a frame lacks the overlap of the one before it: seek with
// framesBefore 1 (or more) and drop the samples up to the target.
//
// The walk keeps every 64th frame's place, so that later seeks walk only from the nearest
// one known. Streams whose headers declare one constant rate are placed by arithmetic once the
// first frames walked agree, where a header of that rate is found at the computed place.
// A damaged header is passed over by a resync: the next header that the header after it
// confirms. In a constant-rate stream the frames passed over still count (so that walking and
// arithmetic agree); elsewhere only the frames found do. A frame cut by the data end is not a
// frame.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include <orvi/Types.h>

#include "platform/File.h"

namespace orvi::formats {

struct FrameInfo {              // what a frame header says; Bytes 0: no frame starts here
    std::uint32_t Bytes = 0;
    std::uint32_t Samples = 0;  // sample frames per channel it decodes to
    // Bytes per frame at the rate that the header declares, the same for every frame of a
    // constant-rate stream (padding aside); 0 when the header declares none.
    double NominalBytes = 0;
};

// Reads a header at p (at most `available` bytes may be read); MinHeaderBytes is how many
// bytes it needs to decide.
struct FrameFormat {
    FrameInfo (*parse)(const BYTE* p, std::size_t available) = nullptr;
    std::size_t MinHeaderBytes = 0;
    // Whether the frame whose header is at p belongs to the stream whose first frame's header
    // is at first (MinHeaderBytes each); null when any frame does.
    bool (*matches)(const BYTE* first, const BYTE* p) = nullptr;
};

// ADTS: layer 0, a known sampling index; frames of a stream keep the first frame's sampling
// index and channel configuration. Samples: 1024 per raw data block.
FrameFormat AdtsFrames();
// AC-3 and E-AC-3 frames at the first frame's sample rate. Dependent substreams and
// independent substreams other than the first add no samples.
FrameFormat Ac3Frames();
// DTS core frames in the first frame's sync form and sample rate; DTS-HD extension
// substreams after them count as frames without samples.
FrameFormat DtsFrames();

class CFrameIndex {
public:
    static constexpr std::size_t kMaxHeaderBytes = 16;

    // dataStart: file offset of the first frame; dataEnd: end of the stream bytes (file size,
    // or less when a tag follows). Forgets everything known before.
    void Reset(FrameFormat format, ULONGLONG dataStart, ULONGLONG dataEnd);
    struct Place {
        ULONGLONG Offset = 0;  // file offset of the frame
        ULONGLONG Sample = 0;  // its first sample, counted from the first frame
    };
    // The frame that holds targetSample (the last frame when the target is past the end, the
    // frame after them when it fell in damaged frames; dataStart when there is no frame). Reads through
    // file with readAt only (it does not move the file pointer, which belongs to the raw
    // reader).
    Place Seek(platform::File& file, ULONGLONG targetSample);
    // The same, framesBefore frames with samples earlier (never before the first frame), for
    // decoders that need the frames before the target to start.
    Place Seek(platform::File& file, ULONGLONG targetSample, unsigned framesBefore);

    // Whether a walk reached the last frame; the samples of all frames then.
    bool Complete() const { return complete_; }
    ULONGLONG WalkedSamples() const { return frontier_.Sample + frontierInfo_.Samples; }

private:
    class Window;
    struct Known {
        ULONGLONG Offset = 0;
        ULONGLONG Sample = 0;
        ULONGLONG Frame = 0;  // frames from the first one
    };

    bool Start(Window& window);
    FrameInfo FrameAt(Window& window, ULONGLONG offset, const BYTE* first) const;
    bool ConfirmedFrameAt(Window& window, ULONGLONG offset, const BYTE* first) const;
    bool FindFrame(Window& window, ULONGLONG from, ULONGLONG& found) const;
    bool NextFrame(Window& window, ULONGLONG offset, ULONGLONG& next, bool& resynced) const;
    bool IsLikeFirst(const FrameInfo& info) const;
    bool LostFrames(const FrameInfo& before, const FrameInfo& after, ULONGLONG gap, ULONGLONG& lost) const;
    bool Step(Window& window, Known& at, FrameInfo& info, bool& regular) const;
    bool Advance(Window& window);
    bool PlaceByRate(Window& window, ULONGLONG targetSample, Known& place) const;
    static bool EndsAfter(const Known& at, const FrameInfo& info, ULONGLONG targetSample);
    Known PlaceByWalking(Window& window, ULONGLONG targetSample);
    const Known& CheckpointBefore(ULONGLONG targetSample) const;

    FrameFormat format_{};
    ULONGLONG dataStart_ = 0;
    ULONGLONG dataEnd_ = 0;
    bool started_ = false;
    bool found_ = false;     // a first frame exists
    bool complete_ = false;  // no frame after the frontier
    bool regular_ = true;    // every frame walked is like the first one, none passed over
    std::array<BYTE, kMaxHeaderBytes> firstHeader_{};
    FrameInfo firstInfo_{};
    std::vector<Known> checkpoints_;  // every kCheckpointFrames-th frame from the first
    Known frontier_;                  // the last frame walked
    FrameInfo frontierInfo_{};
    Known lastAudio_;                 // the last frame walked that has samples
};

}  // namespace orvi::formats
