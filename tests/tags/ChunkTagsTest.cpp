// Tags in chunks of WAVE and AIFF files, built by hand: ID3 chunks, AIFF text chunks, bext.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/RiffFile.h"
#include "support/TestSupport.h"
#include "tags/ChunkTags.h"
#include "tags/Id3Tag.h"

namespace {

using namespace orvi::tags;
using orvi::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

std::u16string text(BSTR b) { return std::u16string(TagSet::text(b)); }

// RIFF and RF64 files store numbers lowest byte first, AIFF files highest first. The size 7 is 07
// 00 00 00 in the one and 00 00 00 07 in the other.
void put32(Bytes& b, std::uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

// Builds one chunk: id, size, body. A statedSize other than 0 is written in place of the true
// size, which is how the tests make chunks that claim more than they hold.
Bytes chunk(const char* id, const Bytes& body, bool bigEndian, std::uint32_t statedSize = 0)
{
    Bytes out(id, id + 4);
    put32(out, statedSize ? statedSize : static_cast<std::uint32_t>(body.size()), bigEndian);
    out.insert(out.end(), body.begin(), body.end());
    // Chunks start at even offsets. The pad byte is not part of the stated size: "Author " states
    // 7 and takes 8 bytes.
    if (body.size() % 2) out.push_back(0);
    return out;
}

// Wraps the chunks into a whole file. The form's size counts the type and the chunks but not its
// own first 8 bytes, and it stays true even when a chunk inside states a false size.
Bytes form(const char* id, const char* type, const std::vector<Bytes>& chunks, bool bigEndian)
{
    Bytes body(type, type + 4);
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes out(id, id + 4);
    put32(out, static_cast<std::uint32_t>(body.size()), bigEndian);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The body of an ID3 chunk, made by the component's own writer. An empty artist or a year of 0
// leaves that field to the other chunks, and the tests below rely on this.
Bytes id3Tag(const char16_t* title, const char16_t* artist, LONG year)
{
    TagSet tags;
    TagSet::SetText(tags.Title, title);
    TagSet::SetText(tags.Artist, artist);
    tags.Year = year;
    Id3Tag tag;
    tag.FromTagSet(&tags, 2);
    return tag.Bytes(2);
}

// The fixed part of a bext chunk is 602 bytes. The description has the first 256, two fields of 32
// follow, and the date therefore starts at 320. What is not filled in stays zero.
Bytes bext(const std::string& description, const std::string& date)
{
    Bytes body(602, 0);
    std::copy(description.begin(), description.end(), body.begin());
    std::copy(date.begin(), date.end(), body.begin() + 320);
    return body;
}

// The text without a terminator; the chunk's size alone ends it.
Bytes text8(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The body of a "fmt " chunk for PCM: one channel, 8000 Hz, 16000 bytes a second, 2 bytes a frame,
// 16 bits.
const Bytes kPcmFormat = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};

class ChunkTags : public ::testing::Test {
protected:
    std::string write(const Bytes& bytes, const char* name = "a.wav")
    {
        const std::string path = dir.file(name);
        orvi::test::writeFile(path, bytes);
        return path;
    }
    TempDir dir;
};

TEST_F(ChunkTags, WaveId3ChunkAndBroadcastDescription)
{
    // The chunk's id is met in both spellings, and each has to be found.
    for (const char* id : {"id3 ", "ID3 "}) {
        SCOPED_TRACE(id);
        const std::string path =
            write(form("RIFF", "WAVE",
                       {chunk("fmt ", kPcmFormat, false), chunk("data", Bytes(100, 0), false),
                        chunk("bext", bext("Described", "2019-04-01"), false),
                        chunk(id, id3Tag(u"T\u00EFtle", u"One; Two", 0), false)},
                       false));
        TagSet tags;
        // Stands for a title found earlier in the file. The ID3 chunk must replace it, whereas
        // bext only fills gaps.
        TagSet::SetText(tags.Title, u"from INFO");
        ReadWaveChunkTags(path, tags);
        EXPECT_EQ(text(tags.Title), u"T\u00EFtle");
        EXPECT_EQ(text(tags.Artist), u"One; Two");
        EXPECT_EQ(text(tags.Comment), u"Described") << "bext fills what the tags left empty";
        // The ID3 tag was made with year 0, so the year comes from the bext date 2019-04-01.
        EXPECT_EQ(tags.Year, 2019);
    }

    // A comment and year from elsewhere stay; an RF64 form is walked alike.
    const std::string rf64 = write(form("RF64", "WAVE",
                                        {chunk("fmt ", kPcmFormat, false), chunk("data", Bytes(10, 0), false),
                                         chunk("bext", bext("Described", "1999"), false)},
                                        false));
    TagSet tags;
    TagSet::SetText(tags.Comment, u"kept");
    tags.Year = 2001;
    ReadWaveChunkTags(rf64, tags);
    EXPECT_EQ(text(tags.Comment), u"kept");
    EXPECT_EQ(tags.Year, 2001);
}

TEST_F(ChunkTags, AiffTextChunksThenTheId3Chunk)
{
    const std::string path =
        write(form("FORM", "AIFF",
                   {chunk("NAME", text8("Name"), true), chunk("AUTH", text8("Author "), true),
                    chunk("(c) ", text8("1999 Someone"), true), chunk("ANNO", text8("first"), true),
                    chunk("ANNO", text8("second"), true)},
                   true),
              "a.aiff");
    TagSet tags;
    ReadAiffChunkTags(path, tags);
    EXPECT_EQ(text(tags.Title), u"Name");
    // The space at the end of the chunk's text is trimmed.
    EXPECT_EQ(text(tags.Artist), u"Author");
    EXPECT_EQ(text(tags.Copyright), u"1999 Someone");
    // Several ANNO chunks are joined with "; " in the order of the file.
    EXPECT_EQ(text(tags.Comment), u"first; second");

    const std::string withId3 = write(form("FORM", "AIFC",
                                           {chunk("NAME", text8("Name"), true), chunk("AUTH", text8("Author"), true),
                                            chunk("ID3 ", id3Tag(u"Id3 title", u"", 2004), true)},
                                           true),
                                      "b.aifc");
    TagSet more;
    ReadAiffChunkTags(withId3, more);
    EXPECT_EQ(text(more.Title), u"Id3 title");
    // The ID3 title wins over NAME, but its empty artist does not wipe out what AUTH gave.
    EXPECT_EQ(text(more.Artist), u"Author");
    EXPECT_EQ(more.Year, 2004);
}

TEST_F(ChunkTags, DamagedChunksReadWhatIsThere)
{
    Bytes id3 = id3Tag(u"Cut", u"Short", 0);
    const std::vector<Bytes> files = {
        // An ID3 chunk that states more than the file holds, cut inside its tag.
        form("RIFF", "WAVE", {chunk("data", Bytes(4, 0), false), chunk("id3 ", id3, false, 1u << 30)}, false),
        // An ID3 chunk without a tag, a bext shorter than its fields.
        form("RIFF", "WAVE", {chunk("id3 ", Bytes(40, 0xEE), false), chunk("bext", text8("short"), false)}, false),
        // A chunk of unknown size (RF64) ends the walk.
        form("RF64", "WAVE", {chunk("data", Bytes(4, 0), false, 0xFFFFFFFF), chunk("id3 ", id3, false)}, false),
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        Bytes file = files[i];
        // Only the first file loses its end. The last 20 bytes belong to the ID3 tag, so the tag
        // really breaks off. Nothing is asked of its fields, only that the reader returns.
        if (i == 0) file.resize(file.size() - 20);
        TagSet tags;
        ReadWaveChunkTags(write(file), tags);
        // The 40 bytes that are no tag must not stop the walk: the bext behind them is still read,
        // though it has 5 bytes where 602 are usual.
        if (i == 1) { EXPECT_EQ(text(tags.Comment), u"short"); }
        // The tag with the title Cut lies behind the chunk of unknown size, so it must not be
        // reached.
        if (i == 2) { EXPECT_EQ(text(tags.Title), u""); }
    }
    TagSet tags;
    // The chunk claims almost 2 GB, but the file has only the x and its pad byte left. The title
    // is what is there, without the zero.
    ReadAiffChunkTags(write(form("FORM", "AIFF", {chunk("NAME", text8("x"), true, 0x7FFFFFF0)}, true)), tags);
    EXPECT_EQ(text(tags.Title), u"x");
}

// A tag rewrite replaces the ID3 chunk with the component's own tag chunks, so what is read
// afterwards is what was written.
TEST_F(ChunkTags, ATagRewriteReplacesTheWaveId3Chunk)
{
    const std::string path = write(form("RIFF", "WAVE",
                                        {chunk("fmt ", kPcmFormat, false), chunk("data", Bytes(100, 0), false),
                                         chunk("id3 ", id3Tag(u"Old", u"Old artist", 0), false)},
                                        false));
    orvi::formats::CRiffFile riff;
    ASSERT_EQ(riff.Open(path, nullptr, orvi::formats::CRiffFile::ModeReadWrite, 0), 0);
    TagSet written;
    TagSet::SetText(written.Title, u"New");
    // Closing is what writes the tags; the Open above got no tag set to fill.
    riff.Close(0, &written);

    TagSet tags;
    // The reading order matters: Open fills the set from the component's own tag chunks, and
    // ReadWaveChunkTags then puts an ID3 chunk on top. An old one left in the file would bring Old
    // back.
    ASSERT_EQ(riff.Open(path, &tags, orvi::formats::CRiffFile::ModeRead, 0), 0);
    riff.Close(0, nullptr);
    ReadWaveChunkTags(path, tags);
    EXPECT_EQ(text(tags.Title), u"New");
    // The new set had no artist, so the one from the replaced chunk must be gone too.
    EXPECT_EQ(text(tags.Artist), u"");
    const Bytes after = orvi::test::readFile(path);
    EXPECT_EQ(std::search(after.begin(), after.end(), std::begin("id3 "), std::begin("id3 ") + 4), after.end());
}

}  // namespace
