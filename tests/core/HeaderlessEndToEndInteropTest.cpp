// Headerless files and ".orvif" through the audio file object: ".pcm", ".raw" and ".vox" files
// made by sox open with the assumed layout and the tools' length and decode like ffmpeg; a host
// that puts the real layout gets the length and samples of that layout; ".orvif" files written
// through the object hold the stream's format and read back bit-exact.
#include "core/EndToEndTesting.h"

namespace orvi::test {
namespace {

using namespace e2e;

// Shared by all three fixtures. At namespace scope the list's backing array lives as long as the
// list itself.
const std::initializer_list<std::string_view> kTools = {"ffmpeg", "ffprobe", "sox"};

// One file to make and open. The tag also tells the tests how to count frames and how many samples
// a byte of the file holds.
struct Headerless {
    const char* file;
    const char* command;        // makes $F
    LONG formatTag;
    const char* ffmpegInput;    // what ffmpeg must be told about the file
};

void PrintTo(const Headerless& h, std::ostream* os) { *os << h.file; }

// 16-bit mono at 8000 Hz is what a headerless file is taken to hold; VOX is OKI ADPCM.
const Headerless kHeaderless[] = {
    {"tone.pcm", "sox -R -n -r 8000 -c 1 -b 16 -e signed -t raw $F synth 1.3 sine 300-1200 gain -3", WAVE_FORMAT_PCM,
     "-f s16le -ar 8000 -ac 1"},
    {"tone.raw", "sox -R -n -r 8000 -c 1 -b 16 -e signed -t raw $F synth 0.77 sine 440 sine 1000", WAVE_FORMAT_PCM,
     "-f s16le -ar 8000 -ac 1"},
    {"voice.vox", "sox -R -n -r 8000 -c 1 -t vox $F synth 1.5 sine 300-2500 gain -2", 0x17,
     "-f u8 -ar 8000 -ac 1 -c:a adpcm_ima_oki"},
};

class HeaderlessEndToEnd : public ::testing::TestWithParam<Headerless> {
protected:
    void SetUp() override
    {
        ORVI_SKIP_WITHOUT_TOOLS(kTools);
    }
    // googletest builds a new fixture for each test, so each one makes its own file and depends on
    // no other test.
    TempDir dir;
};

TEST_P(HeaderlessEndToEnd, OpensAsEightKilohertzMonoAndDecodesLikeFfmpeg)
{
    const Headerless& h = GetParam();
    const std::string path = dir.file(h.file);
    ASSERT_EQ(run(withPath(h.command, path)), 0) << h.command;
    auto file = openThroughComponent(path);
    ASSERT_TRUE(file);
    const OpenedFormat f = describe(file.get());
    EXPECT_EQ(f.fileType, FILETYPE_HEADERLESS);
    EXPECT_EQ(f.formatTag, h.formatTag);
    EXPECT_EQ(f.sampleRate, 8000);
    EXPECT_EQ(f.channels, 1);

    // ffprobe cannot read VOX; sox counts it.
    long long frames = 0;
    if (h.formatTag == 0x17) {
        std::string soxSamples;
        ASSERT_EQ(run("sox --i -s " + shellQuoted(path), &soxSamples), 0);
        frames = std::stoll(soxSamples);
    } else {
        frames = probedFrames(path, 8000, h.ffmpegInput);
    }
    // 8000 Hz is 8 frames a millisecond: the 1.3 s of tone.pcm are 1300 ms, or 10400 frames.
    // Rounding absorbs the floating-point error of the duration.
    EXPECT_EQ(std::llround(f.durationMs * 8.0), frames);

    const auto ours = readToEnd(file.get(), 1000);
    const auto theirs = ffmpegDecoding(path, "s16le", h.ffmpegInput);
    // Both decodings are 16-bit mono, VOX included, so a frame is two bytes: 10400 frames give
    // 20800 bytes.
    EXPECT_EQ(theirs.size(), static_cast<std::size_t>(frames) * 2);
    ASSERT_EQ(ours.size(), theirs.size());
    // Compared inside EXPECT_TRUE, so that a mismatch does not print whole buffers of samples.
    EXPECT_TRUE(ours == theirs) << "decoded samples differ from ffmpeg's";
}

TEST_P(HeaderlessEndToEnd, SeekReadsFfmpegsSamplesFromTheLandingPoint)
{
    const Headerless& h = GetParam();
    const std::string path = dir.file(h.file);
    ASSERT_EQ(run(withPath(h.command, path)), 0);
    auto file = openThroughComponent(path);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Seek(500), S_OK);
    const double now = currentTime(file.get());
    // The landing point may be off by one sample, 0.125 ms. What follows is computed from the
    // reported time and not from the 500 asked for.
    EXPECT_NEAR(now, 500, 1000.0 / 8000);
    const auto ours = readToEnd(file.get(), 777);
    const auto theirs = ffmpegDecoding(path, "s16le", h.ffmpegInput);
    // Bytes of decoded output before the landing point: 500 ms * 8 = 4000 samples, or 8000 bytes.
    const auto skip = static_cast<std::size_t>(std::llround(now * 8.0)) * 2;
    // What was skipped and what was read must add up to the whole decoding, so the seek neither
    // loses nor repeats samples at the end.
    ASSERT_EQ(ours.size() + skip, theirs.size());
    // ffmpeg decoding the file from the byte where the seek landed: two samples a byte for VOX.
    const std::size_t landedByte = h.formatTag == 0x17 ? skip / 4 : skip;
    // An ADPCM decoder carries state from sample to sample, so one started in the middle need not
    // match the tail of a full decoding. The comparison is therefore with ffmpeg started at the
    // same byte: 8000 decoded bytes are 4000 samples, which is byte 2000 of a VOX file and byte
    // 8000 of a PCM one.
    const auto fromThere = ffmpegDecoding(path, "s16le",
                                          "-skip_initial_bytes " + std::to_string(landedByte) + " " + h.ffmpegInput);
    EXPECT_TRUE(ours == fromThere) << "samples after the seek differ from ffmpeg's from the same byte";
}

INSTANTIATE_TEST_SUITE_P(Extensions, HeaderlessEndToEnd, ::testing::ValuesIn(kHeaderless),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             // Test names may hold only letters, digits and underscores: tone.pcm
                             // becomes tone_pcm. Only the first dot is replaced, and a file name
                             // without one would index out of range, so each needs exactly one.
                             name[name.find('.')] = '_';
                             return name;
                         });

// A layout told three ways: as numbers for the object, as options for sox and as a format name for
// ffmpeg. The three must agree in each row, or the comparison is between different readings of the
// same bytes.
struct HostLayout {
    const char* file;
    LONG rate, channels, bits;
    const char* soxEncoding;  // of the file sox makes
    const char* rawFormat;    // ffmpeg's name for that layout
};

void PrintTo(const HostLayout& h, std::ostream* os) { *os << h.file; }

// No row matches the assumed 8000 Hz, 16-bit mono, so a layout that was put but ignored cannot
// pass.
const HostLayout kLayouts[] = {
    {"stereo22k.raw", 22050, 2, 16, "-e signed -b 16", "s16le"},
    {"mono11k_u8.pcm", 11025, 1, 8, "-e unsigned -b 8", "u8"},
    {"stereo48k_s24.raw", 48000, 2, 24, "-e signed -b 24", "s24le"},
};

class HeaderlessHostLayout : public ::testing::TestWithParam<HostLayout> {
protected:
    void SetUp() override
    {
        ORVI_SKIP_WITHOUT_TOOLS(kTools);
    }
    TempDir dir;
};

TEST_P(HeaderlessHostLayout, PuttingTheRealLayoutGivesItsLengthAndSamples)
{
    const HostLayout& l = GetParam();
    const std::string path = dir.file(l.file);
    ASSERT_EQ(run("sox -R -n -r " + std::to_string(l.rate) + " -c " + std::to_string(l.channels) + " " + l.soxEncoding +
                  " -t raw " + shellQuoted(path) + " synth 0.9 sine 440 sine 700 gain -3"),
              0);
    auto file = openThroughComponent(path);
    ASSERT_TRUE(file);
    auto layout = makeFormat(WAVE_FORMAT_PCM, l.rate, l.channels, l.bits);
    // The layout is put on a file that is already open, before the first read, and must change its
    // length. The 79380 bytes of stereo22k.raw would last about 4.96 s as 8000 Hz, 16-bit mono; as
    // 22050 Hz, 16-bit stereo they last 0.9 s.
    ASSERT_EQ(file->put_audioFormat(layout.get()), S_OK);
    const OpenedFormat f = describe(file.get());
    EXPECT_EQ(f.sampleRate, l.rate);
    EXPECT_EQ(f.channels, l.channels);

    const std::string input = std::string("-f ") + l.rawFormat + " -ar " + std::to_string(l.rate) + " -ac " +
                              std::to_string(l.channels);
    const long long frames = probedFrames(path, l.rate, input);
    EXPECT_EQ(std::llround(f.durationMs * l.rate / 1000.0), frames);
    const auto ours = readToEnd(file.get(), 2000);
    // The output format equals the input format, so ffmpeg converts nothing and even the 8-bit and
    // 24-bit samples can be compared byte for byte.
    const auto theirs = ffmpegDecoding(path, l.rawFormat, input);
    // For stereo22k.raw: 19845 frames * 2 channels * 2 bytes = 79380 bytes.
    EXPECT_EQ(theirs.size(), static_cast<std::size_t>(frames) * l.channels * (l.bits / 8));
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
}

INSTANTIATE_TEST_SUITE_P(Layouts, HeaderlessHostLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             name[name.find('.')] = '_';
                             return name;
                         });

// ---- ".orvif" -------------------------------------------------------------------------------

struct OrvifCase {
    const char* name;
    LONG formatTag;  // of the format put for writing
    LONG rate, channels, bits;
    const char* rawFormat;
    // The extensible format adds 22 bytes to the 18, hence 40 in the last row.
    std::size_t headerLength;  // 18 + cbSize
};

void PrintTo(const OrvifCase& o, std::ostream* os) { *os << o.name; }

const OrvifCase kOrvif[] = {
    {"s16_stereo", WAVE_FORMAT_PCM, 44100, 2, 16, "s16le", 18},
    {"u8_mono", WAVE_FORMAT_PCM, 8000, 1, 8, "u8", 18},
    {"s24_51", WAVE_FORMAT_EXTENSIBLE, 48000, 6, 24, "s24le", 40},
};

class OrvifEndToEnd : public ::testing::TestWithParam<OrvifCase> {
protected:
    void SetUp() override
    {
        ORVI_SKIP_WITHOUT_TOOLS(kTools);
    }
    TempDir dir;
};

TEST_P(OrvifEndToEnd, WrittenFileHoldsTheFormatAndReadsBackBitExact)
{
    const OrvifCase& c = GetParam();
    const std::string source = dir.file("source.wav");
    ASSERT_EQ(run("sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b " +
                  std::to_string(c.bits) + " " + shellQuoted(source) + " synth 1.1 sine 200-4000 gain -2"),
              0);
    // For the 5.1 case: 6 channels * 3 bytes = 18 bytes a frame.
    const std::size_t frameBytes = static_cast<std::size_t>(c.channels) * (c.bits / 8);
    const std::string out = dir.file(std::string(c.name) + ".orvif");
    // Collects the bytes handed to the writer. It outlives the block below, which releases reader
    // and writer before the file is examined.
    std::vector<BYTE> written;
    {
        auto reader = openThroughComponent(source);
        ASSERT_TRUE(reader);
        auto writer = createAudioFile();
        ASSERT_EQ(writer->put_FileType(FILETYPE_ORVIF), S_OK);
        auto format = makeFormat(c.formatTag, c.rate, c.channels, c.bits);
        ASSERT_EQ(writer->put_audioFormat(format.get()), S_OK);
        Bstr name(out);
        ASSERT_EQ(writer->CreateVideoFile(name.get()), S_OK);
        for (;;) {
            // Declared inside the loop, so each round starts with an empty pointer and the buffer
            // before it is released.
            ComPtr<IUnknown> buffer;
            // The result code is not looked at: an empty buffer ends the loop, be it from the end
            // of the source or from a failed read. The comparison with ffmpeg after the block
            // tells the two apart.
            reader->ReadAudioSamples(3333, buffer.put());
            if (!buffer) break;
            auto payload = payloadOf(buffer.get());
            written.insert(written.end(), payload.begin(), payload.end());
            ASSERT_EQ(writer->WriteAudio(buffer.get()), S_OK);
        }
        ASSERT_EQ(writer->CloseFile(), S_OK);
    }
    // Without this check a source read only in part would still be written and read back without a
    // difference.
    ASSERT_TRUE(written == ffmpegDecoding(source, c.rawFormat)) << "the source did not read as ffmpeg decodes it";

    const auto bytes = readFile(out);
    // The file is the format followed by the samples, with nothing between or after them: u8_mono
    // has 18 + 8800 = 8818 bytes. The assertion also keeps the byte accesses below in range.
    ASSERT_EQ(bytes.size(), c.headerLength + written.size());
    // The fields are little-endian and read byte by byte: tag at 0, channels at 2, rate at 4,
    // bytes a frame at 12. Three bytes are enough for these rates; 44100 is stored as 44 AC 00.
    EXPECT_EQ(bytes[0] | bytes[1] << 8, c.formatTag);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, c.channels);
    EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16, c.rate);
    EXPECT_EQ(static_cast<std::size_t>(bytes[12] | bytes[13] << 8), frameBytes);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), bytes.begin() + static_cast<long>(c.headerLength)));

    auto back = openThroughComponent(out);
    ASSERT_TRUE(back);
    const OpenedFormat f = describe(back.get());
    EXPECT_EQ(f.fileType, FILETYPE_ORVIF);
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(std::llround(f.durationMs * c.rate / 1000.0), static_cast<long long>(written.size() / frameBytes));
    // Read in other portions than the 3333 used for writing, so the result must not depend on how
    // the samples were cut up.
    const auto readBack = readToEnd(back.get(), 1500);
    EXPECT_TRUE(readBack == written) << "the file reads back other samples than were written";

    // The file has just been read to its end, so this also shows that a seek back works from
    // there.
    ASSERT_EQ(back->Seek(400), S_OK);
    // Taken from the time reported after the seek, rounded to a whole frame: 400 ms at 44100 Hz
    // are 17640 frames, or 70560 bytes of 16-bit stereo.
    const auto skip = static_cast<std::size_t>(std::llround(currentTime(back.get()) * c.rate / 1000.0)) * frameBytes;
    const auto tail = readToEnd(back.get(), 1500);
    // Has to hold before the comparison below, which would otherwise run past the end of the
    // written samples.
    ASSERT_EQ(tail.size() + skip, written.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), written.begin() + static_cast<long>(skip)));
}

INSTANTIATE_TEST_SUITE_P(Layouts, OrvifEndToEnd, ::testing::ValuesIn(kOrvif),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvi::test
