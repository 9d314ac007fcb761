#include "formats/ContentProbe.h"

#include <algorithm>
#include <cstring>

#include "formats/AacInfo.h"
#include "formats/Ac3Info.h"
#include "formats/DtsInfo.h"
#include "formats/MpegFile.h"
#include "platform/File.h"

namespace orvi::formats {
namespace {

constexpr std::size_t kId3HeaderBytes = 10;
constexpr int kMagicScore = 100;
// Frames in a run past which more frames add no certainty.
constexpr int kEnoughFrames = 10;

// Frame length at p, 0 when no frame of the stream that `first` began starts there. The
// caller makes sure that a whole header can be read at p.
using FrameAt = std::size_t (*)(const BYTE* p, const BYTE* first);

struct Run {
    int frames = 0;
    bool atStart = false;
};

// The frames that chain from `start`: each begins where the one before ends. A frame that
// runs past the sample still counts; the sample ends the run there.
int runFrom(std::span<const BYTE> sample, std::size_t start, std::size_t headerBytes, FrameAt frameAt)
{
    const BYTE* first = sample.data() + start;
    int frames = 0;
    for (std::size_t at = start; frames < kEnoughFrames && at + headerBytes <= sample.size();) {
        const std::size_t length = frameAt(sample.data() + at, first);
        if (length == 0) break;
        ++frames;
        at += length;
    }
    return frames;
}

// The longest run that starts where `syncByte` is, looked for over the whole sample.
Run longestRun(std::span<const BYTE> sample, std::size_t headerBytes, FrameAt frameAt, BYTE syncByte)
{
    Run best;
    for (std::size_t at = 0; at + headerBytes <= sample.size(); ++at) {
        if (sample[at] != syncByte) continue;
        const int frames = runFrom(sample, at, headerBytes, frameAt);
        if (frames > best.frames) best = {frames, at == 0};
        if (best.frames >= kEnoughFrames) break;
    }
    return best;
}

// A run of ten frames is as sure as a magic; three frames from the first byte, or five
// anywhere, are enough to go on; fewer are what random bytes give.
int scoreOf(const Run& run)
{
    if (run.frames >= kEnoughFrames) return run.atStart ? 90 : 75;
    if (run.frames >= 5) return run.atStart ? 60 : 40;
    if (run.frames >= 3 && run.atStart) return kContentScoreAccepted + 5;
    return run.frames;
}

std::size_t mpegFrameAt(const BYTE* p, const BYTE* first)
{
    const auto header = CMpegFile::CFrameHeader::FromBytes(p);
    if (!header.IsValid()) return 0;
    const auto head = CMpegFile::CFrameHeader::FromBytes(first);
    if (header.GetVersion() != head.GetVersion() || header.GetLayer() != head.GetLayer() ||
        header.GetSampleRate() != head.GetSampleRate())
        return 0;
    return static_cast<std::size_t>(std::max(header.GetFrameLength(), 0));
}

std::size_t adtsFrameAt(const BYTE* p, const BYTE* first)
{
    DWORD samples = 0;
    const DWORD length = CAacInfo::ParseFrame(p, samples);
    return length != 0 && CAacInfo::ContinuesStream(first, p) ? length : 0;
}

std::size_t ac3FrameAt(const BYTE* p, const BYTE* first)
{
    Ac3Frame frame;
    Ac3Frame head;
    const int length = CAc3Info::ParseFrame(p, frame);
    if (length <= 0 || CAc3Info::ParseFrame(first, head) <= 0 || frame.SampleRate != head.SampleRate) return 0;
    return static_cast<std::size_t>(length);
}

std::size_t dtsFrameAt(const BYTE* p, const BYTE* first)
{
    DtsHeader header;
    DtsHeader head;
    const DWORD length = CDtsInfo::ParseHeader(p, header);
    if (length == 0 || CDtsInfo::ParseHeader(first, head) == 0 || std::memcmp(p, first, 4) != 0) return 0;
    return length;
}

bool startsWith(std::span<const BYTE> sample, const char* magic, std::size_t length)
{
    return sample.size() >= length && std::memcmp(sample.data(), magic, length) == 0;
}

// Up to count bytes at offset, fewer at the end of the file; -1 on an error. The position stays.
std::int64_t readUpTo(platform::File& file, std::int64_t offset, BYTE* into, std::int64_t count)
{
    platform::KeptPosition kept(file);
    if (file.seek(offset) != offset) return -1;
    return file.read(into, count);
}

}  // namespace

std::vector<BYTE> ReadContentSample(platform::File& file)
{
    if (!file.isOpen()) return {};
    std::int64_t start = 0;
    BYTE id3[kId3HeaderBytes];
    if (file.readAt(0, id3, sizeof id3) && std::memcmp(id3, "ID3", 3) == 0 &&
        ((id3[6] | id3[7] | id3[8] | id3[9]) & 0x80) == 0) {
        const std::int64_t size = std::int64_t(id3[6]) << 21 | std::int64_t(id3[7]) << 14 | id3[8] << 7 | id3[9];
        start = static_cast<std::int64_t>(kId3HeaderBytes) + size + ((id3[5] & 0x10) ? 10 : 0);
    }
    std::vector<BYTE> sample(kContentSampleBytes);
    const std::int64_t got = readUpTo(file, start, sample.data(), static_cast<std::int64_t>(sample.size()));
    sample.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return sample;
}

int ScoreMpegAudio(std::span<const BYTE> sample) { return scoreOf(longestRun(sample, 4, mpegFrameAt, 0xFF)); }

int ScoreAdts(std::span<const BYTE> sample)
{
    return scoreOf(longestRun(sample, CAacInfo::kAdtsHeaderSize, adtsFrameAt, 0xFF));
}

int ScoreAc3(std::span<const BYTE> sample)
{
    return scoreOf(longestRun(sample, CAc3Info::FrameHeaderBytes, ac3FrameAt, 0x0B));
}

int ScoreDts(std::span<const BYTE> sample)
{
    // Four sync forms with four first bytes.
    Run best;
    for (const BYTE sync : {BYTE(0x7F), BYTE(0xFE), BYTE(0x1F), BYTE(0xFF)}) {
        const Run run = longestRun(sample, CDtsInfo::HeaderBytes, dtsFrameAt, sync);
        if (run.frames > best.frames) best = run;
    }
    return scoreOf(best);
}

int ScoreOgg(std::span<const BYTE> sample)
{
    return startsWith(sample, "OggS", 4) && sample.size() > 4 && sample[4] == 0 ? kMagicScore : 0;
}

int ScoreAmr(std::span<const BYTE> sample)
{
    return startsWith(sample, "#!AMR\n", 6) || startsWith(sample, "#!AMR-WB\n", 9) ? kMagicScore : 0;
}

int ScoreMusepack(std::span<const BYTE> sample)
{
    if (startsWith(sample, "MPCK", 4)) return kMagicScore;
    if (startsWith(sample, "MP+", 3) && sample.size() > 3 && (sample[3] & 0x0F) == 7) return kMagicScore;
    return 0;
}

}  // namespace orvi::formats
