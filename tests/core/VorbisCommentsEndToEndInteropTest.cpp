// Tags of FLAC, Ogg Vorbis and AAC files through the audio file object: comments that the flac
// and oggenc tools write come out of ExtraData at OpenFile, and files written through the object
// with ExtraData carry them for metaflac, vorbiscomment and ffprobe, and for the object itself.
#include "core/EndToEndTesting.h"

namespace orvi::test {
namespace {

using namespace e2e;

// The tests here carry tags in two directions around a two second tone that sox makes for each
// test. In the first, flac and oggenc encode the tone with comments and openAndRead collects what
// the object reports. In the second, tagsToWrite builds one set of tags, writeTagged re-encodes
// the tone with it, and the result is checked by outside tools and then by openAndRead again. The
// helpers use EXPECT or return early, so the tests assert on null results before they go on.
const std::initializer_list<std::string_view> kTools = {"ffmpeg", "ffprobe", "sox", "flac", "metaflac", "oggenc", "vorbiscomment", "ogginfo"};

class VorbisCommentsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The check stands before the sox call, so a machine without the tools skips the test and
        // does not fail it.
        ORVI_SKIP_WITHOUT_TOOLS(kTools);
        source = dir.file("source.wav");
        // Two seconds at 44100 Hz are 88200 sample frames, the count the writing tests expect
        // back. The -R switch keeps sox's random numbers the same from run to run. The left
        // channel sweeps and the right one holds 500 Hz, so the channels differ.
        ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + shellQuoted(source) + " synth 2 sine 300-3000 sine 500"), 0);
    }

    ReadTags openAndRead(const std::string& path, LONG fileType)
    {
        auto file = openThroughComponent(path, true);
        // A file that did not open gives empty tags, so the callers' comparisons fail without a
        // null object being used.
        if (!file) return {};
        const OpenedFormat f = describe(file.get());
        // This helper returns a value, and googletest's ASSERT macros work only in void functions,
        // so it checks with EXPECT and carries on.
        EXPECT_EQ(f.fileType, fileType);
        // The 60 ms allow for lossy codecs that work in whole frames: an AAC frame of 1024 samples
        // lasts about 23 ms at 44100 Hz.
        EXPECT_NEAR(f.durationMs, 2000, 60);
        return extraDataOf(file.get());
    }

    TempDir dir;
    std::string source;
};

TEST_F(VorbisCommentsEndToEnd, ToolCommentsReadThroughExtraData)
{
    const std::string flac = dir.file("tagged.flac");
    const std::string ogg = dir.file("tagged.ogg");
    // The bytes C3 A9 are UTF-8 for an accented e. The space after them ends the hex escape, which
    // would otherwise take in a following hex digit. 'Album Artist' has a space in its name and
    // must not be mistaken for the artist.
    const std::string comments = "-T 'ARTIST=Caf\xC3\xA9 Artist' -T TITLE=Title -T DATE=2009-05-01 -T TRACKNUMBER=3/12 "
                                 "-T 'Album Artist=ignored' -T LYRICIST=Z";
    ASSERT_EQ(run("flac -s " + comments + " -o " + shellQuoted(flac) + " " + shellQuoted(source)), 0);
    // oggenc has switches of its own for the usual fields; only LYRICIST needs the general -c
    // switch. 'Album Artist' is given to the FLAC file alone.
    ASSERT_EQ(run("oggenc -Q -a 'Caf\xC3\xA9 Artist' -t Title -d 2009-05-01 -N 3/12 -c LYRICIST=Z -o " + shellQuoted(ogg) +
                  " " + shellQuoted(source)),
              0);

    for (const auto& [path, type] : {std::pair{flac, FILETYPE_FLAC}, std::pair{ogg, FILETYPE_OGG}}) {
        SCOPED_TRACE(path);
        const ReadTags tags = openAndRead(path, type);
        EXPECT_EQ(tags.artist, "Caf\xC3\xA9 Artist");
        EXPECT_EQ(tags.title, "Title");
        // The year is taken from the front of a full date: 2009-05-01 gives 2009.
        EXPECT_EQ(tags.year, 2009);
        // The total after the slash is dropped: 3/12 gives track 3.
        EXPECT_EQ(tags.track, 3);
        // Comments under names without a field are named tags in Ogg and left out in FLAC.
        if (type == FILETYPE_OGG) {
            // at() throws if the name is missing, which ends the test as a failure and adds no
            // empty entry as operator[] would.
            EXPECT_EQ(tags.named.at("LYRICIST"), "Z");
        } else {
            EXPECT_TRUE(tags.named.empty());
        }
    }
}

ComPtr<IExtraData> tagsToWrite()
{
    ComPtr<IExtraData> data;
    EXPECT_EQ(CoCreateInstance(CLSID_ExtraData, nullptr, CLSCTX_ALL, IID_IExtraData, data.putVoid()), S_OK);
    // The caller gets the null pointer and asserts on it before writing.
    if (!data) return data;
    data->put_Title(Bstr("Written title").get());
    data->put_Artist(Bstr("Written \xC3\xA4rtist").get());
    data->put_Album(Bstr("Written album").get());
    data->put_Genre(Bstr("Jazz").get());
    data->put_Year(2015);
    data->put_TrackNumber(5);
    // MOOD stands for the names without a field of their own, so it goes in as a named tag and not
    // through a put_ method.
    data->SetTag(0, Bstr("MOOD").get(), Bstr("calm").get());
    const std::vector<BYTE> png = readFile(fixture("tags/cover.png"));
    ComPtr<IPictureDisp> picture;
    EXPECT_EQ(OleLoadPictureFromBytes(png.data(), static_cast<LONG>(png.size()), IID_IPictureDisp, picture.putVoid()),
              S_OK);
    data->put_Picture(picture.get());
    return data;
}

// The PCM of a WAVE file through the object, written as fileType in the format tag offered for it.
void writeTagged(const std::string& wave, const std::string& out, LONG fileType, LONG tag, IExtraData* tags)
{
    auto reader = openThroughComponent(wave);
    auto writer = createAudioFile();
    // The order matters: the file type is set first because the formats are asked of the writer
    // afterwards, and format and tags are in place before CreateVideoFile. An ASSERT that fails
    // here leaves only this helper, so the calling test runs on and its own checks fail too.
    ASSERT_EQ(writer->put_FileType(fileType), S_OK);
    auto format = offeredFormat(writer.get(), tag, {44100, 2, 16});
    ASSERT_TRUE(format) << "format tag " << tag << " not offered";
    ASSERT_EQ(writer->put_audioFormat(format.get()), S_OK);
    ASSERT_EQ(writer->put_ExtraDataEnabled(VARIANT_TRUE), S_OK);
    ASSERT_EQ(writer->put_ExtraData(tags), S_OK);
    ASSERT_EQ(writer->CreateVideoFile(Bstr(out).get()), S_OK);
    writeEverythingDecoded(reader.get(), writer.get());
}

std::string toolSays(const std::string& command)
{
    std::string out;
    // The output is returned even when the command fails, so the caller's comparison adds its own
    // message to this one.
    EXPECT_EQ(run(command, &out), 0) << command;
    return out;
}

// Holds for the containers that keep the picture and the full set of fields. MOOD is left to the
// callers, since reading a FLAC file does not report it.
void expectWrittenTags(const ReadTags& tags)
{
    EXPECT_TRUE(tags.hasPicture);
    EXPECT_EQ(tags.pictureWidth, 16);
    EXPECT_EQ(tags.title, "Written title");
    // A hex escape runs on through hex digits; the r after A4 is not one, so the literal needs no
    // split.
    EXPECT_EQ(tags.artist, "Written \xC3\xA4rtist");
    EXPECT_EQ(tags.album, "Written album");
    EXPECT_EQ(tags.genre, "Jazz");
    EXPECT_EQ(tags.year, 2015);
    EXPECT_EQ(tags.track, 5);
}

TEST_F(VorbisCommentsEndToEnd, WrittenFlacCarriesCommentsAndItsLength)
{
    const std::string out = dir.file("written.flac");
    auto tags = tagsToWrite();
    ASSERT_TRUE(tags);
    writeTagged(source, out, FILETYPE_FLAC, WAVE_FORMAT_FLAC, tags.get());

    EXPECT_EQ(run("flac -s -t " + shellQuoted(out)), 0);
    EXPECT_EQ(toolSays("metaflac --show-total-samples " + shellQuoted(out)), "88200\n");
    // The encoder's final STREAMINFO: the signature lets the flac tool verify the audio.
    EXPECT_NE(toolSays("metaflac --show-md5sum " + shellQuoted(out)), "00000000000000000000000000000000\n");
    // The same test run again with stderr captured: the exit code can be 0 while flac still prints
    // a warning, so the output must be empty as well.
    EXPECT_EQ(toolSays("flac -s -t " + shellQuoted(out) + " 2>&1"), "");
    const std::string listed = toolSays("metaflac --export-tags-to=- " + shellQuoted(out));
    // The line feed at the end of these strings pins the whole value: "Date=2015\n" would not
    // match a longer date such as 2015-01-01.
    for (const char* line : {"Title=Written title\n", "Artist=Written \xC3\xA4rtist\n", "Date=2015\n", "TrackNumber=5\n",
                             "MOOD=calm\n"})
        EXPECT_NE(listed.find(line), std::string::npos) << line << " in\n" << listed;
    const std::string pictures = toolSays("metaflac --list --block-type=PICTURE " + shellQuoted(out));
    EXPECT_NE(pictures.find("type: 3 (Cover (front))"), std::string::npos) << pictures;
    // The picture was loaded from a PNG file, yet the block must hold a JPEG, so the file's own
    // bytes are not what gets stored. The width of 16 has to survive the conversion.
    EXPECT_NE(pictures.find("MIME type: image/jpeg"), std::string::npos) << pictures;
    EXPECT_NE(pictures.find("width: 16"), std::string::npos) << pictures;
    // Writing at close used the padding the encoder left: the audio did not move.
    EXPECT_NE(toolSays("metaflac --list --block-type=PADDING " + shellQuoted(out)).find("PADDING"), std::string::npos);
    expectWrittenTags(openAndRead(out, FILETYPE_FLAC));
}

TEST_F(VorbisCommentsEndToEnd, WrittenOggCarriesCommentsAndItsLength)
{
    const std::string out = dir.file("written.ogg");
    auto tags = tagsToWrite();
    ASSERT_TRUE(tags);
    writeTagged(source, out, FILETYPE_OGG, WAVE_FORMAT_OGG_VORBIS, tags.get());

    // The report itself is thrown away; only ogginfo's exit code counts.
    EXPECT_EQ(run("ogginfo -q " + shellQuoted(out) + " > /dev/null"), 0);
    // No second file named with a tilde may be left beside the finished one.
    EXPECT_FALSE(platform::fileExists(out + "~"));
    const std::string listed = toolSays("vorbiscomment -l " + shellQuoted(out));
    // For the picture only the start of the comment is compared, since its value is a long base64
    // text.
    for (const char* line : {"Title=Written title\n", "Artist=Written \xC3\xA4rtist\n", "Date=2015\n", "TrackNumber=5\n",
                             "MOOD=calm\n", "METADATA_BLOCK_PICTURE="})
        EXPECT_NE(listed.find(line), std::string::npos) << line << " in\n" << listed;
    // Vorbis codes in blocks that need not end where the audio does, so an exact 88200 shows that
    // the end position in the stream trims the last block.
    EXPECT_EQ(probedFrames(out, 44100), 88200);
    const ReadTags back = openAndRead(out, FILETYPE_OGG);
    expectWrittenTags(back);
    // The whole map is compared, so neither the picture comment nor a field such as Title may turn
    // up a second time as a named tag.
    EXPECT_EQ(back.named, (std::map<std::string, std::string>{{"MOOD", "calm"}}));
}

TEST_F(VorbisCommentsEndToEnd, WrittenAacCarriesAnId3v1Tag)
{
    const std::string out = dir.file("written.aac");
    auto tags = tagsToWrite();
    ASSERT_TRUE(tags);
    writeTagged(source, out, FILETYPE_MPEG, WAVE_FORMAT_AAC, tags.get());
    EXPECT_EQ(probeStream(out, "codec_name"), "aac");
    // An ID3v1 tag has no room for a picture, so expectWrittenTags does not fit here and a few
    // fields are checked directly.
    const ReadTags back = openAndRead(out, FILETYPE_MPEG);
    EXPECT_EQ(back.title, "Written title");
    EXPECT_EQ(back.year, 2015);
    EXPECT_EQ(back.track, 5);
}

}  // namespace
}  // namespace orvi::test
