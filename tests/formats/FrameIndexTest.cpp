// The frame index over streams built here: ADTS of varying frame lengths and block counts,
// AC-3 at 48 and 44.1 kHz, DTS with and without extension substreams; junk before the first
// frame, damaged and cut frames, random and truncated files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "formats/FormatsTesting.h"
#include "formats/FrameIndex.h"
#include "platform/File.h"

namespace {

using orvi::formats::CFrameIndex;
using orvi::formats::FrameFormat;
using Bytes = std::vector<std::uint8_t>;

// Offset is a byte position in the stream. Sample is the number of samples before the frame, and
// samples may be 0 for a frame that carries no time of its own, as the DTS extension substreams
// here.
struct Frame {
    ULONGLONG offset, sample, samples;
};

struct Stream {
    Bytes bytes;
    std::vector<Frame> frames;  // what a walk should find
};

// Packs fields with the highest bit first, as the DTS headers need. put(1, 1) and then put(5, 31)
// give 0xFC: six set bits from the top and two zero bits still to be filled.
class BitWriter {
public:
    void put(unsigned bits, std::uint32_t value)
    {
        for (unsigned i = bits; i-- > 0;) {
            // A zero byte is added when the first bit of it is due, so a header that ends inside a
            // byte is padded with zero bits.
            if (pos_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= std::uint8_t(0x80 >> (pos_ % 8));
            ++pos_;
        }
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    unsigned pos_ = 0;
};

void appendPayload(Bytes& out, std::size_t n, std::mt19937& rng)
{
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
}

// Appends one frame and records where it should be found. size counts the header too and must not
// be smaller than it, since the subtraction for the payload is unsigned.
void addFrame(Stream& s, const Bytes& header, std::size_t size, ULONGLONG samples, std::mt19937& rng)
{
    // The position runs on from the last recorded frame, so a frame with 0 samples shares its
    // position with the one that follows it.
    const ULONGLONG sample = s.frames.empty() ? 0 : s.frames.back().sample + s.frames.back().samples;
    s.frames.push_back({s.bytes.size(), sample, samples});
    s.bytes.insert(s.bytes.end(), header.begin(), header.end());
    appendPayload(s.bytes, size - header.size(), rng);
}

// Length covers these 7 bytes too and is split over three of them as 2, 8 and 3 bits. For 300 the
// parts are 0, 37 and 4, so the last two bytes it touches are 0x25 and 0x9F. Blocks are stored
// less one in the two lowest bits of the last byte, which limits them to 1 to 4.
Bytes adtsHeader(unsigned length, unsigned blocks, unsigned samplingIndex = 4, unsigned channels = 2)
{
    return {0xFF, 0xF1, std::uint8_t(0x40 | samplingIndex << 2 | channels >> 2),
            std::uint8_t((channels & 3) << 6 | (length >> 11 & 3)), std::uint8_t(length >> 3),
            std::uint8_t((length & 7) << 5 | 0x1F), std::uint8_t(0xFC | (blocks - 1))};
}

Stream adtsStream(int frames, std::mt19937& rng)
{
    Stream s;
    for (int i = 0; i < frames; ++i) {
        // Lengths run from 60 to 759 bytes, so an offset can't be worked out from a frame number.
        const unsigned length = 60 + rng() % 700;
        // Frames 3, 10, 17 and so on hold two blocks, 2048 samples, so a sample position divided
        // by 1024 doesn't give the frame number either.
        const unsigned blocks = 1 + (i % 7 == 3);
        addFrame(s, adtsHeader(length, blocks), length, 1024 * blocks, rng);
    }
    return s;
}

// 80 kbit/s stereo AC-3: 160 words at 48 kHz; at 44.1 kHz 174 or 175 words, as the rate asks.
Bytes ac3Header(unsigned fscod, unsigned frmsizecod)
{
    return {0x0B, 0x77, 0, 0, std::uint8_t(fscod << 6 | frmsizecod), 8 << 3, 2 << 5, 0};
}

Stream ac3Stream(int frames, bool at44k, std::mt19937& rng)
{
    Stream s;
    // The exact frame length is about 174.15 words. The fractions add up until a whole word is
    // due: after six frames of 174 words, frame 6 goes from 1044 to 1219 and gets 175.
    const double words = 80000.0 * 1536 / 16 / 44100;
    for (int i = 0; i < frames; ++i) {
        const bool longer = at44k && std::floor((i + 1) * words) - std::floor(i * words) > 174;
        const std::size_t size = at44k ? (longer ? 350 : 348) : 320;
        // Code 10 and code 11 stand for the same bit rate; at 44.1 kHz the odd one marks the frame
        // that is one word longer, so header and size have to change together.
        addFrame(s, ac3Header(at44k ? 1 : 0, at44k ? 10 + longer : 10), size, 1536, rng);
    }
    return s;
}

// Blocks and size are stored less one. A block is 32 samples, so the 16 blocks used here make the
// 512 samples that dtsStream records for a frame.
Bytes dtsHeader(unsigned size, unsigned blocks)
{
    BitWriter w;
    w.put(32, 0x7FFE8001);
    w.put(1, 1);
    w.put(5, 31);
    w.put(1, 0);
    w.put(7, blocks - 1);
    w.put(14, size - 1);
    w.put(6, 2);   // stereo
    w.put(4, 13);  // 48 kHz
    w.put(5, 15);  // 768 kbit/s
    w.put(10, 0);
    w.put(2, 0);
    w.put(8, 0);  // up to 14 bytes
    return w.bytes();
}

// The width flag of 0 selects 8 bits for the header size and 16 bits for the frame size that
// follow. Setting it to 1 without widening both fields would make a reader take the size from the
// wrong bits.
Bytes substreamHeader(unsigned size)
{
    BitWriter w;
    w.put(32, 0x64582025);
    w.put(8, 0);
    w.put(2, 0);
    w.put(1, 0);   // narrow sizes
    w.put(8, 15);  // header size - 1
    w.put(16, size - 1);
    w.put(5, 0);
    return w.bytes();
}

Stream dtsStream(int frames, bool withSubstreams, std::mt19937& rng)
{
    Stream s;
    for (int i = 0; i < frames; ++i) {
        // 1024 bytes for 512 samples at 48 kHz is 8192 bits 93.75 times a second, the 768 kbit/s
        // that the header names.
        addFrame(s, dtsHeader(1024, 16), 1024, 512, rng);
        // The substream is a frame of its own with 0 samples, so core frames lie 1324 bytes apart
        // and still advance by 512 samples.
        if (withSubstreams) addFrame(s, substreamHeader(300), 300, 0, rng);
    }
    return s;
}

// The frame the index should give for target: the first with samples that ends after it, or
// the last with samples.
Frame expectedFrame(const std::vector<Frame>& frames, ULONGLONG target)
{
    const Frame* last = nullptr;
    for (const Frame& f : frames) {
        // Frames without samples are neither an answer nor a fallback, so a target past the end
        // gives the last core frame and not the substream behind it.
        if (f.samples == 0) continue;
        if (target < f.sample + f.samples) return f;
        last = &f;
    }
    return last ? *last : Frame{0, 0, 0};
}

// Moves the offsets but not the sample positions: bytes before the first frame take no time.
void shift(Stream& s, const Bytes& prefix)
{
    s.bytes.insert(s.bytes.begin(), prefix.begin(), prefix.end());
    for (Frame& f : s.frames) f.offset += prefix.size();
}

// Junk with a few sync patterns of every kind, none followed by a frame.
Bytes junk()
{
    Bytes j(700, 0x55);
    // The patterns land at 13, 163, 313 and 463. The ADTS one claims 100 bytes and so points to
    // 113, which is filler; the DTS one claims 1024 and points to 1337, inside the payload of the
    // first real DTS frame. A search that trusts a lone sync pattern would start too early.
    const Bytes patterns[] = {adtsHeader(100, 1), ac3Header(0, 10), dtsHeader(1024, 16), substreamHeader(40)};
    std::size_t at = 13;
    for (const Bytes& p : patterns) {
        std::copy(p.begin(), p.end(), j.begin() + at);
        at += 150;
    }
    return j;
}

struct Case {
    const char* name;
    FrameFormat (*format)();
    Stream (*make)(std::mt19937&);
    bool constantRate;  // frames passed over by a resync still count
};

// GoogleTest finds this overload by the argument's type and prints the name; otherwise it would
// dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Ac3At44k counts as constant although its frames differ by a word, since they keep to a fixed
// average. Adts varies in both length and samples, and DtsHd mixes frames with and without
// samples.
const Case kCases[] = {
    {"Adts", orvi::formats::AdtsFrames, [](std::mt19937& r) { return adtsStream(300, r); }, false},
    {"Ac3At48k", orvi::formats::Ac3Frames, [](std::mt19937& r) { return ac3Stream(300, false, r); }, true},
    {"Ac3At44k", orvi::formats::Ac3Frames, [](std::mt19937& r) { return ac3Stream(300, true, r); }, true},
    {"Dts", orvi::formats::DtsFrames, [](std::mt19937& r) { return dtsStream(300, false, r); }, true},
    {"DtsHd", orvi::formats::DtsFrames, [](std::mt19937& r) { return dtsStream(200, true, r); }, false},
};

class FrameIndexStreams : public ::testing::TestWithParam<Case> {
protected:
    Stream make()
    {
        // The fixed seed makes each call of make() return the same stream for a case, so a failure
        // can be repeated.
        std::mt19937 rng(7);
        Stream s = GetParam().make(rng);
        shift(s, junk());
        return s;
    }

    // Every target checked with an index of its own (arithmetic where the stream allows it)
    // and with one index kept across all of them in a scrambled order (the cached walk).
    void expectSeeks(const Stream& s, ULONGLONG dataEnd = 0)
    {
        orvi::platform::File file = orvi::test::memorySource(s.bytes);
        // 0 stands for the whole source; other values end the data before the bytes do.
        if (dataEnd == 0) dataEnd = s.bytes.size();

        const Frame& last = s.frames.back();
        const ULONGLONG end = last.sample + last.samples;
        // The list starts past the end and then jumps back and forth, so the shared index must
        // answer from what it already holds as well as walk on. Pairs such as 1535 and 1536 lie on
        // either side of a frame border, and 1536 * 150 + 5 falls in the middle frame of the
        // 300-frame AC-3 streams, the one the damage test breaks.
        std::vector<ULONGLONG> targets = {end * 3, 0, end / 2 + 7, 1, end - 1, 1535, 1536, end, end / 3, 1023,
                                          1024, end / 2 - 600, 99999999, 1024 * 150 + 5, 1536 * 150 + 5,
                                          512 * 150 + 5};
        CFrameIndex shared;
        shared.Reset(GetParam().format(), 0, dataEnd);
        for (const ULONGLONG target : targets) {
            const Frame want = expectedFrame(s.frames, target);
            CFrameIndex fresh;
            fresh.Reset(GetParam().format(), 0, dataEnd);
            for (CFrameIndex* index : {&fresh, &shared}) {
                const CFrameIndex::Place place = index->Seek(file, target);
                EXPECT_EQ(place.Offset, want.offset) << "target " << target << (index == &fresh ? " fresh" : " cached");
                EXPECT_EQ(place.Sample, want.sample) << "target " << target << (index == &fresh ? " fresh" : " cached");
            }
        }
        // Checked after all the seeks, so the index has to put back the position it found.
        EXPECT_EQ(file.tell(), 0) << "the file pointer belongs to the raw reader";
    }
};

TEST_P(FrameIndexStreams, SeeksLandOnTheFrameHoldingTheTarget) { expectSeeks(make()); }

TEST_P(FrameIndexStreams, ResyncPassesOverADamagedFrame)
{
    Stream s = make();
    const std::size_t damaged = s.frames.size() / 2;
    s.bytes[s.frames[damaged].offset] ^= 0xFF;  // no sync word there
    const ULONGLONG lost = s.frames[damaged].samples;
    // The damaged frame is no longer expected. With a constant rate the frames after it keep their
    // positions: in AC-3, sample 230405 lay in the lost frame 150 and should now give frame 151 at
    // 231936. Otherwise a walk can't know what was lost, and the later frames move down by its
    // samples, 2048 for the ADTS frame 150.
    s.frames.erase(s.frames.begin() + static_cast<std::ptrdiff_t>(damaged));
    if (!GetParam().constantRate)
        for (std::size_t i = damaged; i < s.frames.size(); ++i) s.frames[i].sample -= lost;
    expectSeeks(s);
}

TEST_P(FrameIndexStreams, ACutLastFrameIsNoFrame)
{
    Stream s = make();
    // 20 bytes keep the header readable but not the length it claims, as the shortest frame made
    // here has 60. The index must check that a frame fits before it counts it.
    s.bytes.resize(s.frames.back().offset + 20);
    s.frames.pop_back();
    while (s.frames.back().samples == 0) s.frames.pop_back();  // a DTS-HD core frame cut from its substream is still one
    expectSeeks(s);
}

TEST_P(FrameIndexStreams, FramesAfterTheDataEndDoNotCount)
{
    Stream s = make();
    const std::size_t kept = s.frames.size() - 10;
    // The ten frames from here on are intact and still in the source, so just the end given to
    // Reset keeps them out.
    const ULONGLONG dataEnd = s.frames[kept].offset;
    Stream counted = s;
    counted.frames.resize(kept);
    expectSeeks(counted, dataEnd);
}

TEST_P(FrameIndexStreams, FramesBeforeTheTarget)
{
    const Stream s = make();
    orvi::platform::File file = orvi::test::memorySource(s.bytes);
    std::vector<Frame> audio;
    std::copy_if(s.frames.begin(), s.frames.end(), std::back_inserter(audio), [](const Frame& f) { return f.samples > 0; });
    // The third argument of Seek asks for a place that many frames earlier, counting those with
    // samples. For frame 130 of AC-3 the target is 199683 and the answer is frame 128 at sample
    // 196608; frames 0, 1 and 2 all give frame 0.
    for (const std::size_t frame : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(130), audio.size() - 1}) {
        CFrameIndex index;
        index.Reset(GetParam().format(), 0, s.bytes.size());
        const Frame want = audio[frame > 2 ? frame - 2 : 0];
        const CFrameIndex::Place place = index.Seek(file, audio[frame].sample + 3, 2);
        EXPECT_EQ(place.Offset, want.offset) << "frame " << frame;
        EXPECT_EQ(place.Sample, want.sample) << "frame " << frame;
    }
}

TEST_P(FrameIndexStreams, TruncatedAndRandomFilesGiveAPlaceInside)
{
    const Stream whole = make();
    std::mt19937 rng(11);
    std::vector<Bytes> files;
    // Covers each length from 0 to 400 and then steps of 37. The junk takes 700 bytes, so the
    // shorter cuts hold no real frame and the longer ones hold a few.
    for (std::size_t n = 0; n <= 1500; n += (n < 400 ? 1 : 37)) files.emplace_back(whole.bytes.begin(), whole.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    for (int i = 0; i < 8; ++i) {
        Bytes random(1 + rng() % 40000);
        for (auto& b : random) b = static_cast<std::uint8_t>(rng());
        files.push_back(random);
    }
    for (const Bytes& bytes : files) {
        orvi::platform::File file = orvi::test::memorySource(bytes);
        CFrameIndex index;
        // The data starts at 3, which lies past the end of the files of 0 to 2 bytes; the upper
        // bound below allows 3 for them.
        index.Reset(GetParam().format(), 3, bytes.size() + 100);  // an end past the file is kept to it
        // The huge target would expose an overflow where an offset is computed from a sample
        // position.
        for (const ULONGLONG target : {ULONGLONG(5000), ULONGLONG(0), ULONGLONG(1) << 62}) {
            const CFrameIndex::Place place = index.Seek(file, target);
            EXPECT_GE(place.Offset, 3u);
            EXPECT_LE(place.Offset, std::max<ULONGLONG>(bytes.size(), 3));
            EXPECT_LE(place.Sample, target);
        }
    }
}

// The suffix becomes part of the test name, where GoogleTest takes letters, digits and
// underscores, so the names in kCases must keep to these and be unique.
INSTANTIATE_TEST_SUITE_P(Streams, FrameIndexStreams, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameIndex, AdtsFramesOfAnotherLayoutAreNotTheStream)
{
    std::mt19937 rng(3);
    Stream s;
    addFrame(s, adtsHeader(300, 1), 300, 1024, rng);
    addFrame(s, adtsHeader(300, 1), 300, 1024, rng);
    const std::size_t mono = s.bytes.size();
    const Bytes other = adtsHeader(200, 1, 4, 1);
    // Inserted by hand and not with addFrame, because s.frames holds just the frames that belong
    // to the stream. The 7 header bytes and 193 of payload make up the 200 that the header claims.
    s.bytes.insert(s.bytes.end(), other.begin(), other.end());
    appendPayload(s.bytes, 193, rng);
    const std::size_t rate = s.bytes.size();
    const Bytes otherRate = adtsHeader(200, 1, 3, 2);
    s.bytes.insert(s.bytes.end(), otherRate.begin(), otherRate.end());
    appendPayload(s.bytes, 193, rng);
    Stream rest;
    addFrame(rest, adtsHeader(250, 1), 250, 1024, rng);
    addFrame(rest, adtsHeader(250, 1), 250, 1024, rng);
    const ULONGLONG restStart = s.bytes.size();
    s.bytes.insert(s.bytes.end(), rest.bytes.begin(), rest.bytes.end());
    ASSERT_GT(rate, mono);

    orvi::platform::File file = orvi::test::memorySource(s.bytes);
    CFrameIndex index;
    index.Reset(orvi::formats::AdtsFrames(), 0, s.bytes.size());
    // Two frames of 300 and two foreign ones of 200 put the next stereo frame at 1000. It must
    // start at sample 2048, so the foreign frames add no time.
    const CFrameIndex::Place third = index.Seek(file, 2048);
    EXPECT_EQ(third.Offset, restStart);
    EXPECT_EQ(third.Sample, 2048u);
    EXPECT_EQ(index.Seek(file, 1u << 30).Offset, restStart + 250);
    // The seek far past the end made the index walk all the data, so its total is known: four
    // frames of 1024 samples.
    EXPECT_TRUE(index.Complete());
    EXPECT_EQ(index.WalkedSamples(), 4096u);
}

TEST(FrameIndex, AStreamOfOneFrame)
{
    std::mt19937 rng(9);
    const Bytes frames[] = {adtsStream(1, rng).bytes, ac3Stream(1, true, rng).bytes, dtsStream(1, false, rng).bytes};
    const FrameFormat formats[] = {orvi::formats::AdtsFrames(), orvi::formats::Ac3Frames(), orvi::formats::DtsFrames()};
    for (std::size_t i = 0; i < 3; ++i) {
        // With one frame there is no second header to confirm the first, and the end of the data
        // has to do instead. The five zero bytes show that the frame was found and not just
        // assumed at the start.
        Bytes bytes(5, 0);
        bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
        orvi::platform::File file = orvi::test::memorySource(bytes);
        CFrameIndex index;
        index.Reset(formats[i], 0, bytes.size());
        for (const ULONGLONG target : {ULONGLONG(0), ULONGLONG(1) << 40}) {
            EXPECT_EQ(index.Seek(file, target).Offset, 5u) << i;
            EXPECT_EQ(index.Seek(file, target).Sample, 0u) << i;
        }
    }
}

TEST(FrameIndex, TheFirstFrameHasSamples)
{
    std::mt19937 rng(13);
    Stream s;
    addFrame(s, substreamHeader(300), 300, 0, rng);  // a DTS-HD stream cut after its core frame
    const Stream rest = dtsStream(10, true, rng);
    s.bytes.insert(s.bytes.end(), rest.bytes.begin(), rest.bytes.end());
    orvi::platform::File file = orvi::test::memorySource(s.bytes);
    CFrameIndex index;
    index.Reset(orvi::formats::DtsFrames(), 0, s.bytes.size());
    EXPECT_EQ(index.Seek(file, 0).Offset, 300u);
    // Sample 1536 opens the fourth core frame: 300 bytes of leading substream and three pairs of
    // 1024 + 300.
    EXPECT_EQ(index.Seek(file, 512 * 3).Offset, 300u + 3 * 1324);
}

TEST(FrameIndex, NoFrameOrNoFileGivesTheDataStart)
{
    orvi::platform::File file;
    CFrameIndex index;
    index.Reset(orvi::formats::Ac3Frames(), 12, 5000);
    EXPECT_EQ(index.Seek(file, 100).Offset, 12u);  // not open
    // Each position looks like an ADTS sync word, twelve set bits, but the layer bits after it are
    // set too, which a valid header doesn't have.
    file = orvi::test::memorySource(Bytes(5000, 0xFF));
    for (const FrameFormat format : {orvi::formats::AdtsFrames(), orvi::formats::Ac3Frames(), orvi::formats::DtsFrames()}) {
        index.Reset(format, 12, 5000);
        const CFrameIndex::Place place = index.Seek(file, 100);
        EXPECT_EQ(place.Offset, 12u);
        EXPECT_EQ(place.Sample, 0u);
    }
}

TEST(FrameIndex, ResetForgetsTheFormerStream)
{
    std::mt19937 rng(5);
    const Stream ac3 = ac3Stream(100, false, rng);
    Stream dts = dtsStream(100, false, rng);
    shift(dts, Bytes(33, 0));
    orvi::platform::File a = orvi::test::memorySource(ac3.bytes);
    orvi::platform::File d = orvi::test::memorySource(dts.bytes);
    CFrameIndex index;
    index.Reset(orvi::formats::Ac3Frames(), 0, ac3.bytes.size());
    EXPECT_EQ(index.Seek(a, 1536 * 99 + 1).Offset, ac3.frames[99].offset);
    index.Reset(orvi::formats::DtsFrames(), 0, dts.bytes.size());
    // Frame 40 lies at 33 + 40 * 1024 = 40993. Frames, start or frame size kept from the AC-3
    // stream would lead elsewhere.
    EXPECT_EQ(index.Seek(d, 512 * 40).Offset, dts.frames[40].offset);
}

}  // namespace
