// The tag editor and the RIFF tag chunks against real files and tools: every format the editor
// writes keeps its decoded audio and reads back the new tags, here and in mutagen; WAVE tags we
// write are read by ffprobe, exiftool and mutagen's chunk reader; WAVE files tagged by ffmpeg
// and by a writer of the published cue/label layout read right (sox writes no INFO into a
// WAVE file); a save killed at any point leaves the old file or the new one.
#include <gtest/gtest.h>

#include "core/EndToEndTesting.h"
#include "support/FaultInjection.h"
#include "tags/ExtraDataExchange.h"

namespace orvi::test {
namespace {

using namespace e2e;
using Bytes = std::vector<BYTE>;

const std::initializer_list<std::string_view> kTools = {"sox", "lame", "ffmpeg", "ffprobe", "flac", "oggenc", "mpcenc", "exiftool", "mutagen"};

ComPtr<IUnknown> extraDataOfTags(const tags::TagSet& set) { return ComPtr<IUnknown>(tags::CreateExtraDataFrom(set), false); }

// Values that differ from the "Old" the tools write, so a tag left over from before a save is
// noticed. Tests add or replace fields afterwards.
void fill(tags::TagSet& set)
{
    tags::TagSet::SetText(set.Title, u"New Title");
    tags::TagSet::SetText(set.Artist, u"New Artist");
    tags::TagSet::SetText(set.Album, u"New Album");
    tags::TagSet::SetText(set.Comment, u"New comment");
    set.Year = 2021;
    set.TrackNumber = 4;
}

// Each call creates its own editor, so a later save cannot lean on state kept from an earlier one.
// The result of the change is returned for the caller to judge.
HRESULT changeTo(const std::string& path, IUnknown* data)
{
    ComPtr<IAudioFile4TagEditor> editor;
    EXPECT_EQ(CoCreateInstance(CLSID_AudioFile4TagEditor, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioFile4TagEditor,
                               editor.putVoid()),
              S_OK);
    Bstr name(path);
    return editor->ChangeExtraData(name.get(), data);
}

HRESULT change(const std::string& path, const tags::TagSet& set) { return changeTo(path, extraDataOfTags(set).get()); }

// The tags as the audio file object reads them from the file.
ComPtr<IExtraData> tagsReadFrom(const std::string& path)
{
    // Callers that go on to read tags pass true here; decoded, which wants just the samples,
    // leaves it out.
    auto file = openThroughComponent(path, true);
    ComPtr<IUnknown> unknown;
    if (file) {
        EXPECT_EQ(file->get_ExtraData(unknown.put()), S_OK);
    }
    // Empty when the file does not open or has no extra data, so callers must check before they
    // use it.
    return unknown ? unknown.as<IExtraData>(IID_IExtraData) : ComPtr<IExtraData>();
}

// Gives an empty result when the file does not open. Two failures would compare as equal, so a
// test that compares audio before and after a save should first make sure that the earlier result
// is not empty.
Bytes decoded(const std::string& path)
{
    auto file = openThroughComponent(path);
    return file ? readToEnd(file.get(), 4096) : Bytes{};
}

// Runs a Python script (with mutagen at hand) on the path; what it printed.
std::string python(const std::string& script, const std::string& path)
{
    // The script gets a directory of its own, because a test counts the files in its working
    // directory and script.py would spoil that count. The directory must live until the run is
    // over.
    TempDir scripts;
    const std::string file = scripts.file("script.py");
    writeFile(file, Bytes(script.begin(), script.end()));
    std::string out;
    run(mutagenPython() + " " + shellQuoted(file) + " " + shellQuoted(path), &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Returns the output as printed, line ends included, which suits callers that search it for pieces
// of text.
std::string outputOf(const std::string& command)
{
    std::string out;
    run(command, &out);
    return out;
}

// What mutagen reads as the title: the ID3 title frame, or the Vorbis comment.
std::string mutagenTitle(const std::string& path)
{
    return python("import sys, mutagen\n"
                  "f = mutagen.File(sys.argv[1])\n"
                  "t = f.tags\n"
                  "v = t.get('TIT2') if t is not None and hasattr(t, 'getall') else (t.get('title') if t is not None else None)\n"
                  "print(v.text[0] if hasattr(v, 'text') else (v[0] if v else '<none>'))",
                  path);
}

// Gives each test a fresh directory with a two-second stereo source.wav, from which the tests make
// their files with the tools' own encoders. The source itself must stay unchanged, so tests that
// edit a WAVE file work on a copy.
class TagEditorInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVI_SKIP_WITHOUT_TOOLS(kTools);
        source = dir.file("source.wav");
        // The channels differ, one a rising tone and one a steady tone, so shifted, swapped or
        // lost samples change the decoded bytes. The -R option keeps sox's random numbers the same
        // from run to run.
        ASSERT_EQ(run("sox -R -n -r 44100 -c 2 -b 16 " + shellQuoted(source) + " synth 2 sine 300-3000 sine 500"), 0);
    }

    // The command names its output as $F, which withPath replaces with the full path. A failure is
    // reported with EXPECT because the ASSERT macros cannot be used in a function that returns a
    // value.
    std::string make(const std::string& name, const std::string& command)
    {
        const std::string path = dir.file(name);
        EXPECT_EQ(run(withPath(command, path)), 0) << command;
        return path;
    }

    TempDir dir;
    std::string source;
};

}  // namespace

TEST_F(TagEditorInterop, EveryFormatKeepsItsAudioAndReadsTheNewTags)
{
    const std::string src = shellQuoted(source);
    // The flag mutagenReads chooses the cases whose title is also checked through mutagen; the
    // rest rely on reading it back through the component.
    struct Case {
        const char* name;
        std::string command;
        bool mutagenReads;
    };
    // The MP3 files cover different starting points: no tag, a version 1 block alone, a version 2
    // tag with 4096 bytes of padding that the new tags can use, and one without that room.
    const Case cases[] = {
        {"none.mp3", "lame --quiet -b 128 " + src + " $F", true},
        {"v1.mp3", "lame --quiet -b 128 --id3v1-only --tt Old --ta Old " + src + " $F", false},
        {"room.mp3", "lame --quiet -b 128 --id3v2-only --pad-id3v2-size 4096 --tt Old " + src + " $F", true},
        {"tight.mp3", "lame --quiet -b 128 --id3v2-only --tt Old " + src + " $F", true},
        {"song.mpc", "mpcenc --silent --overwrite " + src + " $F", false},
        {"song.aac", "ffmpeg -v error -i " + src + " -c:a aac -b:a 96k -f adts $F", false},
        {"song.wav", "cp " + src + " $F", false},
        {"song.flac", "flac --silent -f -o $F " + src, true},
        {"song.ogg", "oggenc -Q -o $F " + src, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = make(c.name, c.command);
        // Decoded samples are compared, not file bytes, since the tags around the audio are meant
        // to change.
        const Bytes before = decoded(path);
        ASSERT_FALSE(before.empty());
        tags::TagSet set;
        fill(set);
        // A comment of 3000 characters is far more than a tag made for one short title can hold,
        // so the tag has to grow and the audio behind it has to move.
        if (std::string(c.name) == "tight.mp3") tags::TagSet::SetText(set.Comment, std::u16string(3000, u'c'));
        ASSERT_EQ(change(path, set), S_OK);
        EXPECT_EQ(decoded(path), before) << "the decoded audio is unchanged";
        auto file = openThroughComponent(path, true);
        ASSERT_TRUE(file);
        const ReadTags t = extraDataOf(file.get());
        EXPECT_EQ(t.title, "New Title");
        EXPECT_EQ(t.artist, "New Artist");
        EXPECT_EQ(t.year, 2021);
        if (c.mutagenReads) {
            EXPECT_EQ(mutagenTitle(path), "New Title");
        }
        if (std::string(c.name) == "v1.mp3") {
            // A version 1 block fills the last 128 bytes and starts with "TAG"; a version 2 tag
            // would put "ID3" at the front.
            EXPECT_EQ(python("import sys; d = open(sys.argv[1], 'rb').read(); print(d[-128:-125].decode(), d[:3] == b'ID3')", path),
                      "TAG False")
                << "the version 1 block is rewritten and no version 2 tag added";
        }
        // The directory holds source.wav and one file for each case so far: 2 after the first
        // case, 3 after the second. The loop must run over references, or the pointer difference
        // would not give the index.
        EXPECT_EQ(namesIn(dir.path()).size(), 2u + static_cast<std::size_t>(&c - cases)) << "no temporary file left";
    }
}

TEST_F(TagEditorInterop, WaveTagsWeWriteAreReadByOtherTools)
{
    const std::string path = make("ours.wav", "cp " + shellQuoted(source) + " $F");
    tags::TagSet set;
    fill(set);
    tags::TagSet::SetText(set.Genre, u"Jazz");
    tags::TagSet::SetText(set.Copyright, u"(c) Someone");
    // A named tag with a chunk id of its own: mutagen's listing below shows it as ISBJ.
    set.AppendNamedTag(u"Subject", u"Testing");
    ASSERT_EQ(change(path, set), S_OK);

    // INAM holds the album, IART the artist: ffprobe calls INAM "title".
    const std::string probed = outputOf(("ffprobe -v error -show_entries format_tags -of default=nw=1 " +
                                                       shellQuoted(path)));
    for (const char* expected : {"TAG:title=New Album", "TAG:artist=New Artist", "TAG:comment=New comment",
                                 "TAG:genre=Jazz", "TAG:copyright=(c) Someone", "TAG:date=2021", "TAG:track=4"})
        EXPECT_NE(probed.find(expected), std::string::npos) << expected << "\n" << probed;
    // With -s exiftool prints tag names without spaces. Names and values are searched for
    // separately, so the layout of the lines does not matter.
    const std::string exif = outputOf(("exiftool -s -RIFF:all " + shellQuoted(path)));
    for (const char* expected : {"Artist", "New Artist", "New Album", "Genre", "Jazz", "Subject", "Testing"})
        EXPECT_NE(exif.find(expected), std::string::npos) << expected << "\n" << exif;
    // Lists the INFO sub-chunks in file order, so the check fixes their order as well as their
    // texts. The length of 2.0 seconds shows that the audio is still found in full beside the new
    // chunks.
    EXPECT_EQ(python("import sys\n"
                     "from mutagen._riff import RiffFile\n"
                     "import mutagen.wave\n"
                     "w = mutagen.wave.WAVE(sys.argv[1])\n"
                     "f = open(sys.argv[1], 'rb'); r = RiffFile(f)\n"
                     "info = [c for c in r.root.subchunks() if c.id == 'LIST' and c.name == 'INFO'][0]\n"
                     "print(round(w.info.length, 1), ' '.join(c.id + '=' + c.read().rstrip(b'\\0').decode() for c in info.subchunks()))",
                     path),
              "2.0 IART=New Artist ICMT=New comment ICOP=(c) Someone INAM=New Album IGNR=Jazz ISBJ=Testing ITRK=4 ICRD=2021");
}

TEST_F(TagEditorInterop, WaveFilesTaggedByOtherToolsReadRight)
{
    const std::string src = shellQuoted(source);
    const std::string byFfmpeg = make("ffmpeg.wav", "ffmpeg -v error -i " + src +
                                                        " -metadata title=T1 -metadata artist=A1 -metadata comment=C1 "
                                                        "-metadata genre=G1 -metadata copyright=P1 -metadata date=1999 $F");
    // The published cue/label layout: a 20-byte ltxt header and cue ids that are not 1, 2.
    const std::string byCueWriter = make("cues.wav", "cp " + src + " $F");
    // Id 7 sits at sample 22050 (500 ms) and id 3 at 66150 (1500 ms), with their labels in reverse
    // order. The ltxt gives id 3 a length of 44100 samples, or 1000 ms. The chunks are added at
    // the end of the file, so the RIFF size at byte 4 is set again to the file length less 8.
    python("import sys, struct\n"
           "p = sys.argv[1]; d = bytearray(open(p, 'rb').read())\n"
           "def ck(i, b): return i + struct.pack('<I', len(b)) + b + (b'\\0' if len(b) % 2 else b'')\n"
           "cue = struct.pack('<I', 2) + struct.pack('<II4sIII', 7, 22050, b'data', 0, 0, 22050) "
           "+ struct.pack('<II4sIII', 3, 66150, b'data', 0, 0, 66150)\n"
           "adtl = b'adtl' + ck(b'labl', struct.pack('<I', 3) + b'Second\\0') "
           "+ ck(b'labl', struct.pack('<I', 7) + b'First\\0') "
           "+ ck(b'ltxt', struct.pack('<II4sHHHH', 3, 44100, b'rgn ', 0, 0, 0, 0))\n"
           "d += ck(b'cue ', cue) + ck(b'LIST', adtl)\n"
           "d[4:8] = struct.pack('<I', len(d) - 8)\n"
           "open(p, 'wb').write(d)\n",
           byCueWriter);

    ReadTags t = extraDataOf(openThroughComponent(byFfmpeg, true).get());
    // ffmpeg stores its title in INAM, which is the album here, so T1 is expected there and not in
    // the title.
    EXPECT_EQ(t.album, "T1") << "INAM";
    EXPECT_EQ(t.artist, "A1");
    EXPECT_EQ(t.comment, "C1");
    EXPECT_EQ(t.genre, "G1");
    EXPECT_EQ(t.copyright, "P1");
    EXPECT_EQ(t.year, 1999);

    auto file = openThroughComponent(byCueWriter, true);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(file->get_ExtraData(unknown.put()), S_OK);
    auto data = unknown.as<IExtraData>(IID_IExtraData);
    LONG count = 0;
    data->get_MarkersCount(&count);
    ASSERT_EQ(count, 2);
    const std::pair<double, std::string> expected[] = {{500, "First"}, {1500, "Second"}};
    // Markers come in cue order, so id 7 with "First" is number 0. It has no ltxt, and its length
    // is therefore 0.
    for (LONG i = 0; i < 2; ++i) {
        double start = 0, length = 0;
        Bstr label, note;
        data->GetMarker(i, &start, &length, label.out(), note.out());
        EXPECT_DOUBLE_EQ(start, expected[i].first);
        EXPECT_EQ(label.utf8(), expected[i].second);
        EXPECT_DOUBLE_EQ(length, i == 1 ? 1000 : 0);
    }
}

// Killed the moment the file it writes reaches each of many sizes, a save leaves under the
// original name the old file or the new one, never a mix and never nothing.
TEST_F(TagEditorInterop, ASaveKilledAtAnyPointLeavesTheOldFileOrTheNew)
{
    const std::string src = shellQuoted(source);
    const std::pair<const char*, std::string> files[] = {
        {"k.mp3", "lame --quiet -b 64 --id3v2-only --tt Old " + src + " $F"},
        {"k.wav", "cp " + src + " $F"},
        {"k.flac", "flac --silent -f -o $F " + src},
        {"k.ogg", "oggenc -Q -o $F " + src},
    };
    tags::TagSet set;
    fill(set);
    // The long comment gives the save much more to write than the short tags the tools left, so
    // the finished file differs clearly from the old one.
    tags::TagSet::SetText(set.Comment, std::u16string(9000, u'c'));
    for (const auto& [name, command] : files) {
        SCOPED_TRACE(name);
        const std::string original = make(std::string("orig-") + name, command);
        const std::string path = dir.file(name);
        const Bytes before = readFile(original);
        writeFile(path, before);
        // An undisturbed save comes first, to learn what the finished file looks like. The
        // comparison below needs a second save of the same input to give the same bytes.
        ASSERT_EQ(change(path, set), S_OK);
        const Bytes after = readFile(path);
        for (std::uint64_t limit : limitsBelow(after.size(), 12)) {
            // Put back before each round, since the round before may have left the new file in
            // place.
            writeFile(path, before);
            // The save's own result is not looked at, because a killed save has none to give; what
            // counts is the file left under the name.
            runKilledAtByte(limit, [&] { change(path, set); });
            const Bytes found = readFile(path);
            EXPECT_TRUE(found == before || found == after) << limit;
        }
    }
}

// Pictures as mutagen reads them: "type mime widthxheight" and, with sizes, the image's bytes,
// per picture: FLAC picture blocks or Ogg METADATA_BLOCK_PICTURE comments.
std::string mutagenPictures(const std::string& path, bool sizes = true)
{
    // A piece of Python spliced into the script's print expression. Callers leave the sizes out
    // after a picture was replaced, where the number of bytes stored is not what they check. A
    // file without pictures gives an empty string.
    const std::string size = sizes ? " + ' %d' % len(p.data)" : "";
    return python("import sys, base64, mutagen\n"
                  "from mutagen.flac import Picture\n"
                  "f = mutagen.File(sys.argv[1])\n"
                  "ps = f.pictures if hasattr(f, 'pictures') else "
                  "[Picture(base64.b64decode(v)) for v in f.tags.get('metadata_block_picture', [])]\n"
                  "print(' / '.join('%d %s %dx%d' % (p.type, p.mime, p.width, p.height)" + size + " for p in ps))",
                  path);
}

// A cover that mutagen, opusenc or ffmpeg put into an Ogg comment (here under a lower-case
// name, with lower-case comment names around it) is the picture, not a named tag. A save that
// keeps the picture keeps the comment as stored, a new picture replaces it, and a save without
// one removes it.
TEST_F(TagEditorInterop, OggCoverInACommentIsThePicture)
{
    const std::string path = make("cover.ogg", "oggenc -Q -o $F " + shellQuoted(source));
    const std::string cover = fixture("tags/cover.png");
    // The comment's value is a complete FLAC picture block in base64. Type 3 is the front cover,
    // and the size of 16x12 is written by hand, since mutagen does not work it out from the image.
    python("import sys, base64\n"
           "from mutagen.oggvorbis import OggVorbis\n"
           "from mutagen.flac import Picture\n"
           "f = OggVorbis(sys.argv[1]); p = Picture(); p.type = 3; p.mime = 'image/png'\n"
           "p.width, p.height, p.depth = 16, 12, 24; p.data = open('" + cover + "', 'rb').read()\n"
           "f['metadata_block_picture'] = [base64.b64encode(p.write()).decode()]; f['title'] = ['Old']\n"
           "f.save()\n",
           path);
    const std::string stored = "3 image/png 16x12 " + std::to_string(readFile(cover).size());
    // Makes sure that the script has done its work before the editor is tested on the result.
    ASSERT_EQ(mutagenPictures(path), stored);
    const Bytes audio = decoded(path);

    // One object serves all three saves, and each step changes a single property of it. What
    // earlier steps set stays in place, so the steps cannot be reordered freely.
    ComPtr<IExtraData> data = tagsReadFrom(path);
    ASSERT_TRUE(data);
    ReadTags t = extraDataOf(openThroughComponent(path, true).get());
    EXPECT_EQ(t.title, "Old");
    EXPECT_TRUE(t.hasPicture);
    EXPECT_EQ(t.pictureWidth, 16);
    EXPECT_TRUE(t.named.empty()) << "the picture comment is no named tag";

    // Only the title changes; the picture in the object is still the one read from the file.
    data->put_Title(Bstr("New").get());
    ASSERT_EQ(changeTo(path, data.get()), S_OK);
    EXPECT_EQ(mutagenTitle(path), "New");
    // The text includes the number of image bytes, so a picture encoded anew to another size would
    // be noticed.
    EXPECT_EQ(mutagenPictures(path), stored) << "kept as stored";
    EXPECT_EQ(decoded(path), audio);

    const Bytes jpeg = readFile(fixture("tags/cover.jpg"));
    ComPtr<IPictureDisp> other;
    ASSERT_EQ(OleLoadPictureFromBytes(jpeg.data(), LONG(jpeg.size()), IID_IPictureDisp, other.putVoid()), S_OK);
    data->put_Picture(other.get());
    ASSERT_EQ(changeTo(path, data.get()), S_OK);
    // The comment now holds a JPEG, still marked as type 3, the front cover.
    EXPECT_EQ(mutagenPictures(path, false), "3 image/jpeg 16x12");
    t = extraDataOf(openThroughComponent(path, true).get());
    EXPECT_TRUE(t.hasPicture);
    EXPECT_TRUE(t.named.empty());

    data->put_Picture(nullptr);
    ASSERT_EQ(changeTo(path, data.get()), S_OK);
    EXPECT_EQ(mutagenPictures(path), "");
    EXPECT_FALSE(extraDataOf(openThroughComponent(path, true).get()).hasPicture);
    // Compared with the samples taken before the first save, so it covers all three saves
    // together.
    EXPECT_EQ(decoded(path), audio);
}

// The front cover of a FLAC file is the picture: a save that keeps the picture keeps the block
// as stored, a new picture replaces it, and a save without one removes it. Other pictures stay.
TEST_F(TagEditorInterop, FlacCoverBlockIsThePicture)
{
    const std::string cover = fixture("tags/cover.png");
    const std::string path = make("cover.flac", "flac --silent -f -o $F " + shellQuoted(source));
    // The back cover (type 4) comes before the front cover (type 3), so taking simply the first
    // picture would choose the wrong one. Both hold the same PNG and differ in type alone. The
    // single quotes keep the shell from reading the bars as pipes.
    ASSERT_EQ(run("metaflac --import-picture-from='4||back||" + cover + "' --import-picture-from='3||||" + cover + "' " +
                  shellQuoted(path)),
              0);
    const std::string png = std::to_string(readFile(cover).size());
    ASSERT_EQ(mutagenPictures(path), "4 image/png 16x12 " + png + " / 3 image/png 16x12 " + png);

    ComPtr<IExtraData> data = tagsReadFrom(path);
    ASSERT_TRUE(data);
    ReadTags t = extraDataOf(openThroughComponent(path, true).get());
    ASSERT_TRUE(t.hasPicture);
    EXPECT_EQ(t.pictureWidth, 16);

    data->put_Title(Bstr("New").get());
    ASSERT_EQ(changeTo(path, data.get()), S_OK);
    EXPECT_EQ(mutagenTitle(path), "New");
    // Both blocks keep their order, type and number of bytes.
    EXPECT_EQ(mutagenPictures(path), "4 image/png 16x12 " + png + " / 3 image/png 16x12 " + png) << "kept as stored";

    const Bytes jpeg = readFile(fixture("tags/cover.jpg"));
    ComPtr<IPictureDisp> other;
    ASSERT_EQ(OleLoadPictureFromBytes(jpeg.data(), LONG(jpeg.size()), IID_IPictureDisp, other.putVoid()), S_OK);
    data->put_Picture(other.get());
    ASSERT_EQ(changeTo(path, data.get()), S_OK);
    // The new picture takes the place of the front cover, behind the back cover, which stays a
    // PNG.
    EXPECT_EQ(mutagenPictures(path, false), "4 image/png 16x12 / 3 image/jpeg 16x12");

    data->put_Picture(nullptr);
    ASSERT_EQ(changeTo(path, data.get()), S_OK);
    // Clearing the picture removes the type 3 block alone; the back cover keeps its full size.
    EXPECT_EQ(mutagenPictures(path), "4 image/png 16x12 " + png);
    // A back cover still in the file must not be reported as the picture.
    EXPECT_FALSE(extraDataOf(openThroughComponent(path, true).get()).hasPicture);
    // Test mode decodes the whole file and compares it with the MD5 sum in its header, so damage
    // to the audio from any of the three saves would make it fail.
    EXPECT_EQ(run("flac -s -t " + shellQuoted(path)), 0);
}

}  // namespace orvi::test
