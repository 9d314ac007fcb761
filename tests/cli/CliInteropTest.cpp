// orviaudio on files made by ffmpeg, sox, lame and mid3v2: info --json against ffprobe, decode
// against ffmpeg's own decoding, bit for bit, and the tags of an MP3 file.
#include <gtest/gtest.h>

#include "cli/CliTesting.h"

namespace orvi::test {
namespace {

using nlohmann::json;

// One row of the table: how to make a WAVE file and what info and decode should give for it. The
// name serves both as the test's suffix and as the file's name, so it has to be unique and made of
// letters, digits and underscores.
struct Made {
    const char* name;
    const char* command;  // makes $F
    // The tag expected in the file's own header: 1 is PCM, 3 is IEEE float, 0xFFFE the extensible
    // layout, which ffmpeg writes here for the rows above 16 bits and for six channels.
    int formatTag, sampleRate, channels;
    // Bits per sample after decoding, which can differ from the file's own: f32_sox_44k holds
    // 32-bit floats and decodes to 16 bits.
    int decodedBits;
    // Has to agree with decodedBits (24 goes with s24le), since source and output are both turned
    // into this format before they are compared.
    const char* rawFormat;  // ffmpeg's raw sample format of the decoded layout
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of the struct's bytes.
void PrintTo(const Made& m, std::ostream* os) { *os << m.name; }

const Made kFiles[] = {
    {"u8_mono_11k", "ffmpeg -v error -f lavfi -i sine=f=300:d=1.3:r=11025 -c:a pcm_u8 $F", 1, 11025, 1, 8, "u8"},
    {"s16_stereo_44k", "ffmpeg -v error -f lavfi -i sine=f=440:d=2:r=44100 -ac 2 -c:a pcm_s16le $F", 1, 44100, 2, 16,
     "s16le"},
    {"s24_stereo_48k", "ffmpeg -v error -f lavfi -i sine=f=1000:d=1:r=48000 -ac 2 -c:a pcm_s24le $F", 0xFFFE, 48000, 2, 24,
     "s24le"},
    {"s32_stereo_96k", "ffmpeg -v error -f lavfi -i sine=f=523:d=0.5:r=96000 -ac 2 -c:a pcm_s32le $F", 0xFFFE, 96000, 2, 32,
     "s32le"},
    {"f32_ext_44k", "ffmpeg -v error -f lavfi -i sine=f=440:d=1:r=44100 -ac 2 -c:a pcm_f32le $F", 0xFFFE, 44100, 2, 32,
     "s32le"},
    {"f32_sox_44k", "sox -R -n -r 44100 -c 2 -e floating-point -b 32 $F synth 1 sine 440 sine 660 gain -2", 3, 44100, 2, 16,
     "s16le"},
    {"s16_51_48k",
     "ffmpeg -v error -f lavfi -i sine=f=440:d=1:r=48000 -af 'pan=5.1|c0=c0|c1=0.8*c0|c2=0.6*c0|c3=0.1*c0|c4=0.4*c0|c5=0.2*c0' "
     "-c:a pcm_s16le $F",
     0xFFFE, 48000, 6, 16, "s16le"},
    {"s16_mono_8k_sox", "sox -R -n -r 8000 -c 1 -b 16 $F synth 1.5 sine 440 gain -3", 1, 8000, 1, 16, "s16le"},
};

// The samples as bare bytes without a header, so two results can be compared directly. A failing
// ffmpeg is recorded but does not stop the test; callers check for an empty string where two empty
// results would pass as equal.
std::string decodedByFfmpeg(const std::string& path, const std::string& rawFormat)
{
    std::string out;
    EXPECT_EQ(run("ffmpeg -v error -i " + shellQuoted(path) + " -f " + rawFormat + " -", &out), 0) << path;
    return out;
}

// "codec,channels,duration_ts" of the first stream as ffprobe sees it.
std::string probed(const std::string& path)
{
    // The csv line ends with a newline, which is stripped below so that callers can compare with
    // plain text.
    std::string out;
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,channels,duration_ts -of csv=p=0 " + shellQuoted(path), &out),
              0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// For a WAVE stream the time base is one sample period, so duration_ts counts frames. std::stoll
// stops at the newline and throws when ffprobe printed no number, which GoogleTest reports as a
// failure.
long long probedFrames(const std::string& path)
{
    std::string out;
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " + shellQuoted(path), &out), 0);
    return std::stoll(out);
}

class CliInteropTest : public ::testing::TestWithParam<Made> {
protected:
    // Runs before each test body with a fixture of its own, so the tests share no files. A skip or
    // a failed ASSERT in here also keeps the body from running.
    void SetUp() override
    {
        if (!haveTool("ffmpeg") || !haveTool("sox")) GTEST_SKIP() << "ffmpeg and sox are needed";
        source_ = dir_.file(std::string(GetParam().name) + ".wav");
        ASSERT_EQ(run(withPath(GetParam().command, source_)), 0);
    }

    TempDir dir_;
    std::string source_;
};

TEST_P(CliInteropTest, InfoAgreesWithFfprobe)
{
    const Made& m = GetParam();
    auto r = orviaudio({"info", "--json", source_});
    ASSERT_EQ(r.status, 0) << r.err;
    // at(0) throws on an empty list, where operator[] would have undefined behaviour.
    const json info = parseJson(r.out).at(0);
    EXPECT_EQ(info["fileType"], 1);
    EXPECT_EQ(info["formatTag"], m.formatTag);
    EXPECT_EQ(info["sampleRate"], m.sampleRate);
    EXPECT_EQ(info["channels"], m.channels);
    // The count comes from ffprobe and not from the table, because a duration need not give whole
    // frames: 1.3 s at 11025 Hz is 14332.5.
    EXPECT_EQ(info["totalSamples"], probedFrames(source_));
    EXPECT_EQ(info["decodedFormat"]["sampleRate"], m.sampleRate);
    EXPECT_EQ(info["decodedFormat"]["channels"], m.channels);
    EXPECT_EQ(info["decodedFormat"]["bitsPerSample"], m.decodedBits);
}

TEST_P(CliInteropTest, DecodeGivesFfmpegsSamplesBitForBit)
{
    const Made& m = GetParam();
    const std::string output = dir_.file("decoded.wav");
    auto r = orviaudio({"decode", source_, "-o", output});
    ASSERT_EQ(r.status, 0) << r.err;
    // Source and output go through the same ffmpeg command, so equal bytes mean equal samples,
    // whatever the two headers look like. For the float rows this also covers the conversion to
    // integers.
    const std::string expected = decodedByFfmpeg(source_, m.rawFormat);
    ASSERT_FALSE(expected.empty());
    // Compared inside EXPECT_TRUE so that a mismatch does not print whole files of binary data.
    EXPECT_TRUE(decodedByFfmpeg(output, m.rawFormat) == expected);
    EXPECT_EQ(probedFrames(output), probedFrames(source_));
    // The samples could match even if the speaker positions were lost, so the six-channel row
    // checks the layout that ffprobe derives from the header.
    if (m.channels == 6) {
        std::string layout;
        run("ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 " + shellQuoted(output), &layout);
        EXPECT_EQ(layout, "5.1\n");
    }
}

TEST_P(CliInteropTest, DecodeCutMatchesTheSameStretchOfFfmpegsSamples)
{
    const Made& m = GetParam();
    const std::string output = dir_.file("cut.wav");
    // Whole frames at every rate of the table.
    auto r = orviaudio({"decode", source_, "-o", output, "--start", "200", "--duration", "400"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string all = decodedByFfmpeg(source_, m.rawFormat);
    // Bytes per frame, found from the decoded size: 16-bit stereo gives 4, six channels of 16 bits
    // give 12.
    const std::size_t frameBytes = all.size() / static_cast<std::size_t>(probedFrames(source_));
    // 200 ms is a fifth of the rate and 400 ms two fifths: at 11025 Hz the cut starts at frame
    // 2205 and has 4410 frames. A rate not divisible by 5 would need rounding here.
    const std::size_t first = static_cast<std::size_t>(m.sampleRate / 5);
    const std::size_t count = static_cast<std::size_t>(m.sampleRate * 2 / 5);
    // substr stops at the end of the string, which s32_stereo_96k relies on: its 0.5 s hold 48000
    // frames, so from frame 19200 only 28800 of the 38400 asked for remain, and the decoded cut
    // has to end there too.
    EXPECT_TRUE(decodedByFfmpeg(output, m.rawFormat) == all.substr(first * frameBytes, count * frameBytes));
}

INSTANTIATE_TEST_SUITE_P(Tools, CliInteropTest, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliInteropWritten, SelfWrittenWavePassesFfprobeAndSox)
{
    if (!haveTool("ffprobe") || !haveTool("sox")) GTEST_SKIP() << "ffprobe and sox are needed";
    TempDir dir;
    const std::string source = dir.file("source.wav");
    // 66150 frames, 1.5 s. Starting at 100 ms drops 4410 of them, which leaves the 61740 expected
    // below.
    writeFile(source, pcmWave(44100, 2, 16, pattern16(44100 * 3 / 2, 2)));
    const std::string output = dir.file("decoded.wav");
    ASSERT_EQ(orviaudio({"decode", source, "-o", output, "--start", "100"}).status, 0);
    EXPECT_EQ(probed(output), "pcm_s16le,2,61740");
    std::string samples;
    EXPECT_EQ(run("sox --i -s " + shellQuoted(output), &samples), 0);
    EXPECT_EQ(samples, "61740\n");
}

TEST(CliInteropStreams, ToolsReadWhatAPipeGets)
{
    if (!haveTool("ffmpeg") || !haveTool("sox")) GTEST_SKIP() << "ffmpeg and sox are needed";
    TempDir dir;
    const std::string source = dir.file("source.wav");
    const auto samples = pattern16(44100 * 2, 2);
    writeFile(source, pcmWave(44100, 2, 16, samples));
    // The pattern's bytes are 16-bit little-endian samples already, the form in which both tools
    // return them below.
    const std::string expected(samples.begin(), samples.end());

    // WAVE whose sizes say "to the end": sox and ffmpeg read every sample.
    std::string bySox, byFfmpeg;
    // By default a shell pipeline gives the status of its last command, so a failure of orviaudio
    // would show up in the samples rather than in the status. sox needs "-t wav" because a pipe
    // has no extension to tell the type.
    EXPECT_EQ(run(orviaudioCommand({"decode", source, "-o", "-"}) + " | sox -t wav - -t raw - 2>/dev/null", &bySox), 0);
    EXPECT_TRUE(bySox == expected);
    EXPECT_EQ(run(orviaudioCommand({"decode", source, "-o", "-"}) + " | ffmpeg -v error -i - -f s16le -", &byFfmpeg), 0);
    EXPECT_TRUE(byFfmpeg == expected);

    // Coded types decode from the pipe as the finished file does.
    for (const char* type : {"flac", "ogg", "aac", "ac3", "mp2"}) {
        SCOPED_TRACE(type);
        const std::string file = dir.file(std::string("whole.") + type);
        // The reference is the same type written to a regular file, since the lossy types do not
        // give the source's samples back.
        ASSERT_EQ(orviaudio({"convert", source, "-o", file}).status, 0);
        std::string piped;
        // Standard output has no extension to choose the type by, so --to names it.
        EXPECT_EQ(run(orviaudioCommand({"convert", source, "--to", type, "-o", "-"}) + " | ffmpeg -v error -i - -f s16le -",
                      &piped),
                  0);
        EXPECT_FALSE(piped.empty());
        EXPECT_TRUE(piped == decodedByFfmpeg(file, "s16le"));
    }
}

TEST(CliInteropTags, Id3TagsOfAnMp3FileComeOutInJson)
{
    if (!haveTool("lame") || !haveTool("mid3v2") || !haveTool("ffmpeg")) GTEST_SKIP() << "lame, mid3v2 and ffmpeg are needed";
    TempDir dir;
    const std::string wave = dir.file("source.wav"), mp3 = dir.file("tagged.mp3"), png = dir.file("cover.png");
    writeFile(wave, pcmWave(44100, 2, 16, pattern16(44100, 2)));
    ASSERT_EQ(run("lame --quiet -b 128 " + shellQuoted(wave) + " " + shellQuoted(mp3)), 0);
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i color=red:s=32x16 -frames:v 1 " + shellQuoted(png)), 0);
    // Holds what JSON has to escape (quotes, a backslash, a tab) and a four-byte UTF-8 character,
    // which takes a surrogate pair in UTF-16.
    const std::string title = "T\xC3\xAFtle \"quoted\" \\ tab\there \xF0\x9F\x8E\xB5";
    ASSERT_EQ(run("mid3v2 -t " + shellQuoted(title) + " -a '\xC3\x84rtist' -A Album -y 2001 -T 7 -g Rock -c 'a comment' "
                  "--picture " + shellQuoted(png) + " " + shellQuoted(mp3) + " >/dev/null"),
              0);

    auto r = orviaudio({"info", "--json", mp3});
    ASSERT_EQ(r.status, 0) << r.err;
    const json info = parseJson(r.out).at(0);
    EXPECT_EQ(info["fileType"], 3);
    EXPECT_EQ(info["formatTag"], 0x55);
    const json& tags = info["tags"];
    EXPECT_EQ(tags["title"], title);
    EXPECT_EQ(tags["artist"], "\xC3\x84rtist");
    EXPECT_EQ(tags["album"], "Album");
    EXPECT_EQ(tags["comment"], "a comment");
    EXPECT_EQ(tags["genre"], "Rock");
    EXPECT_EQ(tags["year"], 2001);
    EXPECT_EQ(tags["trackNumber"], 7);
    // Whole objects are compared, so a further key under "picture" would fail this as well as a
    // wrong size.
    EXPECT_EQ(tags["picture"], json({{"width", 32}, {"height", 16}}));

    // Converted, the tags come along (the picture too where the container holds one), unless
    // --no-tags; copied, the stream keeps its frames and its gapless header, so it decodes as
    // the original does.
    const std::string flac = dir.file("tagged.flac"), bare = dir.file("bare.flac"), copy = dir.file("copy.mp3");
    ASSERT_EQ(orviaudio({"convert", mp3, "-o", flac}).status, 0);
    ASSERT_EQ(orviaudio({"convert", mp3, "-o", bare, "--no-tags"}).status, 0);
    auto c = orviaudio({"convert", mp3, "--copy", "-o", copy});
    ASSERT_EQ(c.status, 0) << c.err;
    // The list follows the order of the arguments: 0 is the FLAC file, 1 the one without tags, 2
    // the copy.
    auto converted = orviaudio({"info", "--json", flac, bare, copy});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const json list = parseJson(converted.out);
    for (const json& carried : {list[0]["tags"], list[2]["tags"]}) {
        EXPECT_EQ(carried["title"], title);
        EXPECT_EQ(carried["artist"], "\xC3\x84rtist");
        EXPECT_EQ(carried["year"], 2001);
        EXPECT_EQ(carried["trackNumber"], 7);
    }
    EXPECT_EQ(list[2]["tags"]["picture"], json({{"width", 32}, {"height", 16}}));
    EXPECT_EQ(list[0]["fileType"], 8);
    EXPECT_EQ(list[1]["tags"]["title"], "");
    // The key has to be present with a null value; operator[] on a const json must not be given a
    // missing key.
    EXPECT_TRUE(list[1]["tags"]["picture"].is_null());
    EXPECT_EQ(list[2]["fileType"], 3);
    const std::string original = decodedByFfmpeg(mp3, "s16le");
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(decodedByFfmpeg(copy, "s16le"), original);
}

struct GaplessCopy {
    const char* name;
    const char* lame;  // options
};

void PrintTo(const GaplessCopy& c, std::ostream* os) { *os << c.name; }

class CliGaplessCopy : public testing::TestWithParam<GaplessCopy> {};

// A copied MP3 keeps the encoder delay and padding in a header frame of its own, so ffmpeg and
// mpg123 trim it as they trim the original: the same samples, and ffprobe the same duration.
TEST_P(CliGaplessCopy, DecodesToTheOriginalsLength)
{
    ORVI_SKIP_WITHOUT_TOOLS({"lame", "ffmpeg", "ffprobe", "mpg123"});
    TempDir dir;
    const std::string wave = dir.file("source.wav"), mp3 = dir.file("source.mp3"), copy = dir.file("copy.mp3");
    // Two seconds of stereo.
    writeFile(wave, pcmWave(44100, 2, 16, pattern16(88200, 2)));
    ASSERT_EQ(run(std::string("lame --quiet ") + GetParam().lame + " " + shellQuoted(wave) + " " + shellQuoted(mp3)), 0);
    auto c = orviaudio({"convert", mp3, "--copy", "-o", copy});
    ASSERT_EQ(c.status, 0) << c.err;

    const std::string ffmpegOriginal = decodedByFfmpeg(mp3, "s16le"), ffmpegCopy = decodedByFfmpeg(copy, "s16le");
    // The sizes are compared first because they print as numbers: a wrongly trimmed delay shows as
    // a difference in bytes, four to a stereo frame.
    EXPECT_EQ(ffmpegCopy.size(), ffmpegOriginal.size());
    EXPECT_TRUE(ffmpegCopy == ffmpegOriginal);
    std::string mpg123Original, mpg123Copy;
    // A second decoder with its own gapless trimming; -s writes the raw samples to standard
    // output.
    ASSERT_EQ(run("mpg123 -q -s " + shellQuoted(mp3), &mpg123Original), 0);
    ASSERT_EQ(run("mpg123 -q -s " + shellQuoted(copy), &mpg123Copy), 0);
    EXPECT_EQ(mpg123Copy.size(), mpg123Original.size());
    EXPECT_TRUE(mpg123Copy == mpg123Original);
    // start_time is included because a header frame that is not recognised can shift the start
    // even where the duration agrees.
    const std::string probe = "ffprobe -v error -show_entries format=start_time,duration -of csv=p=0 ";
    std::string probedOriginal, probedCopy;
    ASSERT_EQ(run(probe + shellQuoted(mp3), &probedOriginal), 0);
    ASSERT_EQ(run(probe + shellQuoted(copy), &probedCopy), 0);
    EXPECT_EQ(probedCopy, probedOriginal);

    auto info = orviaudio({"info", "--json", mp3, copy});
    ASSERT_EQ(info.status, 0) << info.err;
    const json both = parseJson(info.out);
    EXPECT_EQ(both[1]["totalSamples"], both[0]["totalSamples"]);
}

// Constant (an Info frame) and variable bit rate (Xing), and MPEG-2 and 2.5 mono streams whose
// frames are too small for the header at their own bit rate.
const GaplessCopy kGaplessCopies[] = {
    {"cbr128", "-b 128"},
    {"vbr", "-V 2"},
    {"mpeg2_mono_32k", "-b 32 -m m --resample 22.05"},
    {"mpeg25_mono_8k", "-b 8 -m m --resample 8"},
};
INSTANTIATE_TEST_SUITE_P(Copies, CliGaplessCopy, testing::ValuesIn(kGaplessCopies),
                         [](const testing::TestParamInfo<GaplessCopy>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvi::test
