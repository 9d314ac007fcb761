// The frame index over ffmpeg's ADTS, AC-3, E-AC-3 and DTS streams: the places that seeks give
// are the packets that ffprobe lists, plain, after junk, with a damaged frame and cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/FrameIndex.h"
#include "platform/File.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CFrameIndex;
using orvi::formats::FrameFormat;
using orvi::test::haveTool;
using orvi::test::run;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// One ffmpeg run and how to read its output. samplesPerFrame turns a packet's position in the list
// into its first sample, so it must match what the encoder puts in each frame.
struct Encoding {
    const char* name;
    const char* input;    // lavfi source options
    const char* options;  // ffmpeg output options
    const char* file;
    FrameFormat (*format)();
    ULONGLONG samplesPerFrame;
};

// gtest prints a parameter through this; without it a failing case would be shown as the raw bytes
// of the struct.
void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

const Encoding kEncodings[] = {
    {"Aac44kStereo", "sample_rate=44100", "-ac 2 -c:a aac -b:a 128k", "s.aac", orvi::formats::AdtsFrames, 1024},
    {"Aac48kMono", "sample_rate=48000", "-ac 1 -c:a aac -b:a 64k", "m.aac", orvi::formats::AdtsFrames, 1024},
    {"Ac3At48k", "sample_rate=48000", "-ac 2 -c:a ac3 -b:a 192k", "a.ac3", orvi::formats::Ac3Frames, 1536},
    {"Ac3At44k", "sample_rate=44100", "-ac 2 -c:a ac3 -b:a 192k", "b.ac3", orvi::formats::Ac3Frames, 1536},
    {"Eac3", "sample_rate=48000", "-ac 2 -c:a eac3 -b:a 192k", "c.eac3", orvi::formats::Ac3Frames, 1536},
    {"Dts", "sample_rate=48000", "-ac 2 -c:a dca -strict -2", "d.dts", orvi::formats::DtsFrames, 512},
};

struct Frame {
    ULONGLONG offset, sample;
};

class FrameIndexInterop : public ::testing::TestWithParam<Encoding> {
protected:
    // Each test encodes its own six seconds of sine and takes ffprobe's packet offsets as the
    // expected frames. A skip or a failed assertion here keeps the test body from running.
    void SetUp() override
    {
        if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
        const Encoding& e = GetParam();
        path = dir.file(e.file);
        ASSERT_EQ(run(std::string("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=6:") + e.input + "' " +
                      e.options + " '" + path + "'"),
                  0);
        bytes = orvi::test::readFile(path);
        std::string out;
        ASSERT_EQ(run("ffprobe -v error -show_entries packet=pos -of csv=p=0 '" + path + "'", &out), 0);
        std::istringstream lines(out);
        // Reading stops at the first token that is not a number. The size is taken before the
        // push, so the third AAC packet gets sample 2 * 1024 = 2048.
        for (ULONGLONG pos = 0; lines >> pos;) frames.push_back({pos, frames.size() * e.samplesPerFrame});
        ASSERT_GT(frames.size(), 150u);
    }

    // Seeks of a fresh index and of one kept across the targets equal the frame of the list
    // that holds each target (the last past the end).
    void expectSeeks(const Bytes& stream, const std::vector<Frame>& want)
    {
        const std::string copy = dir.file("copy");
        orvi::test::writeFile(copy, stream);
        orvi::platform::File file;
        ASSERT_TRUE(file.open(copy, orvi::platform::OpenMode::Read));
        const ULONGLONG spf = GetParam().samplesPerFrame;
        const ULONGLONG end = want.back().sample + spf;
        CFrameIndex kept;
        kept.Reset(GetParam().format(), 0, stream.size());
        // The order jumps between end, start and middle, so the kept index must answer targets on
        // both sides of earlier ones. spf * 100 - 1 and spf * 100 straddle a frame boundary: in
        // the plain AAC stream 102399 belongs to frame 99 and 102400 to frame 100.
        for (const ULONGLONG target : {end + 5000, ULONGLONG(0), end / 2 + 11, end - 1, spf * 100, end / 4, spf * 100 - 1, end}) {
            std::size_t i = 0;
            while (i + 1 < want.size() && want[i + 1].sample <= target) ++i;
            // Only a list with a gap in time gets here. With 188 AC-3 frames and frame 94 damaged,
            // end / 2 + 11 is 144395, inside the lost 144384 to 145919, so frame 95 is expected.
            if (i + 1 < want.size() && want[i].sample + spf <= target) ++i;  // the target was in a damaged frame
            CFrameIndex fresh;
            fresh.Reset(GetParam().format(), 0, stream.size());
            for (CFrameIndex* index : {&fresh, &kept}) {
                const CFrameIndex::Place place = index->Seek(file, target);
                EXPECT_EQ(place.Offset, want[i].offset) << "target " << target;
                EXPECT_EQ(place.Sample, want[i].sample) << "target " << target;
            }
        }
    }

    // Asks the parser about the first frame, so the expectation after damage follows the format's
    // own view of the stream.
    bool constantRate() const { return GetParam().format().parse(bytes.data(), bytes.size()).NominalBytes > 0; }

    TempDir dir;
    std::string path;
    Bytes bytes;
    std::vector<Frame> frames;
};

TEST_P(FrameIndexInterop, SeeksGiveTheListedPackets) { expectSeeks(bytes, frames); }

TEST_P(FrameIndexInterop, JunkBeforeTheFirstFrame)
{
    std::mt19937 rng(17);
    Bytes junk(3000);
    for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
    // These 40 bytes carry a real header whose stated size leads nowhere. At 768 bytes a frame,
    // the false one at 3000 would end at 3768, while the second real frame starts at 3808.
    junk.insert(junk.end(), bytes.begin(), bytes.begin() + 40);  // a frame's start, cut
    Bytes stream = junk;
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    std::vector<Frame> moved = frames;
    for (Frame& f : moved) f.offset += junk.size();
    expectSeeks(stream, moved);
}

TEST_P(FrameIndexInterop, ResyncAfterADamagedFrame)
{
    Bytes stream = bytes;
    const std::size_t damaged = frames.size() / 2;
    // Inverting the first byte breaks the sync word, so the walk has to search for the next frame.
    stream[frames[damaged].offset] ^= 0xFF;
    std::vector<Frame> left = frames;
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(damaged));
    // In a constant-rate stream the damaged frame keeps its time; elsewhere only frames found count.
    if (!constantRate())
        for (std::size_t i = damaged; i < left.size(); ++i) left[i].sample -= GetParam().samplesPerFrame;
    expectSeeks(stream, left);
}

TEST_P(FrameIndexInterop, ACutLastFrame)
{
    // Keeps the start of the last frame but drops at least one byte, even if that frame is 20
    // bytes or shorter.
    const ULONGLONG cut = std::min<ULONGLONG>(frames.back().offset + 20, bytes.size() - 1);
    Bytes stream(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<Frame> whole(frames.begin(), frames.end() - 1);
    expectSeeks(stream, whole);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, FrameIndexInterop, ::testing::ValuesIn(kEncodings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
