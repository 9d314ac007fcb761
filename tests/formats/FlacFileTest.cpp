// CFlacFile on streams made here with the FLAC library's encoder, so the expected PCM is known
// sample by sample.
#include <gtest/gtest.h>

#include <FLAC++/encoder.h>
#include <sys/stat.h>
#include <FLAC++/metadata.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "com/Text.h"
#include "formats/FlacFile.h"
#include "formats/FormatsTesting.h"
#include "platform/File.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CFlacFile;
using orvi::test::readAll;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

bool probeFlac(const Bytes& bytes)
{
    orvi::platform::File file = orvi::test::memorySource(bytes);
    return orvi::formats::ProbeFlac(file);
}

// frames counts samples per channel, not FLAC frames, so samples holds frames * channels values:
// 40000 for 20000 stereo frames. A FLAC frame carries blockSize of them, and the last one what is
// left.
struct Stream {
    unsigned channels = 2;
    unsigned bits = 16;
    unsigned rate = 44100;
    unsigned frames = 20000;
    unsigned blockSize = 4096;
    std::vector<FLAC__int32> samples;  // interleaved
};

// Full-scale extremes first, then a repeatable noise-like signal.
Stream makeStream(unsigned channels, unsigned bits, unsigned frames = 20000,
                  unsigned blockSize = 4096, unsigned rate = 44100)
{
    Stream s{channels, bits, rate, frames, blockSize, {}};
    // For 16 bits these are 32767 and -32768. The 64-bit type is needed for 32-bit streams, where
    // the 1 is shifted by 31.
    const std::int64_t high = (std::int64_t{1} << (bits - 1)) - 1;
    const std::int64_t low = -high - 1;
    // The seed depends on depth and channels alone, so equal arguments give equal samples. The
    // tests compare with the samples kept in Stream, not with fixed numbers, so it doesn't matter
    // that the distribution may differ between standard libraries.
    std::mt19937 rng(bits * 31 + channels);
    std::uniform_int_distribution<std::int64_t> noise(low, high);
    s.samples.resize(std::size_t{frames} * channels);
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        // In stereo, values 0 and 1 are the highest, 2 and 3 the lowest; from there on the noise
        // stays within a quarter of the range.
        std::int64_t v = i < channels ? high : i < 2 * channels ? low : noise(rng) / 4;
        s.samples[i] = static_cast<FLAC__int32>(v);
    }
    return s;
}

unsigned containerBytes(unsigned bits) { return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : 4; }

// The PCM the handler must give: samples at the top of 8/16/24/32-bit containers, 8-bit
// unsigned, little-endian.
Bytes expectedPcm(const Stream& s)
{
    const unsigned bytes = containerBytes(s.bits);
    // The unused low bits of the container: 12 bits in two bytes are moved up by 4, so a sample of
    // 1 becomes 0x0010.
    const unsigned shift = bytes * 8 - s.bits;
    Bytes out;
    out.reserve(s.samples.size() * bytes);
    for (FLAC__int32 sample : s.samples) {
        // The cast comes before the shift so that negative samples are moved as plain bits.
        std::uint32_t v = static_cast<std::uint32_t>(sample) << shift;
        // The offset goes on after the shift. A 4-bit sample of -8 becomes -128 and then 0; the
        // highest, 7, becomes 112 and then 240.
        if (bytes == 1) v += 128;
        for (unsigned b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    return out;
}

// The blocks handed to the encoder, in file order behind STREAMINFO. Where the padding stands, or
// whether there is any, decides if new comments can be written in place.
enum class Layout { CommentThenPadding, PaddingThenComment, NoComment, CommentNoPadding, None };

struct Comments {
    std::vector<std::pair<std::string, std::string>> entries;
};

// The library's encoder writing into memory; it seeks back at the end to complete STREAMINFO,
// as its file form does.
class MemoryEncoder : public FLAC::Encoder::Stream {
public:
    Bytes bytes;

protected:
    ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t count, uint32_t, uint32_t) override
    {
        // The buffer grows only when a write passes its end. After a seek back the bytes already
        // there are overwritten, which is how the completed STREAMINFO lands at the front without
        // cutting off the audio.
        if (position_ + count > bytes.size()) bytes.resize(position_ + count);
        std::copy(buffer, buffer + count, bytes.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ += count;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    ::FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 offset) override
    {
        position_ = static_cast<std::size_t>(offset);
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    ::FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* offset) override
    {
        *offset = position_;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

private:
    // Where the next write goes. It equals bytes.size() until the encoder seeks back, so the size
    // can't take its place.
    std::size_t position_ = 0;
};

void encodeInto(Bytes& out, const Stream& s, Layout layout, const Comments& comments)
{
    // The function returns void because the ASSERT macros need that, and gives its result through
    // out, which stays untouched when a step fails.
    MemoryEncoder encoder;
    ASSERT_TRUE(encoder.set_channels(s.channels));
    ASSERT_TRUE(encoder.set_bits_per_sample(s.bits));
    ASSERT_TRUE(encoder.set_sample_rate(s.rate));
    ASSERT_TRUE(encoder.set_compression_level(5));
    ASSERT_TRUE(encoder.set_streamable_subset(false));  // 4-bit and 32-bit streams
    ASSERT_TRUE(encoder.set_blocksize(s.blockSize));

    // The encoder keeps pointers to these blocks, not copies, so they have to live until finish.
    FLAC::Metadata::VorbisComment vorbis;
    for (const auto& [name, value] : comments.entries)
        ASSERT_TRUE(vorbis.append_comment(FLAC::Metadata::VorbisComment::Entry(
            name.c_str(), value.c_str(), static_cast<unsigned>(value.size()))));
    FLAC::Metadata::Padding padding(8192);
    std::vector<FLAC::Metadata::Prototype*> blocks;
    switch (layout) {
    case Layout::CommentThenPadding: blocks = {&vorbis, &padding}; break;
    case Layout::PaddingThenComment: blocks = {&padding, &vorbis}; break;
    case Layout::NoComment: blocks = {&padding}; break;
    case Layout::CommentNoPadding: blocks = {&vorbis}; break;
    // Given no comment block, here and for NoComment, the library writes one of its own with
    // nothing but its vendor string. Such files therefore hold a comment block without entries.
    case Layout::None: break;
    }
    if (!blocks.empty()) {
        ASSERT_TRUE(encoder.set_metadata(blocks.data(), static_cast<unsigned>(blocks.size())));
    }
    ASSERT_EQ(encoder.init(), FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    // The count is in samples per channel, not in values of the interleaved array.
    ASSERT_TRUE(encoder.process_interleaved(s.samples.data(), s.frames));
    // finish writes the last, short block and goes back to fill in STREAMINFO, so the bytes may be
    // moved out only after it.
    ASSERT_TRUE(encoder.finish());
    out = std::move(encoder.bytes);
}

Bytes encoded(const Stream& s, Layout layout = Layout::CommentThenPadding, const Comments& comments = {})
{
    Bytes out;
    encodeInto(out, s, layout, comments);
    return out;
}

void encode(const std::string& path, const Stream& s, Layout layout = Layout::CommentThenPadding,
            const Comments& comments = {})
{
    orvi::test::writeFile(path, encoded(s, layout, comments));
}

int openInMemory(CFlacFile& f, const Bytes& bytes, orvi::tags::TagSet* tags = nullptr, bool compressed = false)
{
    // Open returns 0 for a stream it can read and 4 for one it refuses.
    return f.Open(orvi::test::memorySource(bytes), tags, compressed);
}

WORD le16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
DWORD le32(const BYTE* p) { return le16(p) | static_cast<DWORD>(le16(p + 2)) << 16; }

// STREAMINFO starts at byte 8 of a file without an ID3 tag in front.
void patchStreamInfo(Bytes& file, unsigned blockSize, unsigned minFrame, unsigned maxFrame,
                     std::uint64_t total)
{
    BYTE* info = file.data() + 8;
    // The smallest and the largest block size get the same value, as in a stream of fixed block
    // size.
    info[0] = info[2] = static_cast<BYTE>(blockSize >> 8);
    info[1] = info[3] = static_cast<BYTE>(blockSize);
    for (int i = 0; i < 3; ++i) {
        // Frame sizes are 24-bit big-endian numbers; 8000 is stored as 00 1F 40, and 0 means
        // unknown.
        info[4 + i] = static_cast<BYTE>(minFrame >> (16 - 8 * i));
        info[7 + i] = static_cast<BYTE>(maxFrame >> (16 - 8 * i));
    }
    // The total has 36 bits. Its top four share this byte with the end of the sample depth, which
    // the mask 0xF0 keeps; the other 32 fill the next four bytes.
    info[13] = static_cast<BYTE>((info[13] & 0xF0) | ((total >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) info[14 + i] = static_cast<BYTE>(total >> (24 - 8 * i));
}

std::string u8(BSTR text) { return orvi::com::toUtf8(orvi::tags::TagSet::text(text)); }

struct DepthCase {
    unsigned channels;
    unsigned bits;
    unsigned containerBits;
    DWORD mask;
};

TEST(FlacFile, DecodesEveryDepthAndLayoutToPcm)
{
    // Depths that fill no whole byte are given out in the next larger container: 12 bits in 16, 20
    // in 24, 4 in 8. Mono is expected with mask 0x3, like stereo.
    const DepthCase cases[] = {
        {2, 16, 16, 0x3}, {2, 24, 24, 0x3},  {1, 8, 8, 0x3},   {6, 16, 16, 0x3F},
        {1, 12, 16, 0x3}, {2, 20, 24, 0x3},  {2, 32, 32, 0x3}, {3, 4, 8, 0x7},
        {8, 16, 16, 0x63F},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits");
        // 9000 samples make two full blocks of 4096 and a short one of 808, so the end of the
        // stream doesn't fall on a full block.
        const Stream s = makeStream(c.channels, c.bits, 9000, 4096, 48000);
        const Bytes file = encoded(s);
        const Bytes expected = expectedPcm(s);

        CFlacFile f;
        ASSERT_EQ(openInMemory(f, file), 0);
        EXPECT_TRUE(f.IsOpen());
        EXPECT_EQ(f.TotalSamples, 9000u);
        const BYTE* wf = f.Format.data();
        // Sizes follow the container, not the depth: 12-bit mono has an align of 2 and 96000 bytes
        // a second.
        const unsigned align = c.containerBits / 8 * c.channels;
        EXPECT_EQ(le16(wf), 0x5555);
        EXPECT_EQ(le16(wf + 2), c.channels);
        EXPECT_EQ(le32(wf + 4), 48000u);
        EXPECT_EQ(le32(wf + 8), 48000u * align);
        EXPECT_EQ(le16(wf + 12), align);
        EXPECT_EQ(le16(wf + 14), c.containerBits);
        EXPECT_EQ(le16(wf + 16), 4);
        EXPECT_EQ(le32(wf + 18), c.mask);

        EXPECT_TRUE(readAll(f) == expected);
        BYTE b[64];
        EXPECT_EQ(f.Read(b, sizeof b), 0);

        // Reads far smaller than a frame, and of sizes that split sample frames.
        for (LONG chunk : {4096, 1001, 7}) {
            SCOPED_TRACE(chunk);
            // The same object is opened again without a Close in between, so each round also shows
            // that Open starts over from the first sample.
            ASSERT_EQ(openInMemory(f, file), 0);
            EXPECT_TRUE(readAll(f, chunk) == expected);
        }
    }
}

TEST(FlacFile, ReadsHandOutWholeSampleFrames)
{
    const Stream s = makeStream(6, 24, 5000);
    CFlacFile f;
    ASSERT_EQ(openInMemory(f, encoded(s)), 0);
    std::vector<BYTE> buffer(4096);
    // One sample for six channels takes 18 bytes. 4096 leaves a rest of 10, so 4086 bytes are
    // handed out and the remainder waits for the next call.
    EXPECT_EQ(f.Read(buffer.data(), 4096), 4096 - 4096 % 18);
    EXPECT_EQ(f.Read(buffer.data(), 5), 5);  // less than a sample frame: what was asked
}

TEST(FlacFile, SeekLandsOnTheTargetSample)
{
    for (unsigned bits : {16u, 8u}) {
        SCOPED_TRACE(bits);
        const Stream s = makeStream(bits == 8 ? 1 : 2, bits, 20000, 4096);
        const Bytes pcm = expectedPcm(s);
        const std::size_t align = pcm.size() / s.frames;

        CFlacFile f;
        ASSERT_EQ(openInMemory(f, encoded(s)), 0);
        // The targets lie on both sides of the block boundary at 4096, inside a block and on the
        // last sample. The last two go backwards.
        for (ULONGLONG target : {0ull, 1ull, 4095ull, 4096ull, 4097ull, 12345ull, 19999ull, 100ull, 0ull}) {
            SCOPED_TRACE(target);
            ASSERT_EQ(f.Seek(target), target);
            std::vector<BYTE> got(3000);
            const LONG n = f.Read(got.data(), static_cast<LONG>(got.size()));
            // What one Read may give: whole samples that fit the buffer, or the rest of the stream
            // if that is less. At 19999 in stereo only 80000 - 79996 = 4 bytes are left.
            const std::size_t want = std::min(got.size() - got.size() % align, static_cast<std::size_t>(pcm.size() - target * align));
            ASSERT_EQ(static_cast<std::size_t>(n), want);
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, pcm.begin() + target * align));
        }
        ASSERT_EQ(f.Seek(7000), 7000u);
        EXPECT_TRUE(readAll(f, 4096) == Bytes(pcm.begin() + 7000 * align, pcm.end()));

        // The end and beyond: nothing to read, and seeking back still works.
        BYTE b[16];
        EXPECT_EQ(f.Seek(20000), 20000u);
        EXPECT_EQ(f.Read(b, sizeof b), 0);
        EXPECT_EQ(f.Seek(1u << 30), 20000u);
        EXPECT_EQ(f.Read(b, sizeof b), 0);
        EXPECT_EQ(f.Seek(3), 3u);
        ASSERT_EQ(f.Read(b, static_cast<LONG>(2 * align)), static_cast<LONG>(2 * align));
        EXPECT_TRUE(std::equal(b, b + 2 * align, pcm.begin() + 3 * align));
    }
}

// A stream written to a pipe leaves the total out of STREAMINFO: the last frame's header gives
// it. A stream cut inside its last frame has no frame that ends it: the total is estimated.
TEST(FlacFile, UnknownTotalIsTakenFromTheLastFrame)
{
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "whole");
        const Stream s = makeStream(2, 16, 20000, 4096);
        Bytes file = encoded(s, Layout::None);
        // A total of 0 means unknown in STREAMINFO. The largest frame size, 8000, is set so that
        // the estimate for the cut stream can be foretold.
        patchStreamInfo(file, 4096, 0, 8000, 0);
        if (cut) file.resize(file.size() - 10);
        CFlacFile f;
        ASSERT_EQ(openInMemory(f, file), 0);
        // The estimate takes the file as frames of 8000 bytes with 4096 samples each. It counts
        // all bytes of the file, metadata included.
        EXPECT_EQ(f.TotalSamples, cut ? 4096 * file.size() / 8000 : 20000u);
    }
}

// STREAMINFO without a single frame after it (a stream that was never written) is no audio.
TEST(FlacFile, StreamInfoWithoutFramesIsRefused)
{
    const Bytes file = encoded(makeStream(2, 16, 5000), Layout::CommentThenPadding, {{{"TITLE", "t"}}});
    // Keep the metadata blocks: the last one's header has bit 7 set.
    std::size_t at = 4;
    for (bool last = false; !last;) {
        last = file[at] & 0x80;
        // A block is a four-byte header, whose last three bytes give the length, and its content.
        // STREAMINFO at 4 has 34 bytes, so the next block starts at 42. After the last one, at is
        // where the first frame would begin.
        at += 4 + (std::size_t(file[at + 1]) << 16 | std::size_t(file[at + 2]) << 8 | file[at + 3]);
    }
    for (const std::size_t junk : {std::size_t{0}, std::size_t{3000}}) {
        SCOPED_TRACE(junk);
        Bytes empty(file.begin(), file.begin() + static_cast<long>(at));
        // The junk shows that bytes after the metadata are not enough; without a frame among them
        // the stream is refused just as with nothing there.
        empty.resize(empty.size() + junk, 0x5A);
        CFlacFile f;
        EXPECT_EQ(openInMemory(f, empty), 4);
    }
}

TEST(FlacFile, UnknownTotalIsEstimatedAndTheStreamStillReadsAndSeeks)
{
    const Stream s = makeStream(2, 16, 20000, 4096);
    const Bytes pcm = expectedPcm(s);
    Bytes file = encoded(s, Layout::None);

    struct Case {
        unsigned minFrame, maxFrame;
        ULONGLONG total;
    };
    file.insert(file.end(), {0x5A, 0x5A, 0x5A});  // bytes after the last frame: no frame ends the file
    const ULONGLONG size = file.size();
    // Three ways to estimate. With only the largest frame size known, that is the divisor; with
    // both, it is their mean, 7000 for 6000 and 8000; with neither, the total is a third of the
    // file size.
    for (const Case& c : {Case{0, 8000, 4096 * size / 8000}, Case{0, 0, size / 3},
                          Case{6000, 8000, 4096 * size / 7000}}) {
        SCOPED_TRACE(c.maxFrame);
        patchStreamInfo(file, 4096, c.minFrame, c.maxFrame, 0);
        CFlacFile f;
        ASSERT_EQ(openInMemory(f, file), 0);
        EXPECT_EQ(f.TotalSamples, c.total);
        // The estimate doesn't limit reading: whatever total it gave, the stream is read to its
        // real end.
        EXPECT_TRUE(readAll(f, 4096) == pcm);

        ASSERT_EQ(f.Seek(15000), 15000u);
        BYTE b[40];
        ASSERT_EQ(f.Read(b, sizeof b), 40);
        EXPECT_TRUE(std::equal(b, b + 40, pcm.begin() + 15000 * 4));
        // Past the real end: the position is where the stream really ends.
        EXPECT_EQ(f.Seek(25000), 20000u);
        EXPECT_EQ(f.Read(b, sizeof b), 0);
        ASSERT_EQ(f.Seek(10), 10u);
        ASSERT_EQ(f.Read(b, sizeof b), 40);
        EXPECT_TRUE(std::equal(b, b + 40, pcm.begin() + 10 * 4));
    }
}

TEST(FlacFile, CompressedOpenDescribesWithoutDecoding)
{
    const Bytes file = encoded(makeStream(2, 24, 3000));
    CFlacFile decoding;
    ASSERT_EQ(openInMemory(decoding, file), 0);
    CFlacFile f;
    // The last argument asks for the description only. Format and TotalSamples are filled as in a
    // decoding open, but no decoder is left open, so Read gives 0 bytes and Seek stays at 0.
    ASSERT_EQ(openInMemory(f, file, nullptr, true), 0);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Format, decoding.Format);
    EXPECT_EQ(f.TotalSamples, 3000u);
    BYTE b[64];
    EXPECT_EQ(f.Read(b, sizeof b), 0);
    EXPECT_EQ(f.Seek(10), 0u);
    // Close may be called although nothing is open for decoding, and Seek answers as before.
    f.Close();
    EXPECT_EQ(f.Seek(10), 0u);
}

TEST(FlacFile, RefusesWhatIsNotFlac)
{
    std::mt19937 rng(7);
    std::vector<std::pair<std::string, Bytes>> files = {
        {"empty", {}},
        {"magic only", {'f', 'L', 'a', 'C'}},
        {"wave", {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}},
    };
    for (int i = 0; i < 20; ++i) {
        Bytes noise(1 + rng() % 5000);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        // Every second noise file, if long enough for it, starts with the right magic, so it has
        // to be refused for what comes after.
        if (i % 2 == 0 && noise.size() >= 4) std::memcpy(noise.data(), "fLaC", 4);
        files.emplace_back("noise", noise);
    }
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        CFlacFile f;
        EXPECT_EQ(openInMemory(f, bytes), 4);
        EXPECT_FALSE(f.IsOpen());
        EXPECT_FALSE(probeFlac(bytes));
    }
    TempDir dir;
    CFlacFile f;
    // A file that can't be opened gives the same code as one that isn't FLAC.
    EXPECT_EQ(f.Open(dir.file("missing.flac"), nullptr, false), 4);

    // The counterpart to the refusals: a probe that said no to everything would pass all the
    // checks above.
    EXPECT_TRUE(probeFlac(encoded(makeStream(1, 16, 100))));
}

TEST(FlacFile, TruncatedAndDamagedFilesReadSafely)
{
    // Short blocks of 1152 samples cut the stream into 18 frames, so the loss of one or two leaves
    // plenty to compare.
    const Stream s = makeStream(2, 16, 20000, 1152);
    const Bytes whole = encoded(s, Layout::CommentNoPadding, {{{"TITLE", "t"}}});
    const Bytes pcm = expectedPcm(s);

    // Opens with a tag set, so that damaged comments are parsed too, then reads, seeks and reads
    // again. Only the first read is returned; the rest just has to end without a crash. A refused
    // file gives no bytes.
    auto readSafely = [&](const Bytes& bytes) {
        CFlacFile f;
        orvi::tags::TagSet tags;
        if (openInMemory(f, bytes, &tags) != 0) return Bytes{};
        Bytes got = readAll(f, 4096);
        f.Seek(3000);
        readAll(f, 1000);
        return got;
    };
    // Each of the first 600 lengths is tried, where the metadata lies, and then every 257th
    // through the audio.
    for (std::size_t cut = 0; cut < whole.size(); cut += cut < 600 ? 1 : 257) {
        SCOPED_TRACE(cut);
        const Bytes got = readSafely(Bytes(whole.begin(), whole.begin() + cut));
        EXPECT_LE(got.size(), pcm.size());
    }

    // A damaged frame costs that frame (the library may also lose the next one while it
    // finds the frame sync again); the frames after it decode as before.
    std::mt19937 rng(3);
    for (int i = 0; i < 20; ++i) {
        Bytes damaged = whole;
        // The damage falls in the middle third: behind the metadata, which has no padding here,
        // and well before the last frames.
        const std::size_t at = whole.size() / 3 + rng() % (whole.size() / 3);
        // XOR with a value from 1 to 255 changes the byte in every case; a 0 would leave the file
        // whole.
        damaged[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        SCOPED_TRACE(at);
        const Bytes got = readSafely(damaged);
        const std::size_t frameBytes = 4 * 1152;
        // One frame is 4608 bytes of PCM, so of 80000 bytes at least 70784 must come out.
        ASSERT_GE(got.size(), pcm.size() - 2 * frameBytes);
        const std::size_t tail = 4 * frameBytes;
        // Compared from the end backwards, because the lost frames shift all that follows them in
        // the output.
        EXPECT_TRUE(std::equal(got.end() - tail, got.end(), pcm.end() - tail));
    }
}

TEST(FlacFile, FramesBeyondTheStreamInfoBlockSizeAreSkipped)
{
    const Stream s = makeStream(2, 16, 9000, 4096);
    Bytes file = encoded(s, Layout::None);
    // STREAMINFO now allows 1024 samples a block, while the stream has two blocks of 4096 and a
    // last one of 808. Sizing a buffer by the header and then decoding a full block would overrun
    // it.
    patchStreamInfo(file, 1024, 0, 0, 9000);
    CFlacFile f;
    ASSERT_EQ(openInMemory(f, file), 0);
    // Only the short last frame fits what STREAMINFO allows.
    const Bytes pcm = expectedPcm(s);
    EXPECT_TRUE(readAll(f) == Bytes(pcm.end() - 808 * 4, pcm.end()));
}

TEST(FlacFile, CommentsFillTheTagSetFromAFileOrMemory)
{
    TempDir dir;
    encode(dir.file("t.flac"), makeStream(1, 16, 100), Layout::CommentThenPadding,
           {{{"ARTIST", "X"}, {"Album Artist", "Y"}, {"DATE", "2009-05-01"}, {"title", "Ünï"},
             {"TrackNumber", "3/12"}, {"LYRICIST", "Z"}}});
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        orvi::tags::TagSet tags;
        CFlacFile f;
        const int opened = fromMemory
                               ? f.Open(orvi::platform::File::inMemory(orvi::test::readFile(dir.file("t.flac"))), &tags, false)
                               : f.Open(dir.file("t.flac"), &tags, false);
        ASSERT_EQ(opened, 0);
        // Names are matched whatever their case. Album Artist goes into neither Artist nor Album,
        // the year is cut out of the date and 3/12 gives track 3. LYRICIST has no field of its own
        // and is not added to NamedTags on reading.
        EXPECT_EQ(u8(tags.Artist), "X");
        EXPECT_EQ(u8(tags.Album), "");
        EXPECT_EQ(u8(tags.Title), "Ünï");
        EXPECT_EQ(tags.Year, 2009);
        EXPECT_EQ(tags.TrackNumber, 3);
        EXPECT_TRUE(tags.NamedTags.empty());
    }
}

// --- WriteMetadata ---------------------------------------------------------------------------

std::vector<std::string> commentsOf(const std::string& path)
{
    std::vector<std::string> out;
    FLAC::Metadata::SimpleIterator it;
    // Opened read-only. A file the library can't read gives an empty list, which the comparisons
    // in the tests then report.
    if (!it.init(path.c_str(), true, false)) return out;
    do {
        if (it.get_block_type() != FLAC__METADATA_TYPE_VORBIS_COMMENT) continue;
        // get_block hands over a new object that the caller must delete, hence the unique_ptr.
        std::unique_ptr<FLAC::Metadata::Prototype> block(it.get_block());
        auto* vc = dynamic_cast<FLAC::Metadata::VorbisComment*>(block.get());
        for (unsigned i = 0; i < vc->get_num_comments(); ++i) {
            auto e = vc->get_comment(i);
            // Each entry is the whole NAME=value text. Entries of all comment blocks go into one
            // list, so a block left over from before would show up as extra lines.
            out.emplace_back(e.get_field(), e.get_field_length());
        }
    } while (it.next());
    return out;
}

// LYRICIST goes in as a named tag, to show that tags without a field of their own are written as
// well, after the others.
void setTags(orvi::tags::TagSet& tags, const std::u16string& title, LONG year, LONG track)
{
    orvi::tags::TagSet::SetText(tags.Title, title);
    orvi::tags::TagSet::SetText(tags.Artist, u"Artïst");
    tags.Year = year;
    tags.TrackNumber = track;
    tags.AppendNamedTag(u"LYRICIST", u"Z");
}

TEST(FlacFileMetadata, WritesTagsAndCountWherePaddingAllowsInPlace)
{
    TempDir dir;
    const Stream s = makeStream(2, 16, 20000);
    const std::string path = dir.file("w.flac");
    encode(path, s, Layout::CommentThenPadding, {{{"OLD", "gone"}}});
    Bytes file = orvi::test::readFile(path);
    patchStreamInfo(file, 4096, 0, 0, 0);  // as written by the component: count unknown
    orvi::test::writeFile(path, file);
    const Bytes pcm = expectedPcm(s);

    orvi::tags::TagSet tags;
    // A track number of 0 is written, as the expected list shows, whereas the year 0 of the second
    // set leaves the date out.
    setTags(tags, u"Fïrst", 2001, 0);
    ASSERT_TRUE(CFlacFile::WriteMetadata(path, &tags, 20000));
    // The new comments take their space from the 8192 bytes of padding, so the file keeps its size
    // and the audio its place.
    EXPECT_EQ(orvi::test::readFile(path).size(), file.size());
    EXPECT_EQ(commentsOf(path), (std::vector<std::string>{"Title=Fïrst", "Artist=Artïst",
                                                          "Date=2001", "TrackNumber=0",
                                                          "LYRICIST=Z"}));

    orvi::tags::TagSet second;
    setTags(second, u"Second", 0, 5);
    ASSERT_TRUE(CFlacFile::WriteMetadata(path, &second, 0));
    EXPECT_EQ(commentsOf(path), (std::vector<std::string>{"Title=Second", "Artist=Artïst",
                                                          "TrackNumber=5", "LYRICIST=Z"}));
    // The count alone leaves the comments as they are.
    ASSERT_TRUE(CFlacFile::WriteMetadata(path, nullptr, 19999));
    EXPECT_EQ(commentsOf(path).size(), 4u);

    orvi::tags::TagSet back;
    CFlacFile f;
    ASSERT_EQ(f.Open(path, &back, false), 0);
    // The stored count is reported as it stands, one less than the stream really has. Reading
    // still gives all 20000 samples.
    EXPECT_EQ(f.TotalSamples, 19999u);
    EXPECT_EQ(u8(back.Title), "Second");
    EXPECT_EQ(u8(back.Artist), "Artïst");
    EXPECT_EQ(back.TrackNumber, 5);
    EXPECT_TRUE(readAll(f) == pcm);
    EXPECT_EQ(orvi::test::readFile(path).size(), file.size());
}

TEST(FlacFileMetadata, EveryBlockLayoutEndsWithOneCommentSet)
{
    const Layout layouts[] = {Layout::CommentThenPadding, Layout::PaddingThenComment,
                              Layout::NoComment, Layout::CommentNoPadding, Layout::None};
    TempDir dir;
    const Stream s = makeStream(1, 16, 5000);
    const Bytes pcm = expectedPcm(s);
    for (Layout layout : layouts) {
        SCOPED_TRACE(static_cast<int>(layout));
        const std::string path = dir.file("l.flac");
        encode(path, s, layout, {{{"TITLE", "old"}}});
        // The first title outgrows the old block and the second is far shorter than the first, so
        // both growing and shrinking are tried on each layout. Only the second set may remain.
        for (const std::u16string title : {u"A long title that the old block cannot hold", u"B"}) {
            orvi::tags::TagSet tags;
            setTags(tags, title, 1999, 2);
            ASSERT_TRUE(CFlacFile::WriteMetadata(path, &tags, 0));
        }
        EXPECT_EQ(commentsOf(path), (std::vector<std::string>{"Title=B", "Artist=Artïst", "Date=1999",
                                                              "TrackNumber=2", "LYRICIST=Z"}));
        CFlacFile f;
        ASSERT_EQ(f.Open(path, nullptr, false), 0);
        // A count of 0 was passed to both writes; the file must still open with its real 5000
        // samples.
        EXPECT_EQ(f.TotalSamples, 5000u);
        EXPECT_TRUE(readAll(f) == pcm);
    }
}

TEST(FlacFileMetadata, TwoCommentBlocksBecomeOne)
{
    TempDir dir;
    const std::string path = dir.file("two.flac");
    encode(path, makeStream(1, 16, 100), Layout::CommentThenPadding, {{{"TITLE", "one"}}});
    {
        FLAC::Metadata::SimpleIterator it;
        ASSERT_TRUE(it.init(path.c_str(), false, false));
        FLAC::Metadata::VorbisComment extra;
        extra.append_comment(FLAC::Metadata::VorbisComment::Entry("TITLE", "two"));
        ASSERT_TRUE(it.insert_block_after(&extra, true));
    }
    // Checks the starting point: without two blocks the test would show nothing about merging
    // them.
    ASSERT_EQ(commentsOf(path).size(), 2u);
    orvi::tags::TagSet tags;
    orvi::tags::TagSet::SetText(tags.Title, u"T");
    // A negative number stands for no track, so unlike 0 it leaves no comment behind.
    tags.TrackNumber = -1;
    ASSERT_TRUE(CFlacFile::WriteMetadata(path, &tags, 0));
    EXPECT_EQ(commentsOf(path), std::vector<std::string>{"Title=T"});
}

// The tag editor's save: in place where the padding holds the new block, otherwise the file
// is written anew (permissions kept, no temporary file left); the audio never changes, and a
// save cut short by a full disk leaves the file as it was.
TEST(FlacFileMetadata, SavedCommentsFitThePaddingOrTheFileIsWrittenAnew)
{
    const Layout layouts[] = {Layout::CommentThenPadding, Layout::NoComment, Layout::CommentNoPadding, Layout::None};
    TempDir dir;
    const Stream s = makeStream(1, 16, 5000);
    const Bytes pcm = expectedPcm(s);
    for (Layout layout : layouts) {
        SCOPED_TRACE(static_cast<int>(layout));
        const std::string path = dir.file("s.flac");
        encode(path, s, layout, {{{"TITLE", "old"}}});
        const Bytes before = orvi::test::readFile(path);
        orvi::tags::TagSet tags;
        setTags(tags, u"B", 1999, 2);
#ifndef _WIN32  // permission bits and a full disk (a file size limit) are POSIX's
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        {
            orvi::tags::TagSet big;
            // 20000 characters don't fit the 8192 bytes of padding, so in every layout the file
            // has to be written anew, and the limit, 100 bytes above the old size, stops that
            // midway.
            orvi::tags::TagSet::SetText(big.Comment, std::u16string(20000, u'c'));
            orvi::test::FileSizeLimit full(before.size() + 100);
            EXPECT_FALSE(CFlacFile::SaveComments(path, big));
        }
        // The limit ended with the block above, so this read and the save below work without it.
        EXPECT_EQ(orvi::test::readFile(path), before);
#endif
        ASSERT_TRUE(CFlacFile::SaveComments(path, tags));
        // Only this layout has padding right behind the comments, so the size is checked for it
        // alone.
        if (layout == Layout::CommentThenPadding) {
            EXPECT_EQ(orvi::test::readFile(path).size(), before.size());
        }
        EXPECT_EQ(commentsOf(path), (std::vector<std::string>{"Title=B", "Artist=Artïst", "Date=1999",
                                                              "TrackNumber=2", "LYRICIST=Z"}));
#ifndef _WIN32
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
        // Run after a failed and a successful save, so a temporary file left by either would be
        // found here.
        EXPECT_EQ(orvi::test::namesIn(dir.path()), std::vector<std::string>{"s.flac"});
        CFlacFile f;
        ASSERT_EQ(f.Open(path, nullptr, false), 0);
        EXPECT_TRUE(readAll(f) == pcm);
    }
}

TEST(FlacFileMetadata, OtherFilesAndOutOfRangeCounts)
{
    TempDir dir;
    const Bytes notFlac = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 5, 6, 7, 8};
    orvi::test::writeFile(dir.file("n.flac"), notFlac);
    orvi::tags::TagSet tags;
    orvi::tags::TagSet::SetText(tags.Title, u"T");
    EXPECT_FALSE(CFlacFile::WriteMetadata(dir.file("n.flac"), &tags, 10));
    EXPECT_EQ(orvi::test::readFile(dir.file("n.flac")), notFlac);
    EXPECT_FALSE(CFlacFile::WriteMetadata(dir.file("missing.flac"), &tags, 10));
    // Writing metadata must not create a file where there was none.
    EXPECT_FALSE(orvi::platform::fileExists(dir.file("missing.flac")));

    // No room in 36 bits: the count is stored as unknown rather than cut short.
    const std::string path = dir.file("big.flac");
    encode(path, makeStream(1, 16, 100));
    // 2^36 + 5 cut down to 36 bits would be stored as 5, a believable but wrong length. The
    // largest count that fits, 2^36 - 1, is kept exactly below.
    ASSERT_TRUE(CFlacFile::WriteMetadata(path, nullptr, (1ull << 36) + 5));
    FLAC::Metadata::StreamInfo info;
    ASSERT_TRUE(FLAC::Metadata::get_streaminfo(path.c_str(), info));
    EXPECT_EQ(info.get_total_samples(), 0u);
    ASSERT_TRUE(CFlacFile::WriteMetadata(path, nullptr, (1ull << 36) - 1));
    ASSERT_TRUE(FLAC::Metadata::get_streaminfo(path.c_str(), info));
    EXPECT_EQ(info.get_total_samples(), (1ull << 36) - 1);
}

}  // namespace

namespace {

using orvi::test::FileSizeLimit;

// Comments that outgrow a file without padding make the whole file be written anew; on a
// full disk at any byte of that, the failure is reported and the file stays as it was. Blocks
// that fit are written over the old ones, where a failure may leave some of them new, but
// the audio whole.
#ifndef _WIN32  // the full disk is a POSIX file size limit
TEST(FlacFileMetadata, AFailedWriteIsReportedAndLosesNoAudio)
{
    TempDir dir;
    const Stream s = makeStream(2, 16, 6000);
    const std::string path = dir.file("full.flac");
    struct Case {
        const char* name;
        Layout layout;
        // True where the new comments need a whole new file. Only then must a failed write leave
        // the old content untouched.
        bool rewritten;
    };
    for (const Case& c : {Case{"grown past the padding", Layout::CommentNoPadding, true},
                          Case{"in place", Layout::CommentThenPadding, false}}) {
        SCOPED_TRACE(c.name);
        encode(path, s, c.layout, {{{"TITLE", "old"}}});
        const Bytes original = orvi::test::readFile(path);
        orvi::tags::TagSet tags;
        setTags(tags, u"A title longer than the old block", 2002, 3);
        for (std::uint64_t limit : orvi::test::limitsBelow(original.size() + 100, 40)) {
            SCOPED_TRACE(limit);
            // Each round starts from the same bytes, written before the limit applies, since the
            // last round may have changed the file.
            orvi::test::writeFile(path, original);
            bool written;
            {
                FileSizeLimit full(limit);
                written = CFlacFile::WriteMetadata(path, &tags, 6000);
            }
            EXPECT_EQ(orvi::test::namesIn(dir.path()), std::vector<std::string>{"full.flac"});
            if (written) {
                // A write may also succeed under a limit that is high enough. Success has to mean
                // that the new comments are really there.
                EXPECT_EQ(commentsOf(path).front(), "Title=A title longer than the old block");
            } else if (c.rewritten) {
                // For the write in place a failure says nothing about the comments, so there only
                // the audio is checked, below.
                EXPECT_TRUE(orvi::test::readFile(path) == original);
            }
            CFlacFile f;
            ASSERT_EQ(f.Open(path, nullptr, false), 0);
            // Holds in every round, whether the write succeeded, failed in place or failed while
            // the file was written anew.
            EXPECT_TRUE(readAll(f) == expectedPcm(s));
        }
        orvi::test::writeFile(path, original);
        // With no limit the same call must succeed, which shows that the failures above came from
        // the limit and not from the tags or the file.
        ASSERT_TRUE(CFlacFile::WriteMetadata(path, &tags, 6000));
        EXPECT_EQ(commentsOf(path).front(), "Title=A title longer than the old block");
    }
}
#endif

}  // namespace
