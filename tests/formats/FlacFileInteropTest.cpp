// CFlacFile on files made by the flac tool and ffmpeg, checked against their own decoders;
// files whose metadata CFlacFile rewrote checked with `flac -t` and ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "formats/FlacFile.h"
#include "support/TestSupport.h"

namespace {

using orvi::formats::CFlacFile;
using orvi::test::haveTool;
using orvi::test::missingTools;
using orvi::test::readAll;
using orvi::test::run;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// The array behind this list lives as long as the list itself, here until the program ends, so the
// tests can use it at any time.
const std::initializer_list<std::string_view> kTools = {"sox", "flac", "ffmpeg", "ffprobe"};

// `flac -d` as little-endian signed raw PCM; 8-bit samples turned unsigned as WAVE has them.
Bytes referencePcm(const std::string& path, unsigned bits)
{
    std::string pcm;
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that has to return one.
    EXPECT_EQ(run("flac -s -d -c --force-raw-format --endian=little --sign=signed '" + path + "'",
                  &pcm),
              0);
    Bytes out(pcm.begin(), pcm.end());
    // Adding 128 modulo 256 moves the zero line: -128 becomes 0, 0 becomes 128 and 127 becomes
    // 255.
    if (bits == 8)
        for (auto& b : out) b = static_cast<std::uint8_t>(b + 128);
    return out;
}

// The top byte is cast before its shift, since a value of 0x80 or more moved up by 24 does not fit
// a signed int.
DWORD le32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }

// soxArgs makes the source file and the numbers say what Format must then hold, so the two have to
// be changed together.
struct ToolCase {
    const char* name;
    const char* soxArgs;
    unsigned rate;
    unsigned channels;
    unsigned bits;
    DWORD mask;
};

TEST(FlacInterop, ToolFilesDecodeLikeTheFlacDecoderAndSeekExactly)
{
    ORVI_SKIP_WITHOUT_TOOLS(kTools);
    // Mono is expected to carry the same channel mask as stereo, 0x3.
    const ToolCase cases[] = {
        {"16-bit stereo", "-r 44100 -c 2 -b 16 -e signed", 44100, 2, 16, 0x3},
        {"24-bit stereo", "-r 48000 -c 2 -b 24 -e signed", 48000, 2, 24, 0x3},
        {"8-bit mono", "-r 8000 -c 1 -b 8 -e unsigned", 8000, 1, 8, 0x3},
        {"5.1", "-r 48000 -c 6 -b 16 -e signed", 48000, 6, 16, 0x3F},
    };
    TempDir dir;
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = dir.file("src.wav");
        const std::string path = dir.file("a.flac");
        // -R makes sox use the same random numbers each time, so the noise, and with it any
        // failure, can be repeated.
        ASSERT_EQ(run(std::string("sox -R -n ") + c.soxArgs + " '" + wav +
                      "' synth 1.3 sine 300-2000 whitenoise vol 0.4"),
                  0);
        ASSERT_EQ(run("flac -s -f '" + wav + "' -o '" + path + "' 2>/dev/null"), 0);
        const Bytes pcm = referencePcm(path, c.bits);
        // Bytes of one sample for all channels, for instance 2 * 24 / 8 = 6. It turns byte counts
        // into samples here and seek targets into byte offsets below.
        const std::size_t align = c.channels * c.bits / 8;

        CFlacFile f;
        ASSERT_EQ(f.Open(path, nullptr, false), 0);
        EXPECT_EQ(f.TotalSamples, pcm.size() / align);
        EXPECT_EQ(le32(f.Format.data() + 4), c.rate);
        EXPECT_EQ(f.Format[14], c.bits);
        EXPECT_EQ(le32(f.Format.data() + 18), c.mask);
        EXPECT_TRUE(readAll(f, 4096) == pcm);

        // The start, the middle, a spot 17 samples before the end, then a long way back. One open
        // file serves all four, so each seek starts from a stream that was read to its end.
        for (ULONGLONG target : {ULONGLONG{0}, f.TotalSamples / 3, f.TotalSamples - 17, ULONGLONG{4096}}) {
            SCOPED_TRACE(target);
            ASSERT_EQ(f.Seek(target), target);
            const Bytes got = readAll(f, 4096);
            EXPECT_TRUE(got == Bytes(pcm.begin() + static_cast<std::ptrdiff_t>(target * align), pcm.end()));
        }
    }
}

TEST(FlacInterop, FfmpegFileDecodesLikeFfmpeg)
{
    ORVI_SKIP_WITHOUT_TOOLS(kTools);
    TempDir dir;
    const std::string wav = dir.file("src.wav");
    const std::string path = dir.file("ff.flac");
    ASSERT_EQ(run("sox -R -n -r 32000 -c 2 -b 16 -e signed '" + wav + "' synth 2 pinknoise vol 0.5"), 0);
    ASSERT_EQ(run("ffmpeg -v error -y -i '" + wav + "' -c:a flac '" + path + "'"), 0);
    std::string theirs;
    ASSERT_EQ(run("ffmpeg -v error -i '" + path + "' -f s16le -", &theirs), 0);

    CFlacFile f;
    ASSERT_EQ(f.Open(path, nullptr, false), 0);
    // Two channels of two bytes each make four bytes a sample.
    EXPECT_EQ(f.TotalSamples, theirs.size() / 4);
    const Bytes ours = readAll(f, 4096);
    EXPECT_TRUE(ours == Bytes(theirs.begin(), theirs.end()));
}

std::string lower(std::string s)
{
    // tolower is undefined for a negative char, hence the unsigned parameter. The UTF-8 bytes of
    // an ï come through unchanged in the C locale.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

TEST(FlacInterop, RewrittenMetadataIsReadByOtherTools)
{
    ORVI_SKIP_WITHOUT_TOOLS(kTools);
    TempDir dir;
    const std::string wav = dir.file("src.wav");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 -e signed '" + wav + "' synth 1 sine 440"), 0);
    // The tool's default padding, and none at all (the file must then be written anew).
    for (const std::string options : {"", "--no-padding"}) {
        SCOPED_TRACE(options);
        const std::string path = dir.file("m.flac");
        // One second at 44100 Hz is 44100 samples, the count handed to WriteMetadata and expected
        // back as duration_ts.
        ASSERT_EQ(run("flac -s -f " + options + " '" + wav + "' -o '" + path + "' 2>/dev/null"), 0);
        const Bytes before = referencePcm(path, 16);

        orvi::tags::TagSet tags;
        orvi::tags::TagSet::SetText(tags.Title, u"Tïtle");
        orvi::tags::TagSet::SetText(tags.Artist, u"Someone");
        tags.Year = 2004;
        tags.TrackNumber = 7;
        ASSERT_TRUE(CFlacFile::WriteMetadata(path, &tags, 44100));
        ASSERT_TRUE(CFlacFile::WriteMetadata(path, &tags, 44100));  // twice: still one set

        // flac -t decodes the whole file and compares the audio with the MD5 sum in STREAMINFO, so
        // it notices damaged frames as well as damaged metadata.
        EXPECT_EQ(run("flac -s -t '" + path + "'"), 0);
        EXPECT_TRUE(referencePcm(path, 16) == before);
        std::string probed;
        ASSERT_EQ(run("ffprobe -v error -show_entries format_tags:stream=duration_ts -of default=nw=1 '" +
                          path + "'",
                      &probed),
                  0);
        // Tools differ in the case of tag names, so names and values are both compared in lower
        // case.
        probed = lower(probed);
        EXPECT_NE(probed.find("tag:title=tïtle\n"), std::string::npos) << probed;
        EXPECT_NE(probed.find("tag:artist=someone\n"), std::string::npos) << probed;
        EXPECT_NE(probed.find("tag:date=2004\n"), std::string::npos) << probed;
        EXPECT_NE(probed.find("tag:track=7\n"), std::string::npos) << probed;
        EXPECT_NE(probed.find("duration_ts=44100\n"), std::string::npos) << probed;
        // The second search starts behind the first hit. The value, tïtle, doesn't contain the
        // plain word, so another hit could only be a second title tag.
        EXPECT_EQ(probed.find("title", probed.find("title") + 1), std::string::npos) << probed;
    }
}

// Some rippers put an ID3 version 2 tag in front of the stream: the stream is found behind it,
// the tag fills what the Vorbis comments leave out, and rewriting the comments keeps it.
TEST(FlacInterop, Id3TagInFrontIsSkippedReadAndKept)
{
    ORVI_SKIP_WITHOUT_TOOLS({"sox", "flac", "ffmpeg", "ffprobe", "mutagen"});
    TempDir dir;
    const std::string wav = dir.file("src.wav");
    const std::string path = dir.file("id3.flac");
    ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 -e signed '" + wav + "' synth 1.5 sine 440"), 0);
    ASSERT_EQ(run("flac -s -f -T TITLE=Comment '" + wav + "' -o '" + path + "' 2>/dev/null"), 0);
    // Both places now hold a title, Comment and Id3 title, but only the ID3 tag has an album. That
    // shows which source wins and that the other one fills the gap.
    ASSERT_EQ(run(orvi::test::mutagenPython() +
                  " -c 'import sys; from mutagen.id3 import ID3, TIT2, TALB; t = ID3(); "
                  "t.add(TIT2(encoding=3, text=\"Id3 title\")); t.add(TALB(encoding=3, text=\"Album\")); "
                  "t.save(sys.argv[1])' '" + path + "'"),
              0);
    // Makes sure the tag really stands in front of the stream; without it the rest would prove
    // nothing.
    ASSERT_EQ(orvi::test::readFile(path)[0], 'I');
    const Bytes pcm = referencePcm(path, 16);
    std::string probed;
    ASSERT_EQ(run("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + path + "'", &probed), 0);

    CFlacFile f;
    orvi::tags::TagSet tags;
    ASSERT_EQ(f.Open(path, &tags, false), 0);
    EXPECT_EQ(f.TotalSamples, std::stoull(probed));
    EXPECT_TRUE(readAll(f, 4096) == pcm);
    // The file is closed before its metadata is rewritten. TotalSamples outlives Close and is used
    // for the new count.
    f.Close();
    EXPECT_EQ(orvi::tags::TagSet::text(tags.Title), u"Comment");
    EXPECT_EQ(orvi::tags::TagSet::text(tags.Album), u"Album");

    orvi::tags::TagSet::SetText(tags.Title, u"New");
    ASSERT_TRUE(CFlacFile::WriteMetadata(path, &tags, f.TotalSamples));
    EXPECT_EQ(run("flac -s -t '" + path + "'"), 0);
    std::string read;
    ASSERT_EQ(run(orvi::test::mutagenPython() +
                      " -c 'import sys, mutagen.flac, mutagen.id3; "
                      "print(mutagen.flac.FLAC(sys.argv[1])[\"title\"][0], mutagen.id3.ID3(sys.argv[1])[\"TALB\"])' '" +
                      path + "'",
                  &read),
              0);
    // The new title is read from the Vorbis comments and the album from the ID3 tag, so this one
    // line shows both the rewrite and the tag that was kept.
    EXPECT_EQ(read, "New Album\n");
}

}  // namespace
