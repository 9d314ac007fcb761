// Files as other tools make them, through the audio file object: each opens, its length agrees
// with the audio that is then decoded, and the samples are ffmpeg's.
#include <fstream>
#include <random>

#include "core/EndToEndTesting.h"

namespace orvi::test {
namespace {

using namespace e2e;

// The tools that all tests here need. Tests that use lame or oggenc as well check for them on
// their own, so the others still run without them.
const std::initializer_list<std::string_view> kTools = {"ffmpeg", "ffprobe", "sox"};

// Runs the command with $F replaced by a path in the test's directory. The path comes back even if
// the command failed; the failure is recorded with the command's text.
std::string made(const TempDir& dir, const std::string& name, const std::string& command)
{
    const std::string path = dir.file(name);
    EXPECT_EQ(run(withPath(command, path)), 0) << command;
    return path;
}

void append(std::vector<BYTE>& to, const std::vector<BYTE>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// Overwrites four bytes, the highest first: 16 becomes 0, 0, 0, 16. The vector must already reach
// to at + 4, since nothing is added.
void putBe32(std::vector<BYTE>& to, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) to[at + i] = static_cast<BYTE>(v >> (24 - 8 * i));
}

// Gives the offset of the first match, or the size of the vector when there is none, which is why
// callers check that the result is below the size.
std::size_t find(const std::vector<BYTE>& bytes, const std::string& what, std::size_t from = 0)
{
    const auto at = std::search(bytes.begin() + static_cast<long>(from), bytes.end(), what.begin(), what.end());
    return static_cast<std::size_t>(at - bytes.begin());
}

struct Decoded {
    OpenedFormat format;
    long long reportedFrames = 0;  // by the duration the object reports
    std::vector<std::int16_t> samples;
    // Samples are counted over all channels, so they are divided by the channel count; with zero
    // channels the result is 0 and there is no division.
    long long frames() const { return format.channels ? static_cast<long long>(samples.size()) / format.channels : 0; }
};

// Opens the file, and decodes all of it as 16-bit PCM.
Decoded decodeThroughComponent(const std::string& path)
{
    Decoded out;
    auto file = openThroughComponent(path);
    if (!file) return out;
    out.format = describe(file.get());
    // The reported duration is in milliseconds and may have a fraction, so the frame count is
    // rounded: 2000 ms at 8000 Hz are 16000 frames.
    out.reportedFrames = std::llround(out.format.durationMs * out.format.sampleRate / 1000.0);
    out.samples = asInt16(readToEnd(file.get(), 4096));
    return out;
}

// The file decodes to exactly ffmpeg's samples and reports that length.
void expectFfmpegsSamples(const std::string& path, const std::string& inputOptions = "")
{
    const Decoded ours = decodeThroughComponent(path);
    // Without an opened file both sides could be empty and compare as equal.
    ASSERT_GT(ours.format.channels, 0);
    const auto theirs = asInt16(ffmpegDecoding(path, "s16le", inputOptions));
    EXPECT_EQ(ours.reportedFrames, ours.frames());
    ASSERT_EQ(ours.samples.size(), theirs.size());
    EXPECT_TRUE(ours.samples == theirs) << "decoded samples differ from ffmpeg's";
}

class ToolFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVI_SKIP_WITHOUT_TOOLS(kTools);
    }
    TempDir dir;
};

// ---- Valid files that were refused or misread ----------------------------------------------

TEST_F(ToolFiles, AiffWithAnSsndOffsetSkipsTheBytesBeforeTheFirstFrame)
{
    const std::string source = made(dir, "s.aiff", "sox -R -n -r 22050 -c 2 -b 16 $F synth 1 sine 440 sine 660");
    std::vector<BYTE> bytes = readFile(source);
    // The SSND chunk has its id, a size at +4, an offset at +8, a block size at +12, and its sound
    // data from +16 on.
    const std::size_t ssnd = find(bytes, "SSND");
    ASSERT_LT(ssnd, bytes.size());
    // The chunk is taken to run to the end of the file, so its size is what follows the id and the
    // size field.
    const std::uint32_t size = static_cast<std::uint32_t>(bytes.size() - ssnd - 8);
    putBe32(bytes, ssnd + 4, size + 16);
    putBe32(bytes, ssnd + 8, 16);
    // Sixteen filler bytes go in before the first frame, matching the offset of 16 and the larger
    // chunk size set above. A reader that ignores the offset would play them as four extra frames.
    bytes.insert(bytes.begin() + static_cast<long>(ssnd + 16), 16, 0x5A);
    // The size of the whole form comes last, once the filler is in; it leaves out the form's own
    // 8-byte head.
    putBe32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
    const std::string path = dir.file("offset.aiff");
    writeFile(path, bytes);
    expectFfmpegsSamples(path);
    // The result is also compared with the unchanged source: moving the frames must not alter one
    // sample.
    EXPECT_EQ(decodeThroughComponent(path).samples, asInt16(ffmpegDecoding(source, "s16le")));
}

// An AIFC file of MACE packets ("MAC3" or "MAC6") of random bytes at 22050 Hz; the COMM
// frame count counts packets.
std::vector<BYTE> maceAifc(const char* type, std::uint32_t channels, std::uint32_t packets)
{
    const bool mace3 = type[3] == '3';
    // A packet holds 6 samples of one channel, in 2 bytes for MAC3 and in 1 byte for MAC6. For
    // 3675 packets in stereo that is 14700 or 7350 bytes.
    std::vector<BYTE> sound(packets * channels * (mace3 ? 2 : 1));
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (BYTE& b : sound) b = static_cast<BYTE>(random());
    // Channel count, four bytes of packet count filled in below, sample size 8, then the rate as
    // an 80-bit float. Its exponent 0x400D stands for 2 to the 14th and its mantissa 0xAC44 for
    // 44100 / 32768, which together give 22050.
    std::vector<BYTE> comm = {0, static_cast<BYTE>(channels), 0, 0, 0, 0, 0, 8,
                              0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};  // 22050 Hz
    putBe32(comm, 2, packets);
    append(comm, std::vector<BYTE>(type, type + 4));
    // An empty compression name: a zero length byte and one byte that keeps the chunk at an even
    // 24 bytes.
    append(comm, {0, 0});
    std::vector<BYTE> body = {'A', 'I', 'F', 'C', 'C', 'O', 'M', 'M', 0, 0, 0, 0};
    putBe32(body, 8, static_cast<std::uint32_t>(comm.size()));
    append(body, comm);
    append(body, {'S', 'S', 'N', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The SSND head just added is 16 bytes long, so its size field lies 12 before the end. The
    // size also covers the 8 bytes of offset and block size, both zero here.
    putBe32(body, body.size() - 12, static_cast<std::uint32_t>(sound.size() + 8));
    append(body, sound);
    std::vector<BYTE> file = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    putBe32(file, 4, static_cast<std::uint32_t>(body.size()));
    append(file, body);
    return file;
}

// MACE packets of any bytes decode.
TEST_F(ToolFiles, AifcMaceDecodesAtTheFileRate)
{
    for (const char* type : {"MAC3", "MAC6"}) {
        SCOPED_TRACE(type);
        // 3675 packets of 6 frames, exactly one second.
        const std::uint32_t packets = 22050 / 6;
        const std::string path = dir.file(std::string(type) + ".aifc");
        writeFile(path, maceAifc(type, 2, packets));
        expectFfmpegsSamples(path);
        const Decoded ours = decodeThroughComponent(path);
        EXPECT_EQ(ours.format.sampleRate, 22050);
        EXPECT_EQ(ours.frames(), packets * 6);
    }
}

TEST_F(ToolFiles, HeaderlessGsmIsGsmAt8000HzMono)
{
    // A raw .gsm file has no header, so the rate and the channel count cannot come from the file
    // itself.
    const std::string path = made(dir, "speech.gsm", "sox -R -n -r 8000 -c 1 $F synth 2 sine 300");
    const Decoded ours = decodeThroughComponent(path);
    EXPECT_EQ(ours.format.formatTag, WAVE_FORMAT_GSM610);
    EXPECT_EQ(ours.format.sampleRate, 8000);
    EXPECT_EQ(ours.format.channels, 1);
    // Two seconds at 8000 Hz, which is exactly 100 GSM frames of 160 samples, so no padding enters
    // the count.
    EXPECT_EQ(ours.frames(), 16000);
    expectFfmpegsSamples(path, "-f gsm");
}

// The chunks of a WAVE file without the named one.
std::vector<BYTE> withoutChunk(const std::vector<BYTE>& wave, const std::string& id)
{
    // The first 12 bytes are the RIFF id, its size and the WAVE id; the chunks follow them.
    std::vector<BYTE> out(wave.begin(), wave.begin() + 12);
    for (std::size_t at = 12; at + 8 <= wave.size();) {
        const std::size_t size = wave[at + 4] | wave[at + 5] << 8 | wave[at + 6] << 16 | std::size_t(wave[at + 7]) << 24;
        // A chunk of odd size is followed by a pad byte that its size does not count: size 5 takes
        // 8 + 5 + 1 = 14 bytes. The minimum stops a size that points past the end of the file.
        const std::size_t end = std::min(wave.size(), at + 8 + size + (size & 1));
        if (std::string(wave.begin() + static_cast<long>(at), wave.begin() + static_cast<long>(at + 4)) != id)
            out.insert(out.end(), wave.begin() + static_cast<long>(at), wave.begin() + static_cast<long>(end));
        at = end;
    }
    // The RIFF size has to shrink with the removed chunk; it is stored lowest byte first.
    const auto riffSize = static_cast<std::uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<BYTE>(riffSize >> (8 * i));
    return out;
}

TEST_F(ToolFiles, BlockCodedWaveWithoutAFactChunkIsCountedByItsBlocks)
{
    // These codecs pack many samples into one block, and the fact chunk is what states the sample
    // count. The length is chosen to end inside a block: 3.01 s at 8000 Hz are 24080 samples, or
    // 75.25 GSM blocks of 320.
    for (const char* codec : {"adpcm_ms", "adpcm_ima_wav", "gsm_ms"}) {
        SCOPED_TRACE(codec);
        const std::string rate = std::string(codec) == "gsm_ms" ? "8000" : "44100";
        const std::string made = dir.file(std::string(codec) + ".wav");
        ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=f=440:d=3.01:r=" + rate + " -c:a " + codec + " " +
                      shellQuoted(made)),
                  0);
        const std::string path = dir.file(std::string(codec) + "-nofact.wav");
        writeFile(path, withoutChunk(readFile(made), "fact"));
        expectFfmpegsSamples(path);
    }
}

TEST_F(ToolFiles, WaveOfAnUnclosedRecorderIsReadToTheEnd)
{
    const std::string made = dir.file("rec.wav");
    ASSERT_EQ(run("sox -R -n -r 16000 -c 1 -b 16 " + shellQuoted(made) + " synth 1.5 sine 500"), 0);
    std::vector<BYTE> bytes = readFile(made);
    const std::size_t data = find(bytes, "data");
    ASSERT_LT(data, bytes.size());
    // Sets the four size bytes of the data chunk to zero, as in a recording whose header was never
    // completed. The samples stay in place, and 1.5 s at 16000 Hz must give 24000 of them.
    std::fill(bytes.begin() + static_cast<long>(data + 4), bytes.begin() + static_cast<long>(data + 8), 0);
    const std::string path = dir.file("unclosed.wav");
    writeFile(path, bytes);
    const Decoded ours = decodeThroughComponent(path);
    EXPECT_EQ(ours.frames(), 24000);
    EXPECT_EQ(ours.reportedFrames, 24000);
    // The reference is ffmpeg's decoding of the complete file, not of the one with the zero size.
    EXPECT_EQ(ours.samples, asInt16(ffmpegDecoding(made, "s16le")));
}

// ---- Seeks ------------------------------------------------------------------------------------

// Decoded 16-bit samples from a seek to `ms` on, and the frame the object says it is at.
std::pair<std::vector<std::int16_t>, long long> decodeFrom(const std::string& path, double ms)
{
    auto file = openThroughComponent(path);
    if (!file) return {};
    EXPECT_EQ(file->Seek(ms), S_OK);
    const OpenedFormat f = describe(file.get());
    // The position is taken before the read to the end, which would move it.
    const long long at = std::llround(currentTime(file.get()) * f.sampleRate / 1000.0);
    return {asInt16(readToEnd(file.get(), 4096)), at};
}

// Reading from a seek to `ms` starts at that frame and gives the whole decoding's samples from
// there, within `tolerance`.
void expectSeekReadsTheWholeDecoding(const std::string& path, double ms, int tolerance)
{
    SCOPED_TRACE(ms);
    const Decoded whole = decodeThroughComponent(path);
    const int channels = whole.format.channels;
    const auto [after, at] = decodeFrom(path, ms);
    // The expected frame is the nearest one: 1234.5 ms at 22050 Hz is 27220.7, so frame 27221.
    const long long frame = std::llround(ms * whole.format.sampleRate / 1000.0);
    EXPECT_EQ(at, frame);
    // This has to hold before the loop, which indexes the whole decoding by frame and sample;
    // equal lengths keep it in range.
    ASSERT_EQ(static_cast<long long>(after.size()), (whole.frames() - frame) * channels);
    // Keeps the largest difference of any sample, so a tolerance of 0 asks for identical samples.
    int worst = 0;
    for (std::size_t i = 0; i < after.size(); ++i)
        worst = std::max(worst, std::abs(after[i] - whole.samples[static_cast<std::size_t>(frame * channels) + i]));
    EXPECT_LE(worst, tolerance);
}

struct SeekCase {
    const char* name;
    const char* command;  // makes $F
    double ms;
    int tolerance;  // of the samples after the seek against the whole decoding's
};

TEST_F(ToolFiles, SeeksStartOnTheFrameOfTheirTime)
{
    if (!haveTool("lame") || !haveTool("oggenc")) GTEST_SKIP() << "lame and oggenc are needed";
    const std::string source = made(dir, "src.wav", "sox -R -n -r 44100 -c 2 -b 16 $F synth 3 sine 440 sine 660");
    // GSM 6.10 is a codec for 8000 Hz mono, so that case needs its own source.
    const std::string mono8k = made(dir, "src8k.wav", "sox -R -n -r 8000 -c 1 -b 16 $F synth 3 sine 440");
    const SeekCase cases[] = {
        {"mp3", "lame --quiet -b 128 SRC $F", 1000, 0},
        {"ima.wav", "ffmpeg -v error -i SRC -c:a adpcm_ima_wav $F", 1000, 0},
        {"ogg", "oggenc -Q -o $F SRC", 250, 0},
        // GSM 6.10 never decodes bit for bit the same from a later block; without decoding a
        // few blocks first the difference is a click of more than 20000.
        {"gsm.wav", "ffmpeg -v error -i SRC8K -c:a gsm_ms $F", 1000, 2000},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string command = c.command;
        // The longer placeholder is looked for first because it begins with the shorter one:
        // replacing just SRC in SRC8K would leave 8K behind the path.
        const bool narrow = command.find("SRC8K") != std::string::npos;
        command.replace(command.find(narrow ? "SRC8K" : "SRC"), narrow ? 5 : 3, shellQuoted(narrow ? mono8k : source));
        // The name is put after "s.", so the file gets the extension of its format; $F in the
        // command is filled in by the helper.
        expectSeekReadsTheWholeDecoding(made(dir, std::string("s.") + c.name, command), c.ms, c.tolerance);
    }
}

// MACE's predictors and step sizes run from packet to packet, as GSM's do: after a seek the
// packets before the target are decoded first.
TEST_F(ToolFiles, MaceSeeksDecodeAheadOfTheirTarget)
{
    for (const char* type : {"MAC3", "MAC6"}) {
        SCOPED_TRACE(type);
        const std::string path = dir.file(std::string(type) + ".aifc");
        // 11025 packets, three seconds, so even the latest seek leaves about half a second to
        // compare.
        writeFile(path, maceAifc(type, 2, 3 * 22050 / 6));
        // The times cover both a packet's start and its inside: 1000 ms is frame 22050, the first
        // of packet 3675, while 1234.5 ms is frame 27221, five frames into packet 4536.
        for (double ms : {77.0, 1000.0, 1234.5, 1777.7, 2500.5}) expectSeekReadsTheWholeDecoding(path, ms, 0);
    }
}

// ---- Lengths that must agree with the decoded audio ------------------------------------------

TEST_F(ToolFiles, FlacStreamedToAPipeIsCountedByItsLastFrame)
{
    // Writing to a pipe, ffmpeg cannot go back to put the total sample count into the header, so
    // the length has to be found from the frames.
    const std::string path = made(dir, "piped.flac",
                                  "ffmpeg -v error -f lavfi -i sine=f=440:d=3:r=44100 -ac 2 -f flac - > $F");
    const Decoded ours = decodeThroughComponent(path);
    EXPECT_EQ(ours.frames(), 3 * 44100);
    EXPECT_EQ(ours.reportedFrames, ours.frames());
}

TEST_F(ToolFiles, FlacWithoutFramesIsRefused)
{
    const std::string whole = made(dir, "whole.flac", "sox -R -n -r 44100 -c 2 -b 16 $F synth 2 sine 440");
    std::vector<BYTE> bytes = readFile(whole);
    // Metadata blocks start after the 4-byte file mark. Each has one byte whose top bit marks the
    // last block, then a 24-bit length with the highest byte first. The loop steps over them until
    // at is where the first audio frame begins.
    std::size_t at = 4;
    for (bool last = false; !last && at + 4 <= bytes.size();) {
        last = bytes[at] & 0x80;
        at += 4 + (std::size_t(bytes[at + 1]) << 16 | std::size_t(bytes[at + 2]) << 8 | bytes[at + 3]);
    }
    // Cutting here leaves complete metadata with no audio behind it, which must make the open
    // fail.
    bytes.resize(at);
    const std::string path = dir.file("noframes.flac");
    writeFile(path, bytes);
    HRESULT hr = S_OK;
    // Only the result code is of interest, so the returned object is dropped.
    openThroughComponent(path, false, &hr);
    EXPECT_EQ(hr, static_cast<HRESULT>(0x80040304));
}

TEST_F(ToolFiles, Ac3AfterOtherDataCountsOnlyTheFrames)
{
    const std::string source = made(dir, "s.ac3", "ffmpeg -v error -f lavfi -i sine=f=440:d=2:r=48000 -ac 2 -c:a ac3 $F");
    std::vector<BYTE> bytes(3000);
    // Each byte is 7 more than the one before, so the AC-3 sync bytes 0B 77 never occur in the
    // lead and the first frame found is a real one.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7 + 3);
    append(bytes, readFile(source));
    const std::string path = dir.file("lead.ac3");
    writeFile(path, bytes);
    const Decoded ours = decodeThroughComponent(path);
    EXPECT_EQ(ours.frames(), static_cast<long long>(asInt16(ffmpegDecoding(source, "s16le")).size() / 2));
    // An AC-3 frame holds 1536 samples per channel, so the reported length may differ by one frame
    // at most.
    EXPECT_NEAR(ours.reportedFrames, ours.frames(), 1536);
}

// The 14-bit little-endian form, frame by frame: the 16-bit frame's bits, 14 to a word.
std::vector<BYTE> dtsIn14BitLittleEndian(const std::vector<BYTE>& be16)
{
    std::vector<BYTE> out;
    for (std::size_t at = 0; at + 10 <= be16.size();) {
        // After the 4 bytes of sync come 14 bits of other fields and then the 14-bit frame size,
        // stored less one, which leaves 4 bits of this word to shift away.
        const std::uint32_t word = static_cast<std::uint32_t>(be16[at + 4]) << 24 | be16[at + 5] << 16 |
                                   be16[at + 6] << 8 | be16[at + 7];
        // The minimum keeps a last frame that is cut short within the data.
        const std::size_t size = std::min<std::size_t>(((word >> 4) & 0x3FFF) + 1, be16.size() - at);
        // Each frame starts on a new word: 1024 bytes are 8192 bits and need 586 words, or 1172
        // bytes. Bits past the frame's end are filled with zeros.
        for (std::size_t bit = 0; bit < size * 8; bit += 14) {
            unsigned w = 0;
            for (std::size_t b = bit; b < bit + 14; ++b)
                w = w << 1 | (b < size * 8 ? (be16[at + b / 8] >> (7 - b % 8)) & 1u : 0u);
            // The top two bits repeat bit 13, the sign of the 14-bit value, so 0x2000 becomes
            // 0xE000.
            if (w & 0x2000) w |= 0xC000;
            out.push_back(static_cast<BYTE>(w));
            out.push_back(static_cast<BYTE>(w >> 8));
        }
        at += size;
    }
    return out;
}

TEST_F(ToolFiles, DtsIn14BitWordsDecodesEveryFrame)
{
    const std::string source =
        made(dir, "s.dts", "ffmpeg -v error -f lavfi -i sine=f=440:d=2:r=44100 -ac 2 -c:a dca -strict -2 $F");
    const std::string path = dir.file("le14.dts");
    writeFile(path, dtsIn14BitLittleEndian(readFile(source)));
    const Decoded ours = decodeThroughComponent(path);
    // The reference is the component's own decoding of the 16-bit file, so the packing of the
    // words is all that differs.
    const Decoded original = decodeThroughComponent(source);
    EXPECT_EQ(ours.frames(), original.frames());
    EXPECT_EQ(ours.reportedFrames, ours.frames());
    EXPECT_TRUE(ours.samples == original.samples);
}

// A VBR stream without a Xing frame whose first few hundred frames (a quiet tone) are far
// smaller than the rest (noise): the length comes from the frames, not the first ones.
TEST_F(ToolFiles, VbrMp3WithoutAXingFrameIsCountedByItsFrames)
{
    if (!haveTool("lame")) GTEST_SKIP() << "lame is needed";
    const std::string tone = made(dir, "tone.wav", "sox -R -n -r 44100 -c 2 -b 16 $F synth 14 sine 440 gain -20");
    const std::string noise = made(dir, "noise.wav", "sox -R -n -r 44100 -c 2 -b 16 $F synth 8 whitenoise");
    const std::string both = dir.file("both.wav");
    ASSERT_EQ(run("sox " + shellQuoted(tone) + " " + shellQuoted(noise) + " " + shellQuoted(both)), 0);
    const std::string path = dir.file("vbr.mp3");
    // The -t option leaves out the Xing frame, which would state the frame count, and -V 2 makes
    // the bit rate vary.
    ASSERT_EQ(run("lame --quiet -t -V 2 " + shellQuoted(both) + " " + shellQuoted(path)), 0);
    const Decoded ours = decodeThroughComponent(path);
    // 14 s and 8 s make 22 s. The encoder's delay and padding add samples of their own, hence the
    // room of three frames of 1152.
    EXPECT_NEAR(ours.frames(), 22 * 44100, 3 * 1152);
    EXPECT_NEAR(ours.reportedFrames, ours.frames(), 1152);
}

// The second stream (22050 Hz mono after 44100 Hz stereo) is decoded in the first one's layout,
// and the length counts it so.
TEST_F(ToolFiles, ChainedOggOfTwoLayoutsHasOneLengthInTheFirstLayout)
{
    if (!haveTool("oggenc")) GTEST_SKIP() << "oggenc is needed";
    const std::string first = made(dir, "a.wav", "sox -R -n -r 44100 -c 2 -b 16 $F synth 3 sine 440");
    const std::string second = made(dir, "b.wav", "sox -R -n -r 22050 -c 1 -b 16 $F synth 2 sine 300");
    const std::string path = dir.file("chain.ogg");
    // Two complete Ogg files put one after the other form a chained stream.
    ASSERT_EQ(run("oggenc -Q -o " + shellQuoted(dir.file("a.ogg")) + " " + shellQuoted(first) + " && oggenc -Q -o " +
                  shellQuoted(dir.file("b.ogg")) + " " + shellQuoted(second) + " && cat " +
                  shellQuoted(dir.file("a.ogg")) + " " + shellQuoted(dir.file("b.ogg")) + " > " + shellQuoted(path)),
              0);
    const Decoded ours = decodeThroughComponent(path);
    EXPECT_EQ(ours.format.sampleRate, 44100);
    EXPECT_EQ(ours.format.channels, 2);
    // The second part's 44100 mono frames at 22050 Hz become 88200 stereo frames at 44100 Hz, so 3
    // s and 2 s add up to 220500.
    EXPECT_NEAR(ours.frames(), 5 * 44100, 2048);
    EXPECT_NEAR(ours.reportedFrames, ours.frames(), 2048);
}

}  // namespace
}  // namespace orvi::test
