// Gapless MPEG layer 3 through the audio file object: files whose Xing or Info frame carries a
// LAME tag (lame, ffmpeg's libmp3lame, the object's own writer) decode to exactly ffmpeg's
// samples, with its length and no offset, and seeks keep audioCurrentTime on the sample that
// is read next.
#include "core/EndToEndTesting.h"

namespace orvi::test {
namespace {

using namespace e2e;

struct Case {
    const char* name;
    const char* command;  // makes OUT.mp3 from IN (3 s, stereo, 44100 Hz WAVE); null: our writer
    LONG sampleRate;
    LONG channels;
    LONG bitrate = 0;     // our writer's bit rate
    double quality = -1;  // our writer's VBR quality, when not negative
};

const Case kCases[] = {
    {"lame_cbr128_44k", "lame --quiet -b 128 IN OUT.mp3", 44100, 2},
    {"lame_vbr_44k", "lame --quiet -V 2 IN OUT.mp3", 44100, 2},
    {"lame_abr_id3v2_48k", "lame --quiet --resample 48 --abr 160 --add-id3v2 --tt Title IN OUT.mp3", 48000, 2},
    // 576 samples a frame: the delays span two frames.
    {"lame_cbr64_22k_mono", "lame --quiet --resample 22.05 -m m -b 64 IN OUT.mp3", 22050, 1},
    {"ffmpeg_cbr192_48k", "ffmpeg -v error -i IN -ar 48000 -c:a libmp3lame -b:a 192k OUT.mp3", 48000, 2},
    {"ffmpeg_vbr_22k", "ffmpeg -v error -i IN -ar 22050 -c:a libmp3lame -q:a 4 OUT.mp3", 22050, 2},
    {"written_cbr128_44k", nullptr, 44100, 2, 128000},
    {"written_vbr_44k", nullptr, 44100, 2, 128000, 2},
    {"written_cbr64_22k_mono", nullptr, 22050, 1, 64000},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::initializer_list<std::string_view> kTools = {"ffmpeg", "lame", "sox"};

// The source's PCM through the object, written as an MPEG layer 3 file by the object.
void writeThroughComponent(const std::string& source, const std::string& out, const Case& c)
{
    auto reader = openThroughComponent(source);
    auto writer = createAudioFile();
    ASSERT_TRUE(reader && writer);
    ASSERT_EQ(writer->put_FileType(FILETYPE_MPEG), S_OK);
    auto format = offeredFormat(writer.get(), WAVE_FORMAT_MPEGLAYER3, {c.sampleRate, c.channels, 0, c.bitrate});
    ASSERT_TRUE(format) << "no MPEG layer 3 output format offered";
    ASSERT_EQ(writer->put_audioFormat(format.get()), S_OK);
    if (c.quality >= 0) {
        VARIANT quality;
        VariantInit(&quality);
        quality.vt = VT_R8;
        quality.dblVal = c.quality;
        ASSERT_EQ(writer->SetAdditionalParam(Bstr("AudioCompress::Quality").get(), quality), S_OK);
    }
    ASSERT_EQ(writer->CreateVideoFile(Bstr(out).get()), S_OK);
    writeEverythingDecoded(reader.get(), writer.get());
}

// Interleaved frames [from, from + frames) of a decoding, cut at its end.
std::vector<std::int16_t> framesOf(const std::vector<std::int16_t>& all, int channels, long from, long frames)
{
    const auto begin = std::min(all.size(), static_cast<std::size_t>(std::max(from, 0L)) * channels);
    const auto end = std::min(all.size(), begin + static_cast<std::size_t>(frames) * channels);
    return {all.begin() + static_cast<std::ptrdiff_t>(begin), all.begin() + static_cast<std::ptrdiff_t>(end)};
}

int worstDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b)
{
    int worst = a.size() == b.size() ? 0 : 1 << 16;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

class MpegGapless : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        if (!missingTools(kTools).empty()) return;
        sources_ = new TempDir;
        ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + shellQuoted(source()) +
                      " synth 3 sine 150-5000 sine 700-260 tremolo 3 40 gain -4"),
                  0);
    }
    static void TearDownTestSuite()
    {
        delete sources_;
        sources_ = nullptr;
    }
    static std::string source() { return sources_->file("source.wav"); }

    void SetUp() override
    {
        ORVI_SKIP_WITHOUT_TOOLS(kTools);
        const Case& c = GetParam();
        path = dir.file(std::string(c.name) + ".mp3");
        if (c.command) {
            const std::string command =
                substitute(c.command, {{"IN", shellQuoted(source())}, {"OUT", shellQuoted(dir.file(c.name))}});
            ASSERT_EQ(run(command), 0) << command;
        } else {
            writeThroughComponent(source(), path, c);
        }
        theirs = asInt16(ffmpegDecoding(path, "s16le"));
        ASSERT_GT(theirs.size(), static_cast<std::size_t>(2 * c.sampleRate * c.channels));
        theirFrames = static_cast<long>(theirs.size()) / c.channels;
    }

    TempDir dir;
    std::string path;
    std::vector<std::int16_t> theirs;
    long theirFrames = 0;
    static TempDir* sources_;
};

TempDir* MpegGapless::sources_ = nullptr;

TEST_P(MpegGapless, LengthAndEverySampleAreFfmpegs)
{
    const Case& c = GetParam();
    auto file = openThroughComponent(path);
    ASSERT_TRUE(file);
    const OpenedFormat f = describe(file.get());
    EXPECT_EQ(f.formatTag, WAVE_FORMAT_MPEGLAYER3);
    EXPECT_EQ(f.sampleRate, c.sampleRate);
    // ffmpeg trims only by a LAME tag: with one, it decodes just the source's 3 seconds.
    EXPECT_EQ(theirFrames, 3 * c.sampleRate);
    EXPECT_EQ(std::llround(f.durationMs * c.sampleRate / 1000.0), theirFrames);

    // An odd read size, so that reads end inside decoded chunks and the padding inside a read.
    const auto ours = asInt16(readToEnd(file.get(), 1001));
    EXPECT_EQ(static_cast<long>(ours.size()) / c.channels, theirFrames);
    EXPECT_LE(worstDifference(ours, theirs), 1);

    // Back to the start after reading it all: the delays are dropped again.
    ASSERT_EQ(file->Seek(0), S_OK);
    EXPECT_EQ(currentTime(file.get()), 0);
    const auto again = asInt16(readToEnd(file.get(), 4096, static_cast<std::size_t>(c.sampleRate) * c.channels * 2));
    EXPECT_LE(worstDifference(again, framesOf(theirs, c.channels, 0, static_cast<long>(again.size()) / c.channels)), 1);
}

// After Seek(ms) the samples read are ffmpeg's from audioCurrentTime on, from the first one:
// the decoder is filled by the frames before the one landed on.
TEST_P(MpegGapless, SeeksReadFfmpegsSamplesFromAudioCurrentTime)
{
    const Case& c = GetParam();
    auto file = openThroughComponent(path);
    ASSERT_TRUE(file);
    double duration = 0;
    file->get_audioDuration(&duration);
    struct Target {
        double ms;
    };
    for (const Target t : {Target{1500}, Target{0.5}, Target{700}, Target{duration - 40}, Target{0}, Target{2222.5}}) {
        SCOPED_TRACE(testing::Message() << "Seek(" << t.ms << ")");
        ASSERT_EQ(file->Seek(t.ms), S_OK);
        const double now = currentTime(file.get());
        EXPECT_NEAR(now, t.ms, 1.5 * 1000.0 / c.sampleRate);
        const long at = std::lround(now * c.sampleRate / 1000.0);
        const auto ours = asInt16(readToEnd(file.get(), 777, static_cast<std::size_t>(c.sampleRate / 2) * c.channels * 2));
        const long oursFrames = static_cast<long>(ours.size()) / c.channels;
        // Reads of 777 up to half a second, or what is left before the end: nothing of the padding.
        EXPECT_EQ(oursFrames, std::min<long>((c.sampleRate / 2 + 776) / 777 * 777, theirFrames - at)) << "from sample " << at;
        EXPECT_LE(worstDifference(framesOf(ours, c.channels, 0, oursFrames),
                                  framesOf(theirs, c.channels, at, oursFrames)),
                  1)
            << "from sample " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, MpegGapless, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvi::test
