// CMpegFile on streams made by lame, ffmpeg and mid3v2, checked against ffprobe: the stream's
// parameters and length, and that seeks land where ffprobe's packets begin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/MpegFile.h"
#include "platform/File.h"
#include "support/TestSupport.h"

using orvi::formats::CMpegFile;
using orvi::test::haveTool;
using orvi::test::run;

namespace {

// How the length is checked: against ffprobe, and for VBR also against the Xing frame count.
enum LengthKind { Cbr, Vbr, VbrSteadyStart };

struct Encoding {
    const char* name;
    const char* source;   // "44" or "48": 10 seconds; "long": 60 seconds, noise after 20
    const char* command;  // {in} and {out} are replaced
    int rate;
    int channels;
    int layer;
    LengthKind kind;
    bool lameTag = true;  // the encoder writes the delays into a LAME tag
};

const Encoding kEncodings[] = {
    {"lame_cbr128_44k", "44", "lame --silent -b 128 {in} {out}", 44100, 2, 3, Cbr},
    {"lame_cbr320_48k", "48", "lame --silent -b 320 {in} {out}", 48000, 2, 3, Cbr},
    {"lame_vbr_44k", "44", "lame --silent -V 2 {in} {out}", 44100, 2, 3, Vbr},
    // The scan's first few hundred frames are all tone: only the Xing header knows the length.
    {"lame_vbr_quiet_start", "long", "lame --silent -V 2 {in} {out}", 44100, 2, 3, VbrSteadyStart},
    {"lame_vbr_48k_mono", "48", "lame --silent -V 4 -m m {in} {out}", 48000, 1, 3, Vbr},
    {"lame_mpeg2_22k", "44", "lame --silent --resample 22.05 -b 64 {in} {out}", 22050, 2, 3, Cbr},
    // Frames too small for a header frame: no LAME tag.
    {"lame_mpeg25_8k", "44", "lame --silent --resample 8 -b 16 -m m {in} {out}", 8000, 1, 3, Cbr, false},
    {"lame_id3v1_only", "44", "lame --silent -b 160 --tt Title --ta Artist --id3v1-only {in} {out}", 44100, 2, 3, Cbr},
    {"lame_id3v1_and_v2", "44", "lame --silent -b 128 --tt Title --ta Artist --add-id3v2 {in} {out}", 44100, 2, 3, Cbr},
    {"lame_big_picture_tag", "44",
     "lame --silent -b 128 --tt Title --add-id3v2 {in} {out} && head -c 60000 /dev/urandom > {out}.jpg && "
     "mid3v2 --picture={out}.jpg:cover:3:image/jpeg {out}",
     44100, 2, 3, Cbr},
    {"ffmpeg_mp3_cbr_tags", "44",
     "ffmpeg -v error -y -i {in} -c:a libmp3lame -b:a 192k -metadata title=Hi -id3v2_version 3 -write_id3v1 1 "
     "{out}",
     44100, 2, 3, Cbr},
    {"ffmpeg_mp3_vbr", "44", "ffmpeg -v error -y -i {in} -c:a libmp3lame -q:a 2 {out}", 44100, 2, 3, Vbr},
    {"ffmpeg_mp2_48k", "48", "ffmpeg -v error -y -i {in} -c:a mp2 -b:a 192k -f mp2 {out}", 48000, 2, 2, Cbr, false},
    {"ffmpeg_mp2_44k_mono", "44", "ffmpeg -v error -y -i {in} -ac 1 -c:a mp2 -b:a 96k -f mp2 {out}", 44100, 1, 2, Cbr,
     false},
};

void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The frame count of the first "Xing" header, as the encoder wrote it.
long xingFrameCount(const std::vector<std::uint8_t>& file)
{
    for (std::size_t i = 0; i + 12 <= file.size() && i < (1u << 20); ++i) {
        if (std::memcmp(&file[i], "Xing", 4) != 0) continue;
        if ((file[i + 7] & 1) == 0) return -1;
        return long(file[i + 8]) << 24 | long(file[i + 9]) << 16 | long(file[i + 10]) << 8 | long(file[i + 11]);
    }
    return -1;
}

// Sample frames of ffmpeg's decoding, or -1.
long ffmpegDecodedFrames(const std::string& path, int channels)
{
    std::string out;
    if (run("ffmpeg -v error -i '" + path + "' -f s16le - | wc -c", &out) != 0) return -1;
    return std::atol(out.c_str()) / (2 * channels);
}

double ffprobeSeconds(const std::string& path)
{
    std::string out;
    if (run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'", &out) != 0) return -1;
    return std::atof(out.c_str());
}

class MpegInterop : public ::testing::TestWithParam<Encoding> {
protected:
    static void SetUpTestSuite()
    {
        if (!haveTool("ffmpeg") || !haveTool("ffprobe") || !haveTool("lame") || !haveTool("mid3v2")) return;
        dir = new orvi::test::TempDir;
        // Tone on both channels; noise joins in the second half, so VBR frames vary.
        const std::string synth =
            "ffmpeg -v error -y -f lavfi -i \"aevalsrc=exprs='0.5*sin(2*PI*440*t)+0.3*(random(0)-0.5)*gt(t\\,5)|"
            "0.5*sin(2*PI*660*t)':d=10:s=";
        ASSERT_EQ(run(synth + "44100\" '" + dir->file("src44.wav") + "'"), 0);
        ASSERT_EQ(run(synth + "48000\" '" + dir->file("src48.wav") + "'"), 0);
        ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i \"aevalsrc=exprs='0.5*sin(2*PI*440*t)*lt(t\\,20)+"
                      "0.4*(random(0)-0.5)*gt(t\\,20)':d=60:s=44100\" -ac 2 '" +
                      dir->file("srclong.wav") + "'"),
                  0);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    // The file the encoding makes, or "" on failure.
    static std::string encode(const Encoding& e)
    {
        const std::string in = dir->file(std::string("src") + e.source + ".wav");
        const std::string out = dir->file(std::string(e.name) + (e.layer == 2 ? ".mp2" : ".mp3"));
        const std::string command =
            replaceAll(replaceAll(e.command, "{in}", "'" + in + "'"), "{out}", "'" + out + "'");
        EXPECT_EQ(run(command), 0) << command;
        return orvi::platform::fileExists(out) ? out : "";
    }

    static orvi::test::TempDir* dir;
};
orvi::test::TempDir* MpegInterop::dir = nullptr;

}  // namespace

TEST_P(MpegInterop, OpensWithRateChannelsLayerAndLength)
{
    if (!dir) GTEST_SKIP() << "needs ffmpeg, ffprobe, lame and mid3v2";
    const Encoding& e = GetParam();
    const std::string out = encode(e);
    ASSERT_FALSE(out.empty());

    CMpegFile mpeg;
    ASSERT_EQ(mpeg.Open(out, nullptr, CMpegFile::ModeRead, 0), 0);
    EXPECT_EQ(mpeg.SampleRate(), e.rate);
    EXPECT_EQ(mpeg.Channels(), e.channels);
    EXPECT_EQ(mpeg.Layer(), e.layer);
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, mpeg.FormatBlock().data(), sizeof wfx);
    EXPECT_EQ(wfx.wFormatTag, e.layer == 3 ? WAVE_FORMAT_MPEGLAYER3 : WAVE_FORMAT_MPEG);
    EXPECT_EQ(wfx.nSamplesPerSec, unsigned(e.rate));
    EXPECT_EQ(wfx.nChannels, e.channels);

    const auto file = orvi::test::readFile(out);
    EXPECT_EQ(mpeg.Gapless().found, e.lameTag);
    if (e.lameTag) {
        // Without the delays and the padding: just what ffmpeg decodes.
        EXPECT_EQ(std::int64_t(mpeg.TotalSamples()), ffmpegDecodedFrames(out, e.channels));
        EXPECT_TRUE(mpeg.EndsAtTotalSamples());
    } else {
        const double probed = ffprobeSeconds(out);
        ASSERT_GT(probed, 0);
        // Within one frame: the length counts the frames of audio, as ffprobe does.
        const double seconds = double(mpeg.TotalSamples()) / e.rate;
        EXPECT_NEAR(seconds, probed, (e.layer == 3 && e.rate < 32000 ? 576.0 : 1152.0) / e.rate);
    }
    if (e.kind != Cbr) {
        const long frames = xingFrameCount(file);
        ASSERT_GT(frames, 0);
        EXPECT_EQ(mpeg.FrameCount(), std::uint64_t(frames));
        // A range only when the scanned frames vary.
        if (e.kind == Vbr) {
            EXPECT_LT(mpeg.MinBitrate(), mpeg.MaxBitrate());
        }
    } else {
        EXPECT_EQ(mpeg.MinBitrate(), mpeg.MaxBitrate());
    }

    // The data ends before an ID3v1 tag and starts no earlier than the ID3v2 tag's stated end.
    const bool hasV1 = file.size() >= 128 && std::memcmp(&file[file.size() - 128], "TAG", 3) == 0;
    EXPECT_EQ(mpeg.Id3v1().found, hasV1);
    if (file.size() > 10 && std::memcmp(file.data(), "ID3", 3) == 0) {
        const std::uint64_t stated =
            std::uint64_t(file[6]) << 21 | std::uint64_t(file[7]) << 14 | std::uint64_t(file[8]) << 7 | file[9];
        EXPECT_GE(mpeg.DataStart(), stated);
    }
    EXPECT_EQ(mpeg.DataStart() + mpeg.DataLength() + (hasV1 ? 128 : 0), file.size());

    // Reading starts at the data start.
    std::uint8_t first[4];
    ASSERT_EQ(mpeg.Read(first, 4), 4u);
    EXPECT_EQ(0, std::memcmp(first, &file[mpeg.DataStart()], 4));
}

// ffprobe lists a packet for every frame of audio, at its byte position; the VBR header frame is
// none. Frame k begins with sample k x 1152 (576 below 32 kHz in layer III) less the delays of
// a LAME tag; a frame that begins within the delays is not landed on, the first frame is.
TEST_P(MpegInterop, SeeksLandWhereFfprobesPacketsBegin)
{
    if (!dir) GTEST_SKIP() << "needs ffmpeg, ffprobe, lame and mid3v2";
    const Encoding& e = GetParam();
    const std::string out = encode(e);
    ASSERT_FALSE(out.empty());
    std::string listing;
    ASSERT_EQ(run("ffprobe -v error -select_streams a:0 -show_entries packet=pos -of csv=p=0 '" + out + "'", &listing), 0);
    std::vector<std::uint64_t> packets;
    for (std::size_t at = 0; at < listing.size();) {
        const std::size_t end = std::min(listing.find('\n', at), listing.size());
        if (end > at) packets.push_back(std::stoull(listing.substr(at, end - at)));
        at = end + 1;
    }
    ASSERT_GT(packets.size(), 100u);

    CMpegFile mpeg;
    ASSERT_EQ(mpeg.Open(out, nullptr, CMpegFile::ModeRead, 0), 0);
    const std::int64_t spf = e.layer == 3 && e.rate < 32000 ? 576 : 1152;
    const std::int64_t last = std::int64_t(packets.size()) - 1;
    const auto lead = std::int64_t(mpeg.LeadingSamples());
    const auto preroll = std::int64_t(CMpegFile::PrerollFrames(e.layer));
    EXPECT_EQ(lead > 0, e.lameTag);
    for (const std::int64_t frame :
         {last / 2, std::int64_t(0), last, std::int64_t(1), std::int64_t(2), last / 3, last * 3 / 4}) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        const std::int64_t landed = frame * spf < lead ? 0 : frame;
        const std::int64_t target = std::max<std::int64_t>(frame * spf + spf / 2 - lead, 0);
        const std::int64_t landing = std::max<std::int64_t>(landed - preroll, 0);
        EXPECT_EQ(mpeg.Seek(target), std::max<std::int64_t>(landed * spf - lead, 0));
        EXPECT_EQ(mpeg.DataStart() + mpeg.BytePosition(), packets[std::size_t(landing)]);
        EXPECT_EQ(std::int64_t(mpeg.SamplesToDrop()), std::max(landed * spf, lead) - landing * spf);
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, MpegInterop, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<Encoding>& info) { return std::string(info.param.name); });
