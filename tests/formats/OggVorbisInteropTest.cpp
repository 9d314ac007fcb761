// COggVorbisInfo and the comment rewrite on files made by oggenc and ffmpeg, checked against
// ogginfo, ffprobe, oggdec and vorbiscomment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "formats/OggVorbisInfo.h"
#include "platform/File.h"
#include "formats/FormatsTesting.h"
#include "support/TestSupport.h"

using orvi::formats::COggVorbisInfo;
using orvi::tags::TagSet;
using orvi::test::haveTool;
using orvi::test::readFile;
using orvi::test::run;
using orvi::test::substitute;
using orvi::test::TempDir;
using orvi::test::shellQuoted;

namespace {

// Encodes a generated sine sweep with oggenc or ffmpeg and checks COggVorbisInfo against what
// independent command-line tools say of the same file. Each row of the table becomes a run of the
// fixture, whose SetUp makes the source audio, fills in the row's command and leaves the encoded
// file at path_. One parameterised test describes that file; the other rewrites its comments in
// place and decodes it before and after. A last test, outside the fixture, reads comments that
// oggenc wrote.
struct Encoding {
    const char* name;
    int rate;
    int channels;
    const char* command;  // {raw} is 16-bit PCM of {rate} Hz and {ch} channels, {wav} the same as WAVE
    // Expected ChannelMask: one bit per channel, as in 0x13F with seven bits and 0x63F with eight,
    // except that mono expects 0x3 just as stereo does.
    DWORD mask;
};

// The fixed -s serial numbers keep oggenc from picking random ones, so a rerun encodes the same
// stream.
const Encoding kEncodings[] = {
    {"oggenc_stereo_abr128", 44100, 2, "oggenc -Q -s 11 -r -R {rate} -C {ch} -B 16 -b 128 {raw} -o {out}", 0x3},
    {"oggenc_mono_q2", 22050, 1, "oggenc -Q -s 12 -r -R {rate} -C {ch} -B 16 -q 2 {raw} -o {out}", 0x3},
    {"oggenc_5_1", 48000, 6, "oggenc -Q -s 13 -r -R {rate} -C {ch} -B 16 -q 1 {raw} -o {out}", 0x3F},
    {"oggenc_7ch", 44100, 7, "oggenc -Q -s 14 -r -R {rate} -C {ch} -B 16 -q 0 {raw} -o {out}", 0x13F},
    {"oggenc_8ch", 48000, 8, "oggenc -Q -s 15 -r -R {rate} -C {ch} -B 16 -q 0 {raw} -o {out}", 0x63F},
    {"ffmpeg_q3", 48000, 2, "ffmpeg -v error -y -i {wav} -c:a libvorbis -q:a 3 {out}", 0x3},
    {"ffmpeg_96k_mono", 32000, 1, "ffmpeg -v error -y -i {wav} -c:a libvorbis -b:a 96k {out}", 0x3},
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Encoding; without it a failing parameter prints as raw bytes.
void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }

constexpr long kSeconds = 3;

// The value after "key: " in ogginfo's report, empty when absent.
std::string ogginfoField(const std::string& report, const std::string& key)
{
    std::istringstream lines(report);
    // rfind from position 0 is a starts-with test, so indented lines do not match, and the first
    // match wins: "Rate: 44100" gives "44100" for the key "Rate".
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
    return {};
}

long long ffprobeDurationTs(const std::string& path)
{
    std::string out;
    // csv=p=0 drops the section name and leaves a bare number for atoll. The time base of Ogg
    // Vorbis is one sample, so duration_ts counts samples per channel.
    const std::string probe = "ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 ";
    if (run(probe + shellQuoted(path), &out) != 0)
        return -1;
    return std::atoll(out.c_str());
}

std::string decodedPcm(const std::string& path, const std::string& raw)
{
    // -R writes PCM without a header, so two results differ only if the samples do. A failed
    // decode gives an empty string, which the caller must rule out, or two failures would compare
    // equal.
    if (run("oggdec -Q -R -o " + shellQuoted(raw) + " " + shellQuoted(path)) != 0) return {};
    const auto bytes = readFile(raw);
    return std::string(bytes.begin(), bytes.end());
}

// Makes a string of its own, so that the expectations compare characters and not BSTR pointers.
std::u16string text(BSTR field) { return std::u16string(TagSet::text(field)); }

class OggVorbisInterop : public ::testing::TestWithParam<Encoding> {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and GoogleTest then leaves out the test body, so the
        // bodies can rely on all seven tools.
        for (const char* tool : {"sox", "oggenc", "ogginfo", "oggdec", "vorbiscomment", "ffmpeg", "ffprobe"})
            if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        const Encoding& e = GetParam();
        const std::string rate = std::to_string(e.rate), ch = std::to_string(e.channels);
        const std::string raw = dir_.file("src.raw"), wav = dir_.file("src.wav");
        const std::string synth = " synth " + std::to_string(kSeconds) + " sine 300-3000 vol 0.5";
        // -R makes sox's random numbers repeatable, so the raw and the WAVE run, dither included,
        // give the same samples.
        const std::string sox = "sox -R -n -r " + rate + " -c " + ch + " -b 16 -e signed ";
        ASSERT_EQ(run(sox + "-t raw " + shellQuoted(raw) + synth), 0);
        ASSERT_EQ(run(sox + "-t wavpcm " + shellQuoted(wav) + synth), 0);
        path_ = dir_.file("t.ogg");
        // Paths are quoted before they go in, because the finished text is run as a command line.
        const std::string command = substitute(e.command, {{"{rate}", rate},
                                                           {"{ch}", ch},
                                                           {"{raw}", shellQuoted(raw)},
                                                           {"{wav}", shellQuoted(wav)},
                                                           {"{out}", shellQuoted(path_)}});
        ASSERT_EQ(run(command), 0) << command;
    }

    std::string ogginfo(const std::string& path)
    {
        std::string report;
        // ASSERT_EQ needs a function returning void, so a failure here is recorded and the caller
        // goes on with whatever report there is.
        EXPECT_EQ(run("ogginfo " + shellQuoted(path), &report), 0) << report;
        return report;
    }

    TempDir dir_;
    std::string path_;
};

}  // namespace

TEST_P(OggVorbisInterop, DescribesTheStreamAsTheToolsReport)
{
    const Encoding& e = GetParam();
    const std::string report = ogginfo(path_);
    COggVorbisInfo info;
    ASSERT_EQ(info.Open(path_, nullptr), 0);

    WAVEFORMATEX wf;
    std::memcpy(&wf, info.Format.data(), sizeof wf);
    EXPECT_EQ(wf.wFormatTag, 0x674F);
    EXPECT_EQ(wf.nChannels, e.channels);
    EXPECT_EQ(ogginfoField(report, "Channels"), std::to_string(e.channels));
    EXPECT_EQ(wf.nSamplesPerSec, static_cast<DWORD>(e.rate));
    EXPECT_EQ(ogginfoField(report, "Rate"), std::to_string(e.rate));
    const std::string nominal = ogginfoField(report, "Nominal bitrate");  // "128.000000 kb/s"
    // 1 kb/s is 1000 / 8 = 125 bytes per second, so "128.000000 kb/s" gives 16000; atof stops at
    // the unit. Without a nominal bitrate in the report, 0 is expected.
    const DWORD expectedAvg = nominal.empty() ? 0 : static_cast<DWORD>(std::atof(nominal.c_str()) * 125);
    EXPECT_EQ(wf.nAvgBytesPerSec, expectedAvg) << nominal;
    EXPECT_EQ(wf.cbSize, 12);
    EXPECT_EQ(info.ChannelMask, e.mask);

    // The total counts samples per channel and must be exact, without the padding of the last
    // block: 44100 Hz for 3 seconds gives 132300, whatever the channel count.
    EXPECT_EQ(static_cast<long long>(info.TotalSamples), ffprobeDurationTs(path_));
    EXPECT_EQ(info.TotalSamples, static_cast<ULONGLONG>(e.rate * kSeconds));
}

TEST_P(OggVorbisInterop, WrittenCommentsReplaceTheOldOnesAndKeepTheAudio)
{
    // Vendor and audio have to be taken now, since WriteComments changes the file at path_ itself.
    const std::string vendor = ogginfoField(ogginfo(path_), "Vendor");
    const std::string pcm = decodedPcm(path_, dir_.file("before.raw"));
    ASSERT_FALSE(pcm.empty());

    TagSet tags;
    TagSet::SetText(tags.Title, u"Tïtle");
    TagSet::SetText(tags.Artist, u"Artist");
    tags.Year = 1999;
    tags.TrackNumber = 3;
    tags.AppendNamedTag(u"LYRICIST", u"Z");
    ASSERT_TRUE(COggVorbisInfo::WriteComments(path_, &tags));
    EXPECT_FALSE(orvi::platform::fileExists(path_ + "~"));

    const std::string report = ogginfo(path_);
    // ogginfo reports irregularities in the pages as WARNING lines, so the text is searched as
    // well as the exit status checked.
    EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
    EXPECT_EQ(ogginfoField(report, "Vendor"), vendor);
    EXPECT_EQ(decodedPcm(path_, dir_.file("after.raw")), pcm);
    std::string listed;
    ASSERT_EQ(run("vorbiscomment -l " + shellQuoted(path_), &listed), 0);
    // The whole list is compared, so an old comment such as ffmpeg's encoder entry would fail
    // here. The order is fixed too, with the named tag after the fields.
    EXPECT_EQ(listed, "Title=Tïtle\nArtist=Artist\nDate=1999\nTrackNumber=3\nLYRICIST=Z\n");
}

// The row's name becomes the end of the test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tools, OggVorbisInterop, ::testing::ValuesIn(kEncodings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OggVorbisInteropComments, OggencCommentsAreRead)
{
    if (!haveTool("sox") || !haveTool("oggenc")) GTEST_SKIP() << "sox or oggenc is not installed";
    TempDir dir;
    const std::string wav = dir.file("s.wav"), ogg = dir.file("c.ogg");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + shellQuoted(wav) + " synth 1 sine 440"), 0);
    ASSERT_EQ(run("oggenc -Q -s 3 -c TRACKNUMBER=3/12 -c LYRICIST=Z -c date=1999 -c ALBUM=Ålbum " + shellQuoted(wav) +
                  " -o " + shellQuoted(ogg)),
              0);
    TagSet tags;
    ASSERT_EQ(COggVorbisInfo().Open(ogg, &tags), 0);
    // "3/12" gives the track number alone; the total after the slash is dropped.
    EXPECT_EQ(tags.TrackNumber, 3);
    EXPECT_EQ(tags.Year, 1999);
    EXPECT_EQ(text(tags.Album), u"Ålbum");
    // One entry means that the recognised keys, lower-case date among them, are not repeated as
    // named tags. The assertion also guards the indexing below.
    ASSERT_EQ(tags.NamedTags.size(), 1u);
    EXPECT_EQ(text(tags.NamedTags[0].Name), u"LYRICIST");
    EXPECT_EQ(text(tags.NamedTags[0].Value), u"Z");
}
