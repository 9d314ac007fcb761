// MPEG audio through the audio file object: MP3 and MP2 streams from lame and ffmpeg open with
// their rate, channels and length, decode like ffmpeg decodes them, and Seek(30000) lands on
// 30 s with ffmpeg's samples from there.
#include "core/EndToEndTesting.h"

namespace orvi::test {
namespace {

using namespace e2e;

enum class Length { Cbr, Xing };

struct Encoded {
    const char* name;
    const char* command;  // makes OUT from IN (35 s, stereo, 44100 Hz WAVE)
    LONG formatTag;
    LONG sampleRate;
    LONG channels;
    Length length;
};

void PrintTo(const Encoded& e, std::ostream* os) { *os << e.name; }

const Encoded kEncoded[] = {
    {"lame_cbr128_44k", "lame --quiet -b 128 IN OUT.mp3", WAVE_FORMAT_MPEGLAYER3, 44100, 2, Length::Cbr},
    {"lame_vbr_44k", "lame --quiet -V 2 IN OUT.mp3", WAVE_FORMAT_MPEGLAYER3, 44100, 2, Length::Xing},
    {"lame_cbr_id3v2_and_v1", "lame --quiet -b 160 --tt Title --ta Artist --add-id3v2 IN OUT.mp3",
     WAVE_FORMAT_MPEGLAYER3, 44100, 2, Length::Cbr},
    {"lame_vbr_id3v1_only", "lame --quiet -V 5 --tt Title --id3v1-only IN OUT.mp3", WAVE_FORMAT_MPEGLAYER3, 44100, 2,
     Length::Xing},
    {"ffmpeg_cbr192_48k", "ffmpeg -v error -i IN -ar 48000 -c:a libmp3lame -b:a 192k OUT.mp3", WAVE_FORMAT_MPEGLAYER3,
     48000, 2, Length::Cbr},
    {"ffmpeg_vbr_48k_tags",
     "ffmpeg -v error -i IN -ar 48000 -c:a libmp3lame -q:a 3 -metadata title=Hi -write_id3v1 1 OUT.mp3",
     WAVE_FORMAT_MPEGLAYER3, 48000, 2, Length::Xing},
    {"ffmpeg_cbr_no_header", "ffmpeg -v error -i IN -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 OUT.mp3",
     WAVE_FORMAT_MPEGLAYER3, 44100, 2, Length::Cbr},
    {"ffmpeg_mpeg2_22k_mono", "ffmpeg -v error -i IN -ar 22050 -ac 1 -c:a libmp3lame -b:a 64k OUT.mp3",
     WAVE_FORMAT_MPEGLAYER3, 22050, 1, Length::Cbr},
    {"lame_mpeg2_24k_vbr", "lame --quiet --resample 24 -V 4 IN OUT.mp3", WAVE_FORMAT_MPEGLAYER3, 24000, 2, Length::Xing},
    {"ffmpeg_mpeg25_8k_mono", "ffmpeg -v error -i IN -ar 8000 -ac 1 -c:a libmp3lame -b:a 16k OUT.mp3",
     WAVE_FORMAT_MPEGLAYER3, 8000, 1, Length::Cbr},
    {"ffmpeg_mp2_48k", "ffmpeg -v error -i IN -ar 48000 -c:a mp2 -b:a 192k -f mp2 OUT.mp2", WAVE_FORMAT_MPEG, 48000, 2,
     Length::Cbr},
    {"ffmpeg_mp2_44k_mono_id3", "ffmpeg -v error -i IN -ac 1 -c:a mp2 -b:a 96k -f mp2 OUT.mp2 && mid3v2 -t Hi -a Me OUT.mp2",
     WAVE_FORMAT_MPEG, 44100, 1, Length::Cbr},
};

const std::initializer_list<std::string_view> kTools = {"ffmpeg", "ffprobe", "lame", "sox", "mid3v2"};

// Samples per frame of the first frame header in the file, by its version and layer bits.
long samplesPerFrame(LONG formatTag, LONG sampleRate)
{
    if (formatTag == WAVE_FORMAT_MPEG) return 1152;
    return sampleRate >= 32000 ? 1152 : 576;
}

class MpegEndToEnd : public ::testing::TestWithParam<Encoded> {
protected:
    static void SetUpTestSuite()
    {
        if (!missingTools(kTools).empty()) return;
        sources_ = new TempDir;
        ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + shellQuoted(source()) +
                      " synth 35 sine 150-5000 sine 700-260 tremolo 3 40 gain -4"),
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
        const Encoded& e = GetParam();
        // "OUT" carries its extension in the template: OUT.mp3, OUT.mp2.
        const std::string templ = e.command;
        path = dir.file(e.name + templ.substr(templ.find("OUT") + 3, 4));
        const std::string command =
            substitute(templ, {{"IN", shellQuoted(source())}, {"OUT", shellQuoted(dir.file(e.name))}});
        ASSERT_EQ(run(command), 0) << command;
    }

    TempDir dir;
    std::string path;
    static TempDir* sources_;
};

TempDir* MpegEndToEnd::sources_ = nullptr;

TEST_P(MpegEndToEnd, OpensWithItsRateChannelsAndLength)
{
    const Encoded& e = GetParam();
    auto file = openThroughComponent(path);
    ASSERT_TRUE(file);
    const OpenedFormat f = describe(file.get());
    EXPECT_EQ(f.fileType, FILETYPE_MPEG);
    EXPECT_EQ(f.formatTag, e.formatTag);
    EXPECT_EQ(f.sampleRate, e.sampleRate);
    EXPECT_EQ(f.channels, e.channels);
    const double probed = std::stod(probeStream(path, "duration")) * 1000.0;
    if (e.length == Length::Cbr) {
        EXPECT_NEAR(f.durationMs, probed, probed * 0.01);
    } else {
        // The LAME tag's delays and padding are left out, as ffmpeg leaves them out.
        const auto frames = static_cast<long long>(ffmpegDecoding(path, "s16le").size()) / (2 * e.channels);
        EXPECT_EQ(std::llround(f.durationMs * e.sampleRate / 1000.0), frames);
    }
}

// Both drop the delays where a LAME tag gives them; elsewhere ffmpeg and the object may start
// some frames apart: the decodings agree after an offset.
constexpr long kMaxAlignment = 3 * 1152;

TEST_P(MpegEndToEnd, DecodesLikeFfmpegAfterAlignment)
{
    const Encoded& e = GetParam();
    auto file = openThroughComponent(path);
    ASSERT_TRUE(file);
    const auto ours = asInt16(readToEnd(file.get(), 10000));
    const auto theirs = asInt16(ffmpegDecoding(path, "s16le"));
    ASSERT_FALSE(theirs.empty());
    const Alignment a = align(ours, theirs, e.channels, -kMaxAlignment, kMaxAlignment, 20000);
    EXPECT_LE(a.worstDifference, 1) << "offset " << a.offset;
    EXPECT_GT(a.correlation, 0.9999);
    const long theirFrames = static_cast<long>(theirs.size()) / e.channels;
    EXPECT_GE(a.overlap, theirFrames - 2 * samplesPerFrame(e.formatTag, e.sampleRate));
    EXPECT_LE(static_cast<long>(ours.size()) / e.channels, theirFrames + kMaxAlignment);
}

// Seek(30000) on the open file, and where the samples read after it sit in ffmpeg's decoding.
struct SeekOutcome {
    double currentTime = 0;
    long claimed = 0;     // ffmpeg's sample at audioCurrentTime
    long delivered = 0;   // ffmpeg's sample that the first one read after the seek is
    Alignment settled;    // of the samples after the first frames
};

SeekOutcome seekToThirtySeconds(const std::string& path, const Encoded& e)
{
    SeekOutcome outcome;
    auto file = openThroughComponent(path);
    if (!file) return outcome;
    // The offset between the two decodings, found from the start.
    const auto head = asInt16(readToEnd(file.get(), 10000, 5 * e.sampleRate * e.channels * 2));
    const auto theirs = asInt16(ffmpegDecoding(path, "s16le"));
    const Alignment start = align(head, theirs, e.channels, -kMaxAlignment, kMaxAlignment, 20000);
    EXPECT_LE(start.worstDifference, 1);

    EXPECT_EQ(file->Seek(30000), S_OK);
    outcome.currentTime = currentTime(file.get());
    const auto afterSeek = asInt16(readToEnd(file.get(), 4000, 2 * e.sampleRate * e.channels * 2));
    EXPECT_GE(afterSeek.size(), static_cast<std::size_t>(e.sampleRate * e.channels));
    if (afterSeek.size() < static_cast<std::size_t>(e.sampleRate * e.channels)) return outcome;

    // Looked for within a second; the decoder is filled before the frame the seek lands on,
    // so the comparison starts with the first sample read.
    outcome.claimed = std::lround(outcome.currentTime * e.sampleRate / 1000.0) + start.offset;
    const long settle = 0;
    outcome.delivered = align(afterSeek, theirs, e.channels, outcome.claimed - e.sampleRate,
                              outcome.claimed + e.sampleRate, settle, 8192, 4)
                            .offset;
    std::vector<std::int16_t> settled(afterSeek.begin() + settle * e.channels, afterSeek.end());
    outcome.settled = align(settled, theirs, e.channels, outcome.delivered + settle, outcome.delivered + settle);
    return outcome;
}

TEST_P(MpegEndToEnd, SeekToThirtySecondsReadsFfmpegsSamplesFromAroundThere)
{
    const Encoded& e = GetParam();
    const SeekOutcome s = seekToThirtySeconds(path, e);
    EXPECT_NEAR(s.currentTime, 30000, samplesPerFrame(e.formatTag, e.sampleRate) * 1000.0 / e.sampleRate);
    EXPECT_LE(s.settled.worstDifference, 1) << "at " << s.delivered - s.claimed << " samples from audioCurrentTime";
    EXPECT_GT(s.settled.correlation, 0.9999);
}

// The samples read after the seek are those of audioCurrentTime.
TEST_P(MpegEndToEnd, SeekDeliversTheSamplesOfAudioCurrentTime)
{
    const Encoded& e = GetParam();
    const SeekOutcome s = seekToThirtySeconds(path, e);
    EXPECT_EQ(s.delivered, s.claimed)
        << "the samples after the seek start " << s.delivered - s.claimed << " samples from audioCurrentTime";
}

INSTANTIATE_TEST_SUITE_P(Encoders, MpegEndToEnd, ::testing::ValuesIn(kEncoded),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvi::test
