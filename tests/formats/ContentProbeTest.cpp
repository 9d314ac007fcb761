// Content scores: runs of frames and magics are found where the extension says nothing, and
// random bytes, or a sync word or two inside them, are not taken for a stream.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formats/ContentProbe.h"
#include "formats/FormatTable.h"
#include "formats/FormatsTesting.h"

namespace {

using namespace orvi::formats;
using Bytes = std::vector<BYTE>;

// MPEG-1 layer III, 128 kbit/s, 44100 Hz, no padding: 417 bytes a frame.
constexpr std::size_t kMpegFrame = 417;

// Each frame is the same four-byte header and 413 filler bytes, so the next header lies where this
// one's bitrate and rate put it. The filler changes with the frame: 1, 38, 75 and so on. It would
// first be 0xFF at frame 166, so in the runs used here, 20 frames at most, no filler byte looks
// like the start of a sync word.
Bytes mpegFrames(std::size_t count)
{
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes frame = {0xFF, 0xFB, 0x90, 0x64};
        out.insert(out.end(), frame.begin(), frame.end());
        out.resize(out.size() + kMpegFrame - frame.size(), static_cast<BYTE>(i * 37 + 1));
    }
    return out;
}

Bytes randomBytes(std::mt19937& random, std::size_t size)
{
    Bytes out(size);
    for (auto& b : out) b = static_cast<BYTE>(random());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

using Score = int (*)(std::span<const BYTE>);
const std::pair<const char*, Score> kScores[] = {
    {"mpeg", ScoreMpegAudio}, {"adts", ScoreAdts}, {"ac3", ScoreAc3},           {"dts", ScoreDts},
    {"ogg", ScoreOgg},        {"amr", ScoreAmr},   {"musepack", ScoreMusepack},
};

TEST(ContentProbe, RandomBytesAreNoStream)
{
    std::mt19937 random(16);
    for (int round = 0; round < 60; ++round) {
        // Sizes run from 1 to kContentSampleBytes. The fixed seed gives the same samples again, so
        // a failing round can be repeated.
        const Bytes sample = randomBytes(random, 1 + random() % kContentSampleBytes);
        for (const auto& [name, score] : kScores) EXPECT_LT(score(sample), kContentScoreAccepted) << name << " " << round;
    }
}

TEST(ContentProbe, MpegFramesScoreByTheirRun)
{
    std::mt19937 random(3);
    // A run counts for more when it starts at the first byte: three frames are enough there, but
    // not behind 999 other bytes, where five are. Two are too few even at the start.
    const struct {
        const char* what;
        Bytes sample;
        bool accepted;
    } cases[] = {
        {"ten frames", mpegFrames(10), true},
        {"three frames from the first byte", mpegFrames(3), true},
        {"five frames after other bytes", concat({randomBytes(random, 999), mpegFrames(5)}), true},
        {"three frames after other bytes", concat({randomBytes(random, 999), mpegFrames(3)}), false},
        {"two frames from the first byte", concat({mpegFrames(2), randomBytes(random, 5000)}), false},
        {"one frame", concat({mpegFrames(1), randomBytes(random, 5000)}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ScoreMpegAudio(c.sample) >= kContentScoreAccepted, c.accepted) << ScoreMpegAudio(c.sample);
        // MPEG audio can pass for ADTS by its sync bits; the layer bits tell them apart, 01 in
        // 0xFB but 00 in ADTS.
        EXPECT_LT(ScoreAdts(c.sample), kContentScoreAccepted);
    }
    // Frames whose layout changes from one to the next are no run.
    Bytes mixed = mpegFrames(6);
    // Only the rate bits change, in frames 1, 3 and 5. The headers stay 417 bytes apart, although
    // a 48000 Hz frame of this bitrate takes 384.
    for (std::size_t i = 1; i < 6; i += 2) mixed[i * kMpegFrame + 2] = 0x94;  // 48000 Hz
    EXPECT_LT(ScoreMpegAudio(mixed), kContentScoreAccepted);
}

TEST(ContentProbe, MagicsAtTheStart)
{
    // The size is passed because some of the texts hold a zero byte, which would end a plain C
    // string.
    const auto bytes = [](const char* text, std::size_t size) { return Bytes(text, text + size); };
    EXPECT_EQ(ScoreOgg(concat({bytes("OggS\0", 5), Bytes(100, 1)})), 100);
    EXPECT_EQ(ScoreOgg(concat({bytes("OggS\1", 5), Bytes(100, 1)})), 0) << "an unknown page version";
    EXPECT_EQ(ScoreOgg(concat({Bytes(1, 0), bytes("OggS\0", 5)})), 0);
    EXPECT_EQ(ScoreAmr(bytes("#!AMR\n<", 7)), 100);
    EXPECT_EQ(ScoreAmr(bytes("#!AMR-WB\n", 9)), 100);
    EXPECT_EQ(ScoreAmr(bytes("#!AMR_MC1.0\n", 12)), 0);
    EXPECT_EQ(ScoreMusepack(bytes("MPCKSH", 6)), 100);
    EXPECT_EQ(ScoreMusepack(bytes("MP+\x17....", 8)), 100);
    EXPECT_EQ(ScoreMusepack(bytes("MP+\x16....", 8)), 0);
}

using orvi::test::detectInMemory;

TEST(ContentDetection, OnlyWhereNoRowHasTheExtension)
{
    const Bytes ogg = concat({Bytes{'O', 'g', 'g', 'S', 0}, Bytes(200, 1)});
    EXPECT_EQ(detectInMemory("a.ogg", ogg).Code, kDetectOgg);
    EXPECT_EQ(detectInMemory("noextension", ogg).Code, kDetectOgg);
    EXPECT_EQ(detectInMemory("a.mp3", ogg).Code, kDetectMp3) << "a known extension decides";
    EXPECT_EQ(detectInMemory("a.wav", mpegFrames(20)).Code, kDetectMp3);
    EXPECT_EQ(detectInMemory("a.xyz", mpegFrames(20)).Code, kDetectMp3);
    std::mt19937 random(4);
    EXPECT_EQ(detectInMemory("a.wav", randomBytes(random, 100000)).Row, nullptr);
    EXPECT_EQ(detectInMemory("empty", {}).Row, nullptr);
}

TEST(ContentDetection, AnId3TagInFrontIsSkippedWhateverItsSize)
{
    // Longer than the sample, so a probe that reads one sample from the start of the file sees
    // nothing but the tag.
    const std::size_t body = kContentSampleBytes + 5000;
    // An ID3 size carries seven bits a byte, top bit clear, and leaves out the ten header bytes:
    // 1000 would be stored as 0, 0, 7, 104.
    Bytes tag = {'I', 'D', '3', 4, 0, 0, static_cast<BYTE>(body >> 21 & 0x7F), static_cast<BYTE>(body >> 14 & 0x7F),
                 static_cast<BYTE>(body >> 7 & 0x7F), static_cast<BYTE>(body & 0x7F)};
    // Two 0xFF bytes look like a sync, but the bitrate bits 1111 after them are not allowed in a
    // frame header.
    tag.resize(10 + body, 0xFF);
    const Detected found = detectInMemory("tagged", concat({tag, mpegFrames(4)}));
    EXPECT_EQ(found.Code, kDetectMp3);
    ASSERT_NE(found.Row, nullptr);
    EXPECT_EQ(found.Row->FileType, FILETYPE_MPEG);
}

}  // namespace
