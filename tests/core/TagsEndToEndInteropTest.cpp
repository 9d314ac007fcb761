// ID3 tags through the audio file object: MP3 files tagged by mid3v2, ffmpeg and lame give their
// values and cover through ExtraData at OpenFile; an MP3 written through the object with
// ExtraData carries them for mutagen and ffprobe, picture included.
#include <map>

#include "core/EndToEndTesting.h"

namespace orvi::test {
namespace {

using namespace e2e;

const std::initializer_list<std::string_view> kTools = {"ffmpeg", "ffprobe", "lame", "sox", "mid3v2", "mutagen"};

// Each test gets its own three seconds of stereo WAVE, an MP3 of it and a 40x30 JPEG cover, made
// anew in its own directory. Tests that tag the MP3 work on a copy.
class TagsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests need no check of
        // their own.
        ORVI_SKIP_WITHOUT_TOOLS(kTools);
        source = dir.file("source.wav");
        plain = dir.file("plain.mp3");
        cover = dir.file("cover.jpg");
        ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + shellQuoted(source) + " synth 3 sine 300-3000 sine 500"), 0);
        // No tag options are given, so the tags a test reads back are those it has put there
        // itself.
        ASSERT_EQ(run("lame --quiet -b 128 " + shellQuoted(source) + " " + shellQuoted(plain)), 0);
        ASSERT_EQ(run("ffmpeg -v error -f lavfi -i color=c=orange:s=40x30 -frames:v 1 " + shellQuoted(cover)), 0);
    }

    // The file opened with tags enabled; its audio must still be there.
    ReadTags openAndRead(const std::string& path)
    {
        auto file = openThroughComponent(path, true);
        // A failed open gives empty tags, so the caller's comparisons fail instead of a null
        // object being used.
        if (!file) return {};
        const OpenedFormat f = describe(file.get());
        EXPECT_EQ(f.fileType, FILETYPE_MPEG);
        // The encoder works in frames of 1152 samples, 26.1 ms at 44100 Hz, so 60 ms leaves room
        // for about two frames of delay and padding.
        EXPECT_NEAR(f.durationMs, 3000, 60);
        return extraDataOf(file.get());
    }

    std::string copyOfPlain(const std::string& name)
    {
        const std::string path = dir.file(name);
        EXPECT_EQ(run("cp " + shellQuoted(plain) + " " + shellQuoted(path)), 0);
        return path;
    }

    TempDir dir;
    std::string source, plain, cover;
};

TEST_F(TagsEndToEnd, Mid3v2TagsOfBothVersionsReadThroughExtraData)
{
    const std::string v24 = copyOfPlain("v24.mp3");
    // The leading colon of the WXXX value leaves the description of the link empty. The picture
    // argument is path, description, type and MIME type: no description, and type 3, the front
    // cover. The track is given as 3/12, of which only the 3 is expected back.
    ASSERT_EQ(run("mid3v2 -t 'Title é' -a Artist -A Album -c 'Comment text' -T 3/12 -y 2009 -g Rock "
                  "--TCOM Composer --WXXX ':http://example.com/' --TBPM 120 -p " +
                  shellQuoted(cover + "::3:image/jpeg") + " " + shellQuoted(v24)),
              0);
    // mid3v2 writes version 2.4, and mutagen saves a copy of that file as 2.3, so both must give
    // the same values. The accented letter matters here: 2.3 has no UTF-8 text encoding, so the
    // title is stored differently in the two files.
    const std::string v23 = dir.file("v23.mp3");
    ASSERT_EQ(run("cp " + shellQuoted(v24) + " " + shellQuoted(v23) + " && " + mutagenPython() +
                  " -c 'import sys, mutagen.id3 as m; t = m.ID3(sys.argv[1]); t.save(v2_version=3)' " + shellQuoted(v23)),
              0);
    for (const std::string& path : {v24, v23}) {
        SCOPED_TRACE(path);
        const ReadTags t = openAndRead(path);
        EXPECT_EQ(t.title, "Title é");
        EXPECT_EQ(t.artist, "Artist");
        EXPECT_EQ(t.album, "Album");
        EXPECT_EQ(t.comment, "Comment text");
        EXPECT_EQ(t.composer, "Composer");
        EXPECT_EQ(t.url, "http://example.com/");
        EXPECT_EQ(t.genre, "Rock");
        EXPECT_EQ(t.year, 2009);
        EXPECT_EQ(t.track, 3);
        // The tempo is looked up by its frame id. The count check makes a missing frame a readable
        // mismatch, where at() alone would throw.
        EXPECT_EQ(t.named.count("TBPM") ? t.named.at("TBPM") : "<none>", "120");
        EXPECT_TRUE(t.hasPicture);
        EXPECT_EQ(t.pictureWidth, 40);
        EXPECT_EQ(t.pictureHeight, 30);
    }
}

// ffmpeg puts a comment into a user text frame, which is not read: none is asked for here.
TEST_F(TagsEndToEnd, FfmpegTagsOfBothVersionsReadThroughExtraData)
{
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const std::string path = dir.file("ffmpeg" + std::to_string(version) + ".mp3");
        // Audio and JPEG are copied without encoding, and the JPEG becomes the attached picture.
        // The comment is set on the picture's stream only, where ffmpeg takes it as the picture
        // type; it is not a comment of the file.
        ASSERT_EQ(run("ffmpeg -v error -i " + shellQuoted(plain) + " -i " + shellQuoted(cover) +
                      " -map 0:a -map 1 -c copy -id3v2_version " + std::to_string(version) +
                      " -metadata title=Title -metadata artist=Artist -metadata album=Album"
                      " -metadata track=3/12 -metadata date=2009 -metadata genre=Rock -metadata composer=Composer"
                      " -metadata:s:v comment='Cover (front)' -y " +
                      shellQuoted(path)),
                  0);
        const ReadTags t = openAndRead(path);
        EXPECT_EQ(t.title, "Title");
        EXPECT_EQ(t.artist, "Artist");
        EXPECT_EQ(t.album, "Album");
        EXPECT_EQ(t.composer, "Composer");
        EXPECT_EQ(t.genre, "Rock");
        EXPECT_EQ(t.year, 2009);
        EXPECT_EQ(t.track, 3);
        EXPECT_EQ(t.pictureWidth, 40);
        EXPECT_EQ(t.pictureHeight, 30);
    }
}

TEST_F(TagsEndToEnd, Id3v1TagReadsWhenThereIsNoVersion2Tag)
{
    const std::string path = dir.file("v1.mp3");
    // A version 1 tag is a block of fixed size at the end of the file, so it is found differently
    // from the version 2 tags in front. Its genre is stored as a number, and the reader has to
    // turn that back into the name Rock.
    ASSERT_EQ(run("lame --quiet -b 128 --id3v1-only --tt Title --ta Artist --tl Album --ty 1999 --tc Remark --tn 7 "
                  "--tg Rock " +
                  shellQuoted(source) + " " + shellQuoted(path)),
              0);
    const ReadTags t = openAndRead(path);
    EXPECT_EQ(t.title, "Title");
    EXPECT_EQ(t.artist, "Artist");
    EXPECT_EQ(t.album, "Album");
    EXPECT_EQ(t.comment, "Remark");
    EXPECT_EQ(t.genre, "Rock");
    EXPECT_EQ(t.year, 1999);
    EXPECT_EQ(t.track, 7);
    // The version 1 layout has no room for a picture.
    EXPECT_FALSE(t.hasPicture);
}

TEST_F(TagsEndToEnd, TagsAreOnlyReadWhenEnabled)
{
    const std::string path = copyOfPlain("tagged.mp3");
    ASSERT_EQ(run("mid3v2 -t Title -a Artist " + shellQuoted(path)), 0);
    auto file = openThroughComponent(path, false);
    ComPtr<IUnknown> data;
    // With tags disabled the call succeeds and hands out null, although the file has a title and
    // an artist.
    EXPECT_EQ(file->get_ExtraData(data.put()), S_OK);
    EXPECT_FALSE(data);
    // Enabling tags after the open does not read the file again: an object is there now, but its
    // title is empty.
    file->put_ExtraDataEnabled(VARIANT_TRUE);
    EXPECT_EQ(extraDataOf(file.get()).title, "");
}

// ---- Writing ----------------------------------------------------------------------------------

ComPtr<IExtraData> tagsToWrite(const std::string& coverPath)
{
    ComPtr<IExtraData> data;
    EXPECT_EQ(CoCreateInstance(CLSID_ExtraData, nullptr, CLSCTX_ALL, IID_IExtraData, data.putVoid()), S_OK);
    // A failed creation is returned as null, and the callers assert on it before they write.
    if (!data) return data;
    // The temporary string lives until the end of the statement, so its pointer is good for the
    // length of the call; the lines below rely on the same.
    data->put_Title(Bstr("Written title").get());
    data->put_Artist(Bstr("Written artist").get());
    data->put_Album(Bstr("Written album").get());
    data->put_Comment(Bstr("Written comment").get());
    data->put_Genre(Bstr("Jazz").get());
    data->put_Year(2015);
    data->put_TrackNumber(5);
    // The picture is built from the JPEG file's own bytes, so the written tag can be checked for
    // JPEG data, not just for some image.
    const auto jpeg = readFile(coverPath);
    ComPtr<IPictureDisp> picture;
    EXPECT_EQ(OleLoadPictureFromBytes(jpeg.data(), static_cast<LONG>(jpeg.size()), IID_IPictureDisp, picture.putVoid()),
              S_OK);
    data->put_Picture(picture.get());
    return data;
}

// The PCM of a WAVE file in buffers through the object, written as MP3 with the tags (none
// without).
void writeTaggedMp3(const std::string& wave, const std::string& out, IExtraData* tags)
{
    auto reader = openThroughComponent(wave);
    auto writer = createAudioFile();
    // The file type comes first, because the list of offered formats depends on it.
    ASSERT_EQ(writer->put_FileType(FILETYPE_MPEG), S_OK);
    // The source is 44100 Hz stereo, and the MPEG layer 3 format is picked to match it at 128000
    // bits per second.
    auto format = offeredFormat(writer.get(), WAVE_FORMAT_MPEGLAYER3, {44100, 2, 0, 128000});
    ASSERT_TRUE(format) << "no MPEG layer 3 output format offered";
    ASSERT_EQ(writer->put_audioFormat(format.get()), S_OK);
    // The tags are set before the file is created because the ID3 tag stands in front of the
    // audio. With a null pointer neither call is made, which gives the untagged file for
    // comparison.
    if (tags) {
        ASSERT_EQ(writer->put_ExtraDataEnabled(VARIANT_TRUE), S_OK);
        ASSERT_EQ(writer->put_ExtraData(tags), S_OK);
    }
    Bstr name(out);
    ASSERT_EQ(writer->CreateVideoFile(name.get()), S_OK);
    writeEverythingDecoded(reader.get(), writer.get());
}

// Frame id: text, as mutagen reads the file; APIC as "mime type first-two-bytes".
std::map<std::string, std::string> mutagenFrames(const std::string& path)
{
    // A short Python script prints one line per frame, and the loop below splits them. The script
    // is passed to the shell in single quotes, so it uses only double quotes inside.
    std::string out;
    EXPECT_EQ(run(mutagenPython() + " -c '\n"
                                    "import sys, mutagen.id3 as m\n"
                                    "t = m.ID3(sys.argv[1])\n"
                                    "for f in t.values():\n"
                                    "    if f.FrameID == \"APIC\": v = \"%s %d %s\" % (f.mime, f.type, f.data[:2].hex())\n"
                                    "    elif hasattr(f, \"text\"): v = \"/\".join(str(x) for x in f.text)\n"
                                    "    else: v = str(f)\n"
                                    "    print(\"%s=%s\" % (f.FrameID, v))\n"
                                    "' " +
                      shellQuoted(path),
                  &out),
              0);
    std::map<std::string, std::string> frames;
    for (std::size_t at = 0; at < out.size();) {
        // When no line break is left, find gives npos and the minimum turns that into the end of
        // the text, so a last line without a break is still taken and the loop then ends.
        const std::size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        // The split is at the first equals sign, so a value may contain more of them. Lines
        // without one are dropped, and of several frames with the same id the last one stays.
        if (const std::size_t eq = line.find('='); eq != std::string::npos) frames[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return frames;
}

TEST_F(TagsEndToEnd, WrittenMp3CarriesTheTagsForMutagenAndFfprobe)
{
    const std::string out = dir.file("written.mp3");
    auto tags = tagsToWrite(cover);
    ASSERT_TRUE(tags);
    writeTaggedMp3(source, out, tags.get());

    const auto frames = mutagenFrames(out);
    // A missing frame reads as a marker text, so the comparison names it and nothing throws.
    auto frame = [&](const char* id) { return frames.count(id) ? frames.at(id) : std::string("<none>"); };
    EXPECT_EQ(frame("TIT2"), "Written title");
    EXPECT_EQ(frame("TPE1"), "Written artist");
    EXPECT_EQ(frame("TALB"), "Written album");
    EXPECT_EQ(frame("COMM"), "Written comment");
    EXPECT_EQ(frame("TCON"), "Jazz");
    EXPECT_EQ(frame("TRCK"), "5");
    // Version 2.3 keeps the year in TYER and 2.4 in TDRC; either one is accepted, so the check
    // does not depend on the version written.
    const std::string year = frames.count("TYER") ? frame("TYER") : frame("TDRC");
    EXPECT_EQ(year, "2015");
    // Type 3 is the front cover, and ff d8 are the two bytes that begin a JPEG file.
    EXPECT_EQ(frame("APIC"), "image/jpeg 3 ffd8");

    // ffprobe reads the same tag as a second, independent reader, under its own key names.
    std::string probed;
    ASSERT_EQ(run("ffprobe -v error -show_entries format_tags=title,artist,album,genre,track,date,comment "
                  "-of default=nw=1 " +
                      shellQuoted(out),
                  &probed),
              0);
    for (const char* expected : {"TAG:title=Written title", "TAG:artist=Written artist", "TAG:album=Written album",
                                 "TAG:genre=Jazz", "TAG:track=5", "TAG:date=2015", "TAG:comment=Written comment"})
        EXPECT_NE(probed.find(expected), std::string::npos) << expected << " not in\n" << probed;
    // ffprobe lists an attached picture as a video stream, with mjpeg as the codec of a JPEG.
    std::string picture;
    ASSERT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 " +
                      shellQuoted(out),
                  &picture),
              0);
    EXPECT_EQ(picture, "mjpeg,40,30\n");
    // The audio is there too: three seconds of it, give or take the encoder's frames.
    EXPECT_NEAR(std::stod(probeStream(out, "duration")), 3.0, 0.1);

    // The last check is the round trip: the object must read back what it wrote.
    const ReadTags back = openAndRead(out);
    EXPECT_EQ(back.title, "Written title");
    EXPECT_EQ(back.album, "Written album");
    EXPECT_EQ(back.year, 2015);
    EXPECT_EQ(back.track, 5);
    EXPECT_EQ(back.pictureWidth, 40);
    EXPECT_EQ(back.pictureHeight, 30);
}

// The ID3 tag in front of the written stream is not audio: the tagged file has the length and
// the samples of the same file written without tags.
TEST_F(TagsEndToEnd, WrittenMp3WithATagHasTheLengthOfOneWithout)
{
    const std::string tagged = dir.file("tagged.mp3");
    const std::string untagged = dir.file("untagged.mp3");
    auto tags = tagsToWrite(cover);
    ASSERT_TRUE(tags);
    writeTaggedMp3(source, tagged, tags.get());
    writeTaggedMp3(source, untagged, nullptr);
    // An MPEG audio frame starts with a sync pattern whose first byte is 0xFF, and a version 2 tag
    // starts with the letters ID3. These checks make sure that the two files really differ in
    // front before their audio is compared.
    ASSERT_EQ(readFile(untagged)[0], 0xFF) << "no tag in front";
    ASSERT_EQ(readFile(tagged)[0], 'I') << "an ID3 tag in front";

    // Index 0 belongs to the tagged file and 1 to the untagged one; both are opened with tags
    // enabled.
    double lengths[2] = {};
    std::vector<BYTE> samples[2];
    for (int i = 0; i < 2; ++i) {
        auto file = openThroughComponent(i == 0 ? tagged : untagged, true);
        ASSERT_TRUE(file);
        lengths[i] = describe(file.get()).durationMs;
        samples[i] = readToEnd(file.get(), 4096);
    }
    EXPECT_DOUBLE_EQ(lengths[0], lengths[1]);
    EXPECT_EQ(samples[0].size(), samples[1].size());
    EXPECT_TRUE(samples[0] == samples[1]);
    // The limit of 1 ms is tighter than a count of whole frames allows: 115 frames of 1152 samples
    // last about 3004.1 ms. The encoder's delay and padding must therefore be left out of the
    // length.
    EXPECT_NEAR(lengths[0], 3000, 1);
}

}  // namespace
}  // namespace orvi::test
