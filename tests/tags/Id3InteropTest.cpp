// ID3 tags written by other tools are read right, and tags written here read right in them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "com/ComObject.h"
#include "com/Text.h"
#include "support/TestSupport.h"
#include "tags/Id3FileTags.h"
#include "tags/Id3Tag.h"

using orvi::com::ComPtr;
using namespace orvi::tags;
using namespace orvi::test;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Fields = std::map<std::string, std::string>;

// Fields are compared as UTF-8, so that they match the literals here and the output of the tools.
std::string utf8(BSTR b) { return orvi::com::toUtf8(TagSet::text(b)); }
void set(BSTR& field, const char* value) { TagSet::SetText(field, orvi::com::fromUtf8(value)); }

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself. Each test asks for the whole list, even if it runs only some of the tools.
#define REQUIRE_TOOLS()                                                                  \
    do {                                                                                 \
        if (!haveTool("ffmpeg") || !haveTool("ffprobe") || !haveTool("mid3v2") ||        \
            !haveTool("lame") || mutagenPython().empty())                                \
            GTEST_SKIP() << "ffmpeg, ffprobe, mid3v2, lame and mutagen are needed";      \
    } while (0)

// A short MPEG layer 3 file without any tag.
std::string untaggedMp3(const TempDir& dir, const std::string& name = "plain.mp3")
{
    const std::string path = dir.file(name);
    // ID3v2 version 0 and the disabled Xing frame keep ffmpeg from adding anything of its own, so
    // a tag found later was put there by the test.
    EXPECT_EQ(0, run("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.3 -c:a libmp3lame -b:a 64k "
                     "-id3v2_version 0 -write_xing 0 -y " + shellQuoted(path)));
    return path;
}

// "KEY=VALUE" lines into a map.
Fields lines(const std::string& text)
{
    // Of several lines with the same key the last one wins, which the check of codec_name depends
    // on.
    Fields fields;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t eq = line.find('=');
        // Only the first = splits the line, so a value may contain more of them. Lines without one
        // are skipped.
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

Fields readWithMutagen(const std::string& path)
{
    // translate=False keeps the frames as the file has them; otherwise mutagen would turn those of
    // version 2.3 into their 2.4 forms, and TYER would be missing. The APIC line gives the MIME
    // type, the picture type, the first two bytes in hex and the length.
    static const char* script = R"PY(
import sys, mutagen.id3 as m
t = m.ID3(sys.argv[1], translate=False)
print("version=%d.%d" % t.version[:2])
for k in ["TIT2", "TPE1", "TALB", "TYER", "TRCK", "TCOM", "TENC", "TCOP", "TOPE"]:
    if k in t: print("%s=%s" % (k, t[k].text[0]))
if "TCON" in t: print("TCON=%s" % t["TCON"].genres[0])
for c in t.getall("COMM"): print("COMM=%s" % c.text[0])
for w in t.getall("WXXX"): print("WXXX=%s" % w.url)
for p in t.getall("APIC"): print("APIC=%s %d %s %d" % (p.mime, p.type, p.data[:2].hex(), len(p.data)))
)PY";
    std::string out;
    EXPECT_EQ(0, run(mutagenPython() + " -c " + shellQuoted(script) + " " + shellQuoted(path), &out));
    return lines(out);
}

Fields readWithFfprobe(const std::string& path)
{
    std::string out;
    // Without the section wrappers the output is plain KEY=VALUE lines. The tags carry the prefix
    // TAG: and the disposition the prefix DISPOSITION:.
    EXPECT_EQ(0, run("ffprobe -v error -show_entries format_tags:stream=codec_name,width,height:stream_disposition="
                     "attached_pic -of default=noprint_wrappers=1 " + shellQuoted(path), &out));
    return lines(out);
}

// The width is a member of IPicture, so that interface is asked for first; ComPtr releases it
// again. The result is -1 without a picture, which cannot be taken for a width.
LONG pictureWidth(IPictureDisp* disp)
{
    if (!disp) return -1;
    ComPtr<IPicture> p;
    disp->QueryInterface(IID_IPicture, p.putVoid());
    LONG width = -1;
    if (p) p->get_Width(&width);
    return width;
}

std::string namedTag(const TagSet& tags, const char* name)
{
    for (const NamedTag& t : tags.NamedTags)
        if (utf8(t.Name) == name) return utf8(t.Value);
    return "<none>";
}

// The reading tests expect this image to be 16 pixels wide.
const std::string kCover = fixture("tags/cover.jpg");

}  // namespace

TEST(Id3Interop, ReadsMutagenTagsOfBothVersions)
{
    REQUIRE_TOOLS();
    TempDir dir;
    const std::string path = untaggedMp3(dir);
    // mid3v2 writes version 2.4. The picture argument is file, description (empty here), type 3
    // for the front cover, and MIME type, with colons between them.
    ASSERT_EQ(0, run("mid3v2 -t 'Title é' -a Artist -A Album -c 'Comment text' -T 3/12 -y 2009 -g Rock "
                     "--TCOM Composer --WXXX ':http://example.com/' --TBPM 120 -p " +
                     shellQuoted(kCover + "::3:image/jpeg") + " " + shellQuoted(path)));
    const std::string v23 = dir.file("v23.mp3");
    // The copy gets the same tag saved again as version 2.3, so both files must give the same
    // fields.
    ASSERT_EQ(0, run("cp " + shellQuoted(path) + " " + shellQuoted(v23) + " && " + mutagenPython() +
                     " -c 'import sys, mutagen.id3 as m; t = m.ID3(sys.argv[1]); t.save(v2_version=3)' " + shellQuoted(v23)));

    for (const std::string& file : {path, v23}) {
        SCOPED_TRACE(file);
        TagSet tags;
        ASSERT_TRUE(ReadMpegTags(file, tags));
        EXPECT_EQ("Title é", utf8(tags.Title));
        EXPECT_EQ("Artist", utf8(tags.Artist));
        EXPECT_EQ("Album", utf8(tags.Album));
        EXPECT_EQ("Comment text", utf8(tags.Comment));
        EXPECT_EQ("Composer", utf8(tags.Composer));
        EXPECT_EQ("Rock", utf8(tags.Genre));
        EXPECT_EQ("http://example.com/", utf8(tags.URL));
        EXPECT_EQ(3, tags.TrackNumber);
        EXPECT_EQ(2009, tags.Year);
        // The tempo has no field of its own and turns up among the named tags under its frame id.
        EXPECT_EQ("120", namedTag(tags, "TBPM"));
        EXPECT_EQ(16, pictureWidth(tags.Picture));
    }
}

TEST(Id3Interop, ReadsFfmpegTagsOfBothVersions)
{
    REQUIRE_TOOLS();
    TempDir dir;
    const std::string plain = untaggedMp3(dir);
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const std::string path = dir.file("ffmpeg" + std::to_string(version) + ".mp3");
        // Audio and image are copied as they are, so the image becomes an attached picture. The
        // comment on the video stream is how ffmpeg is told the picture's type.
        ASSERT_EQ(0, run("ffmpeg -v error -i " + shellQuoted(plain) + " -i " + shellQuoted(kCover) +
                         " -map 0:a -map 1 -c copy -id3v2_version " + std::to_string(version) +
                         " -metadata title='Title é' -metadata artist=Artist -metadata album=Album"
                         " -metadata track=3/12 -metadata date=2009 -metadata genre=Rock -metadata composer=Composer"
                         " -metadata TBPM=120 -metadata:s:v comment='Cover (front)' -y " + shellQuoted(path)));
        TagSet tags;
        ASSERT_TRUE(ReadMpegTags(path, tags));
        EXPECT_EQ("Title é", utf8(tags.Title));
        EXPECT_EQ("Artist", utf8(tags.Artist));
        EXPECT_EQ("Album", utf8(tags.Album));
        EXPECT_EQ("Composer", utf8(tags.Composer));
        EXPECT_EQ("Rock", utf8(tags.Genre));
        EXPECT_EQ(3, tags.TrackNumber);
        EXPECT_EQ(2009, tags.Year);
        EXPECT_EQ("120", namedTag(tags, "TBPM"));
        EXPECT_EQ(16, pictureWidth(tags.Picture));
    }
}

TEST(Id3Interop, ReadsVersion11TagOfLame)
{
    REQUIRE_TOOLS();
    TempDir dir;
    const std::string wav = dir.file("in.wav"), path = dir.file("v1.mp3");
    ASSERT_EQ(0, run("ffmpeg -v error -f lavfi -i sine=duration=0.2 -y " + shellQuoted(wav)));
    // lame encodes from the WAVE file and writes only the 128 bytes at the end. Version 1.1 keeps
    // the track number in the last byte of the comment field, behind a zero.
    ASSERT_EQ(0, run("lame --silent --id3v1-only --tt Title --ta Artist --tl Album --ty 1999 --tc Comment --tn 5 "
                     "--tg Rock " + shellQuoted(wav) + " " + shellQuoted(path)));
    TagSet tags;
    ASSERT_TRUE(ReadMpegTags(path, tags));
    EXPECT_EQ("Title", utf8(tags.Title));
    EXPECT_EQ("Artist", utf8(tags.Artist));
    EXPECT_EQ("Album", utf8(tags.Album));
    EXPECT_EQ("Comment", utf8(tags.Comment));
    EXPECT_EQ("Rock", utf8(tags.Genre));
    EXPECT_EQ(1999, tags.Year);
    EXPECT_EQ(5, tags.TrackNumber);
}

TEST(Id3Interop, OurVersion2TagReadsRightInOtherTools)
{
    REQUIRE_TOOLS();
    TempDir dir;
    // The bare audio is kept in memory, to be written behind the new tag.
    const Bytes audio = readFile(untaggedMp3(dir));
    TagSet tags;
    set(tags.Title, "Title é");
    set(tags.Artist, "Artist");
    set(tags.Album, "Album");
    set(tags.Comment, "Comment text");
    set(tags.Genre, "Rock");
    set(tags.Composer, "Composer");
    set(tags.URL, "http://example.com/");
    set(tags.EncodedBy, "Encoder");
    set(tags.Copyright, "(c) 2009");
    set(tags.OriginalArtist, "Original");
    tags.Year = 2009;
    tags.TrackNumber = 3;
    // The cover goes in as a PNG, but the checks below expect a JPEG in the tag: the picture is
    // encoded again when it is written.
    const Bytes png = readFile(fixture("tags/cover.png"));
    ComPtr<IPictureDisp> cover;
    ASSERT_EQ(S_OK, OleLoadPictureFromBytes(png.data(), LONG(png.size()), IID_IPictureDisp, cover.putVoid()));
    tags.SetPicture(cover.get());

    const std::string path = dir.file("ours.mp3");
    {
        // The block closes the file before the other tools open it. The tag is written before the
        // audio because an ID3v2 tag stands at the front.
        orvi::platform::File file;
        ASSERT_TRUE(file.open(path, orvi::platform::OpenMode::Create));
        ASSERT_GT(WriteId3v2Tag(file, tags), 0u);
        ASSERT_EQ(std::int64_t(audio.size()), file.write(audio.data(), std::int64_t(audio.size())));
    }
    Id3Tag written;
    ASSERT_TRUE(written.ReadFrames(path));
    // The length of the encoded picture is not known beforehand, so it is taken from the written
    // tag. This needs the picture to be the last frame.
    const std::size_t jpegSize = written.Frames().back().picture.size();

    const Fields m = readWithMutagen(path);
    EXPECT_EQ("2.3", m.at("version"));
    EXPECT_EQ("Title é", m.at("TIT2"));
    EXPECT_EQ("Artist", m.at("TPE1"));
    EXPECT_EQ("Album", m.at("TALB"));
    EXPECT_EQ("Comment text", m.at("COMM"));
    EXPECT_EQ("Rock", m.at("TCON"));
    EXPECT_EQ("2009", m.at("TYER"));
    EXPECT_EQ("3", m.at("TRCK"));
    EXPECT_EQ("Composer", m.at("TCOM"));
    EXPECT_EQ("http://example.com/", m.at("WXXX"));
    EXPECT_EQ("Encoder", m.at("TENC"));
    EXPECT_EQ("(c) 2009", m.at("TCOP"));
    EXPECT_EQ("Original", m.at("TOPE"));
    // Type 3 is the front cover, and ffd8 are the bytes that open a JPEG. The length shows that
    // mutagen finds the same picture data as our own reader.
    EXPECT_EQ("image/jpeg 3 ffd8 " + std::to_string(jpegSize), m.at("APIC"));

    const Fields f = readWithFfprobe(path);
    EXPECT_EQ("Title é", f.at("TAG:title"));
    EXPECT_EQ("Artist", f.at("TAG:artist"));
    EXPECT_EQ("Album", f.at("TAG:album"));
    EXPECT_EQ("Comment text", f.at("TAG:comment"));
    EXPECT_EQ("Rock", f.at("TAG:genre"));
    EXPECT_EQ("2009", f.at("TAG:date"));
    EXPECT_EQ("3", f.at("TAG:track"));
    EXPECT_EQ("Composer", f.at("TAG:composer"));
    EXPECT_EQ("Encoder", f.at("TAG:encoded_by"));
    EXPECT_EQ("(c) 2009", f.at("TAG:copyright"));
    EXPECT_EQ("mjpeg", f.at("codec_name")) << "the last stream is the picture";
    EXPECT_EQ("16", f.at("width"));
    EXPECT_EQ("12", f.at("height"));
    EXPECT_EQ("1", f.at("DISPOSITION:attached_pic"));
}

TEST(Id3Interop, OurVersion1TagReadsRightInOtherTools)
{
    REQUIRE_TOOLS();
    TempDir dir;
    const std::string path = untaggedMp3(dir);
    TagSet tags;
    set(tags.Title, "Title");
    set(tags.Artist, "Artist");
    set(tags.Album, "Album");
    set(tags.Comment, "Comment");
    set(tags.Genre, "Jazz");
    tags.Year = 1977;
    {
        orvi::platform::File file;
        // Opened for reading and writing, not created, since the tag goes behind the audio already
        // there. The block closes the file before the tools read it.
        ASSERT_TRUE(file.open(path, orvi::platform::OpenMode::ReadWrite));
        ASSERT_TRUE(AppendId3v1Tag(file, tags));
    }
    const Fields m = readWithMutagen(path);
    EXPECT_EQ("Title", m.at("TIT2"));
    EXPECT_EQ("Artist", m.at("TPE1"));
    EXPECT_EQ("Album", m.at("TALB"));
    EXPECT_EQ("Comment", m.at("COMM"));
    EXPECT_EQ("Jazz", m.at("TCON"));
    // The test sets no track, yet both tools are expected to read track 1 from the tag.
    EXPECT_EQ("1", m.at("TRCK"));

    const Fields f = readWithFfprobe(path);
    EXPECT_EQ("Title", f.at("TAG:title"));
    EXPECT_EQ("Artist", f.at("TAG:artist"));
    EXPECT_EQ("Album", f.at("TAG:album"));
    EXPECT_EQ("Comment", f.at("TAG:comment"));
    EXPECT_EQ("Jazz", f.at("TAG:genre"));
    // The year is checked through ffprobe only; the mutagen checks above leave it out.
    EXPECT_EQ("1977", f.at("TAG:date"));
    EXPECT_EQ("1", f.at("TAG:track"));
}
