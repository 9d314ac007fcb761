// AIFF, AIFC and Sun audio through the audio file object: files made by ffmpeg and sox open with
// ffprobe's length and decode to ffmpeg's samples, also after a seek; AIFC files written through
// the object are read by ffprobe, ffmpeg and sox with the right length and samples.
#include "core/EndToEndTesting.h"

namespace orvi::test {
namespace {

using namespace e2e;

// Runs two table-driven suites against ffmpeg, ffprobe and sox. The first lets a tool make each
// file in kMade, opens it through the object and compares format, length and samples, from the
// start and after a seek. The second has sox make a source, writes its PCM through the object for
// each row of kWritten and lets the tools judge the result. Samples must match exactly except for
// IMA4, where an alignment with a bounded difference and a high correlation is enough. Each test
// works in its own temporary directory.
struct MadeFile {
    const char* name;
    const char* command;  // makes $F
    LONG formatTag;
    LONG sampleRate;
    LONG channels;
    int decodedBytes;     // per sample of what reading hands out
    const char* rawFormat;  // ffmpeg's raw sample format of that layout
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// struct's raw bytes.
void PrintTo(const MadeFile& m, std::ostream* os) { *os << m.name; }

// The tag describes the stored coding, while the last two columns describe what reading yields. So
// the mu-law, A-law, IMA4 and float rows keep their own tags but are compared as 16-bit PCM, two
// bytes a sample.
const MadeFile kMade[] = {
    {"aiff16_stereo_ffmpeg", "ffmpeg -v error -f lavfi -i sine=f=440:d=2:r=44100 -ac 2 -c:a pcm_s16be $F.aiff", 1, 44100, 2,
     2, "s16le"},
    {"aiff8_mono_sox", "sox -R -n -r 22050 -c 1 -b 8 $F.aiff synth 1.5 sine 300 gain -1", 1, 22050, 1, 1, "u8"},
    {"aiff24_stereo_ffmpeg", "ffmpeg -v error -f lavfi -i sine=f=1000:d=1:r=48000 -ac 2 -c:a pcm_s24be $F.aiff", 1, 48000,
     2, 3, "s24le"},
    {"aifc_none_sox", "sox -R -n -t aifc -r 44100 -c 2 -b 16 $F.aifc synth 1 sine 440 sine 660", 1, 44100, 2, 2, "s16le"},
    {"aifc_ulaw_ffmpeg", "ffmpeg -v error -f lavfi -i sine=f=440:d=1.2:r=8000 -c:a pcm_mulaw $F.aifc", WAVE_FORMAT_MULAW,
     8000, 1, 2, "s16le"},
    {"aifc_alaw_ffmpeg", "ffmpeg -v error -f lavfi -i sine=f=440:d=1.2:r=8000 -c:a pcm_alaw $F.aifc", WAVE_FORMAT_ALAW,
     8000, 1, 2, "s16le"},
    {"aifc_ima4_mono_ffmpeg", "ffmpeg -v error -f lavfi -i sine=f=440:d=2:r=44100 -c:a adpcm_ima_qt $F.aifc",
     WAVE_FORMAT_AIFC_IMA4, 44100, 1, 2, "s16le"},
    {"aifc_ima4_stereo_ffmpeg", "ffmpeg -v error -f lavfi -i sine=f=440:d=1.5:r=22050 -ac 2 -c:a adpcm_ima_qt $F.aifc",
     WAVE_FORMAT_AIFC_IMA4, 22050, 2, 2, "s16le"},
    {"au16_sox", "sox -R -n -r 8000 -c 1 -b 16 $F.au synth 1 sine 440", 1, 8000, 1, 2, "s16le"},
    {"au_mulaw_sox", "sox -R -n -r 8000 -c 1 -e u-law $F.au synth 1 sine 440", WAVE_FORMAT_MULAW, 8000, 1, 2, "s16le"},
    {"aifc_sowt_ffmpeg", "ffmpeg -v error -f lavfi -i sine=f=440:d=1:r=44100 -ac 2 -c:a pcm_s16le $F.aifc", 1, 44100, 2,
     2, "s16le"},
    {"aifc_fl32_ffmpeg", "ffmpeg -v error -f lavfi -i sine=f=440:d=1:r=48000 -c:a pcm_f32be $F.aifc",
     WAVE_FORMAT_IEEE_FLOAT, 48000, 1, 2, "s16le"},
    {"au_double_sox", "sox -R -n -r 8000 -c 2 -e floating-point -b 64 $F.au synth 1 sine 440 gain -2",
     WAVE_FORMAT_IEEE_FLOAT, 8000, 2, 2, "s16le"},
    {"au16_stereo_ffmpeg", "ffmpeg -v error -f lavfi -i sine=f=440:d=1:r=16000 -ac 2 -c:a pcm_s16be $F.au", 1, 16000, 2,
     2, "s16le"},
};

// The path the command makes: $F stands for the path without its extension.
std::string makeFile(const TempDir& dir, const MadeFile& m)
{
    std::string command = m.command;
    const std::size_t at = command.find("$F");
    // When the placeholder ends the command, find returns npos and min turns that into the
    // command's length. "$F.aiff" at the end thus gives the extension ".aiff".
    const std::size_t end = std::min(command.find(' ', at), command.size());
    const std::string extension = command.substr(at + 2, end - at - 2);
    const std::string path = dir.file(std::string(m.name) + extension);
    // Replaces the placeholder together with its extension, because the quoted path already
    // contains it.
    command.replace(at, end - at, shellQuoted(path));
    // An EXPECT, since ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(run(command), 0) << command;
    return path;
}

// The backing array of a namespace-scope initializer_list lives as long as the list, so both
// fixtures can use it at any time.
const std::initializer_list<std::string_view> kTools = {"ffmpeg", "ffprobe", "sox"};

class AiffEndToEnd : public ::testing::TestWithParam<MadeFile> {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no command is tried without
        // its tool.
        ORVI_SKIP_WITHOUT_TOOLS(kTools);
    }
    TempDir dir;
};

TEST_P(AiffEndToEnd, OpensWithTheProbedLengthAndDecodesLikeFfmpeg)
{
    const MadeFile& m = GetParam();
    const std::string path = makeFile(dir, m);
    auto file = openThroughComponent(path);
    ASSERT_TRUE(file);
    const OpenedFormat f = describe(file.get());
    EXPECT_EQ(f.fileType, FILETYPE_AIFF);
    EXPECT_EQ(f.formatTag, m.formatTag);
    EXPECT_EQ(f.sampleRate, m.sampleRate);
    EXPECT_EQ(f.channels, m.channels);
    const long long frames = std::stoll(probeStream(path, "duration_ts"));
    // Converts milliseconds to frames: 1500 ms at 22050 Hz is 33075 frames. Rounding absorbs the
    // small error of a duration held as a floating-point number.
    EXPECT_EQ(std::llround(f.durationMs * m.sampleRate / 1000.0), frames);

    const auto ours = readToEnd(file.get(), 3000);
    const auto theirs = ffmpegDecoding(path, m.rawFormat);
    ASSERT_EQ(ours.size(), theirs.size());
    // One second of 24-bit stereo at 48000 Hz gives 48000 * 2 * 3 = 288000 bytes.
    EXPECT_EQ(ours.size(), static_cast<std::size_t>(frames) * m.channels * m.decodedBytes);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both sample vectors.
    EXPECT_TRUE(ours == theirs) << "decoded samples differ from ffmpeg's";
}

TEST_P(AiffEndToEnd, SeekLandsOnTimeAndReadsFfmpegsSamplesFromThere)
{
    const MadeFile& m = GetParam();
    const std::string path = makeFile(dir, m);
    auto file = openThroughComponent(path);
    ASSERT_TRUE(file);
    // Every file in the table lasts at least one second, so 700 ms lies inside all of them.
    ASSERT_EQ(file->Seek(700), S_OK);
    const double now = currentTime(file.get());
    // At most one frame off, for IMA4 too: 700 ms at 44100 Hz is frame 30870, which lies 22 frames
    // into a 64-frame packet.
    EXPECT_NEAR(now, 700, 1000.0 / m.sampleRate);
    const auto ours = readToEnd(file.get(), 2500);
    const auto theirs = ffmpegDecoding(path, m.rawFormat);
    const std::size_t frameBytes = static_cast<std::size_t>(m.channels) * m.decodedBytes;
    // Starts from the time the object reports and not from 700, so a landing rounded to a frame is
    // still compared at the right place. For 24-bit stereo at 48000 Hz, 700 ms is 33600 frames of
    // 6 bytes, or 201600 bytes.
    const auto skip = static_cast<std::size_t>(std::llround(now * m.sampleRate / 1000.0)) * frameBytes;
    // What was skipped and what was read must add up to the whole decoding, so nothing may be
    // missing at the end either.
    ASSERT_EQ(ours.size() + skip, theirs.size());
    if (m.formatTag != WAVE_FORMAT_AIFC_IMA4) {
        EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin() + static_cast<long>(skip)))
            << "samples after the seek differ from ffmpeg's";
        return;
    }
    // The IMA4 decoder keeps its running predictor where a packet header is close to it, so a
    // decoding that starts at a later packet differs by less than the header's precision.
    const long frame = static_cast<long>(skip / frameBytes);
    const Alignment a = align(asInt16(ours), asInt16(theirs), m.channels, frame, frame);
    EXPECT_LE(a.worstDifference, 0x80);
    // A small worst difference alone would also fit two unrelated quiet signals; the correlation
    // asks for the same waveform.
    EXPECT_GT(a.correlation, 0.999);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// which binds the names in the table.
INSTANTIATE_TEST_SUITE_P(Tools, AiffEndToEnd, ::testing::ValuesIn(kMade),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Writing ----------------------------------------------------------------------------------

std::vector<BYTE> pcmBlock(LONG rate, LONG channels, LONG bits)
{
    // Laid out as a WAVEFORMATEX of 18 bytes. The last two, the size of extra data, stay zero.
    std::vector<BYTE> block(18, 0);
    const LONG align = channels * bits / 8;
    // Stores byte by byte in little-endian order, whatever the host's byte order or the alignment
    // of the offset.
    auto put16 = [&](std::size_t at, LONG v) {
        block[at] = static_cast<BYTE>(v);
        block[at + 1] = static_cast<BYTE>(v >> 8);
    };
    auto put32 = [&](std::size_t at, LONG v) {
        for (int i = 0; i < 4; ++i) block[at + i] = static_cast<BYTE>(v >> (8 * i));
    };
    put16(0, WAVE_FORMAT_PCM);
    put16(2, channels);
    put32(4, rate);
    // Bytes per second: 24-bit stereo has 6 bytes a frame, so 48000 Hz gives 288000.
    put32(8, rate * align);
    put16(12, align);
    put16(14, bits);
    return block;
}

// Writes PCM in buffers of `framesPerBuffer` through the object as file type `fileType`.
void writeThroughComponent(const std::string& path, LONG fileType, IUnknown* format, const std::vector<BYTE>& block,
                           const std::vector<BYTE>& pcm, std::size_t bufferBytes)
{
    auto writer = createAudioFile();
    // File type and format are put before the file is created, and each buffer carries the same
    // format block as the PCM it holds.
    ASSERT_EQ(writer->put_FileType(fileType), S_OK);
    ASSERT_EQ(writer->put_audioFormat(format), S_OK);
    Bstr name(path);
    ASSERT_EQ(writer->CreateVideoFile(name.get()), S_OK);
    for (std::size_t at = 0; at < pcm.size(); at += bufferBytes) {
        // The last buffer takes only what is left, so `pcm` need not be a multiple of the buffer
        // size.
        const std::size_t n = std::min(bufferBytes, pcm.size() - at);
        auto buffer = makeBuffer(block, std::vector<BYTE>(pcm.begin() + static_cast<long>(at),
                                                          pcm.begin() + static_cast<long>(at + n)));
        ASSERT_EQ(writer->WriteAudio(buffer.get()), S_OK);
    }
    // The tools read the file by its path, so it has to be closed before the caller goes on. A
    // failed ASSERT in here leaves only this helper, not the test that called it.
    ASSERT_EQ(writer->CloseFile(), S_OK);
}

// `reference` decides which half of the test judges a row: null asks for the PCM back unchanged,
// an encoder name asks for agreement with ffmpeg's own encoding within `tolerance`.
struct Written {
    const char* name;
    LONG tag;
    LONG rate;
    LONG channels;
    LONG bits;             // of the PCM handed in
    const char* rawFormat;  // ffmpeg's name for that PCM
    const char* codec;      // what ffprobe must see
    const char* reference;  // ffmpeg encoder making the same stream from the same PCM, or null: exact PCM
    int tolerance;          // of the decodings against the reference's
};

void PrintTo(const Written& w, std::ostream* os) { *os << w.name; }

// Mu-law and A-law have tolerance 0, so they must decode to exactly what ffmpeg's encoder yields.
// IMA4 may differ by up to 64 per sample.
const Written kWritten[] = {
    {"pcm16_stereo", WAVE_FORMAT_PCM, 44100, 2, 16, "s16le", "pcm_s16be", nullptr, 0},
    {"pcm8_mono", WAVE_FORMAT_PCM, 11025, 1, 8, "u8", "pcm_s8", nullptr, 0},
    {"pcm24_stereo", WAVE_FORMAT_PCM, 48000, 2, 24, "s24le", "pcm_s24be", nullptr, 0},
    {"ulaw", WAVE_FORMAT_MULAW, 8000, 1, 16, "s16le", "pcm_mulaw", "pcm_mulaw", 0},
    {"alaw", WAVE_FORMAT_ALAW, 8000, 1, 16, "s16le", "pcm_alaw", "pcm_alaw", 0},
    {"ima4_stereo", WAVE_FORMAT_AIFC_IMA4, 44100, 2, 16, "s16le", "adpcm_ima_qt", "adpcm_ima_qt", 64},
};

class AiffWrittenEndToEnd : public ::testing::TestWithParam<Written> {
protected:
    void SetUp() override
    {
        ORVI_SKIP_WITHOUT_TOOLS(kTools);
    }
    TempDir dir;
};

TEST_P(AiffWrittenEndToEnd, ToolsReadTheLengthAndTheSamples)
{
    const Written& w = GetParam();
    const std::string source = dir.file("source.wav");
    // -R makes sox produce the same signal on every run. In stereo the channels get different
    // tones, so swapped channels would show.
    ASSERT_EQ(run("sox -R -n -r " + std::to_string(w.rate) + " -c " + std::to_string(w.channels) + " -b " +
                  std::to_string(w.bits) + " " + shellQuoted(source) + " synth 1.37 sine 300-2000 sine 500 gain -4"),
              0);
    // This PCM is both what gets written and what the uncompressed rows must give back.
    const auto pcm = ffmpegDecoding(source, w.rawFormat);
    const std::size_t frameBytes = static_cast<std::size_t>(w.channels) * (w.bits / 8);
    const long long frames = static_cast<long long>(pcm.size() / frameBytes);

    const std::string out = dir.file(std::string(w.name) + ".aifc");
    {
        // This object only supplies the format and opens no file. The block lets go of it and of
        // the format before the tools read the output.
        auto probe = createAudioFile();
        probe->put_FileType(FILETYPE_AIFF);
        auto format = offeredFormat(probe.get(), w.tag, {w.rate, w.channels, w.bits});
        ASSERT_TRUE(format);
        // 4321 is not a multiple of 64, so IMA4 packets run across buffer borders. At 44100 Hz the
        // 1.37 s are 60417 frames: 13 full buffers and one of 4244 frames.
        writeThroughComponent(out, FILETYPE_AIFF, format.get(), pcmBlock(w.rate, w.channels, w.bits), pcm,
                              4321 * frameBytes);
    }
    EXPECT_EQ(probeStream(out, "codec_name,sample_rate,channels"),
              std::string(w.codec) + "," + std::to_string(w.rate) + "," + std::to_string(w.channels));
    const long long probed = std::stoll(probeStream(out, "duration_ts"));
    // The division rounds up to whole packets: 60417 frames become 945 packets, or 60480 frames.
    if (w.tag == WAVE_FORMAT_AIFC_IMA4) {
        // Whole packets of 64 frames; the last one is completed with silence.
        EXPECT_EQ(probed, (frames + 63) / 64 * 64);
    } else {
        EXPECT_EQ(probed, frames);
    }

    const auto decoded = ffmpegDecoding(out, w.rawFormat);
    if (!w.reference) {
        // sox reads AIFC only without compression.
        std::string soxSamples;
        ASSERT_EQ(run("sox --i -s " + shellQuoted(out), &soxSamples), 0);
        EXPECT_EQ(std::stoll(soxSamples), frames);
        EXPECT_TRUE(decoded == pcm) << "ffmpeg decodes other samples than were written";
        // Raw 8-bit PCM is unsigned here and wider PCM signed and little-endian, so sox is asked
        // for exactly the layout of `pcm`.
        const auto bySox = toolOutput("sox " + shellQuoted(out) + " -t raw -e " + (w.bits == 8 ? "unsigned" : "signed") +
                                      " -L -");
        EXPECT_TRUE(bySox == pcm) << "sox decodes other samples than were written";
        return;
    }
    const std::string reference = dir.file("reference.aifc");
    // Encodes the same source with ffmpeg, so both decodings have gone through the same kind of
    // loss and can be compared with each other.
    ASSERT_EQ(run("ffmpeg -v error -i " + shellQuoted(source) + " -c:a " + w.reference + " " + shellQuoted(reference)), 0);
    const auto expected = asInt16(ffmpegDecoding(reference, "s16le"));
    const auto got = asInt16(decoded);
    // Not an equality, because the silence that fills the last IMA4 packet makes the decoding
    // longer than the source.
    ASSERT_GE(got.size(), static_cast<std::size_t>(frames) * w.channels);
    // Both streams start at frame 0, unlike in the seek test.
    const Alignment a = align(got, expected, w.channels, 0, 0);
    EXPECT_LE(a.worstDifference, w.tolerance);
    EXPECT_GT(a.correlation, 0.999);
}

INSTANTIATE_TEST_SUITE_P(Formats, AiffWrittenEndToEnd, ::testing::ValuesIn(kWritten),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvi::test
