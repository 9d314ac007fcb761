/*
 * Checks how tags become RIFF chunks and come back, working on bytes in memory without a WAVE
 * file. Small builders make chunk bytes that are joined with operator+, while splitChunks and
 * subChunk take the output of RiffTagChunkBytes apart for inspection. ReadRiffTagChunks gets its
 * input either from that output or from hand-made chunks that hold one special case each. Both
 * functions are given a sample rate, which ties marker times in milliseconds to cue positions in
 * samples. Text also depends on the process's ANSI code page, which one test changes and puts
 * back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "com/ComObject.h"
#include "platform/CodePage.h"
#include "support/TestSupport.h"
#include "tags/RiffTagChunks.h"

using namespace orvi::tags;
using orvi::com::ComPtr;
using orvi::platform::makeFourCC;
using orvi::test::PictureWidth;

namespace {

using Bytes = std::vector<BYTE>;

// Reads a little-endian value; four bytes must exist at that position. The top byte is cast before
// the shift because a value of 0x80 or more would otherwise run into the sign bit of an int.
std::uint32_t at32(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
std::string idAt(const Bytes& b, std::size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

void put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}
// The size field holds the length without padding, while an odd body is followed by one zero byte.
// A 3-byte body therefore gives a size of 3 and takes 8 + 3 + 1 = 12 bytes.
Bytes sub(const char* id, const Bytes& body)
{
    Bytes b(id, id + 4);
    put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
    return b;
}
// Copies one byte past size() to include the terminating zero, which the stored texts carry and
// count in their size.
Bytes text(const std::string& s) { return Bytes(s.c_str(), s.c_str() + s.size() + 1); }
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes u32(std::uint32_t v)
{
    Bytes b;
    put32(b, v);
    return b;
}
// No pad byte is added here, since a chunk handed over as an object carries just its data. The id
// must have four characters.
RiffChunkData chunkData(const char* id, Bytes data) { return {makeFourCC(id[0], id[1], id[2], id[3]), std::move(data)}; }
RiffChunkData listData(const char* type, const Bytes& body) { return chunkData("LIST", Bytes(type, type + 4) + body); }

// The top-level chunks of a run of chunk bytes, as the RIFF handler hands them over.
std::vector<RiffChunkData> splitChunks(const Bytes& b)
{
    std::vector<RiffChunkData> chunks;
    // Each round needs a full 8-byte header, and the size found there must fit in the bytes that
    // remain. An odd size skips its pad byte too: 3 moves on by 12.
    for (std::size_t at = 0; at + 8 <= b.size();) {
        const std::uint32_t size = at32(b, at + 4);
        chunks.push_back({at32(b, at), Bytes(b.begin() + at + 8, b.begin() + at + 8 + size)});
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// The sub-chunk of that id inside the first list of that type, or empty.
Bytes subChunk(const Bytes& chunks, const char* listType, const char* id)
{
    for (const RiffChunkData& c : splitChunks(chunks)) {
        if (c.id != orvi::platform::FOURCC_LIST || std::memcmp(c.data.data(), listType, 4) != 0) continue;
        // The first four bytes of a list are its type, so the sub-chunks start after them.
        const Bytes body(c.data.begin() + 4, c.data.end());
        for (const RiffChunkData& s : splitChunks(body))
            if (s.id == makeFourCC(id[0], id[1], id[2], id[3])) return s.data;
    }
    return {};
}

std::u16string str(BSTR b) { return std::u16string(TagSet::text(b)); }

ComPtr<IPictureDisp> somePicture()
{
    const Bytes png = orvi::test::readFile(orvi::test::fixture("tags/cover.png"));
    ComPtr<IPictureDisp> picture;
    EXPECT_EQ(S_OK, OleLoadPictureFromBytes(png.data(), LONG(png.size()), IID_IPictureDisp, picture.putVoid()));
    return picture;
}

}  // namespace

TEST(RiffTagChunks, WrittenChunksReadBackAsTheSameTags)
{
    TagSet tags;
    // Title and album get different texts because they go to different places: the title to a DISP
    // chunk, the album to INAM.
    TagSet::SetText(tags.Title, u"T");
    TagSet::SetText(tags.Album, u"A");
    TagSet::SetText(tags.Artist, u"Artist");
    TagSet::SetText(tags.Comment, u"Comment");
    TagSet::SetText(tags.Copyright, u"(c)");
    TagSet::SetText(tags.Genre, u"Jazz");
    TagSet::SetText(tags.EncodedBy, u"enc");
    TagSet::SetText(tags.Composer, u"Comp");
    TagSet::SetText(tags.URL, u"http://x");
    TagSet::SetText(tags.OriginalArtist, u"Orig");
    tags.Year = 1999;
    tags.TrackNumber = 7;
    // Three kinds of name: "Keywords" has a chunk id of its own (IKEY), "ABCD" serves as an id
    // itself, and lower-case "keywords" has none, so its value is dropped.
    tags.AppendNamedTag(u"Keywords", u"x");
    tags.AppendNamedTag(u"ABCD", u"y");
    tags.AppendNamedTag(u"keywords", u"unstored");
    // Start and length are in milliseconds, and the note comes before the label. At 44100 Hz the
    // start of 1000 becomes sample 44100 and the length of 500 becomes 22050 samples.
    tags.AppendMarker(Marker(1000, 500, std::u16string_view(u"n1"), std::u16string_view(u"l1")));
    tags.AppendMarker(Marker(2500, 500, std::u16string_view(u""), std::u16string_view(u"l2")));
    tags.SetPicture(somePicture().get());

    const Bytes b = RiffTagChunkBytes(tags, 44100);
    const auto chunks = splitChunks(b);
    ASSERT_EQ(chunks.size(), 5u);
    const char* order[] = {"DISP", "DISP", "LIST", "cue ", "LIST"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(orvi::platform::fourCCText(chunks[i].id), order[i]) << i;
    // The first four bytes of a DISP chunk tell what follows: 1 for text, 8 for a bitmap.
    EXPECT_EQ(chunks[0].data, u32(1) + text("T"));
    EXPECT_EQ(at32(chunks[1].data, 0), 8u);
    EXPECT_EQ(at32(chunks[1].data, 4), 40u) << "a bitmap information header, without the file header";
    EXPECT_EQ(subChunk(b, "INFO", "INAM"), text("A"));
    EXPECT_EQ(subChunk(b, "INFO", "ITRK"), text("7"));
    EXPECT_EQ(subChunk(b, "INFO", "ICRD"), text("1999"));
    EXPECT_EQ(subChunk(b, "INFO", "IKEY"), text("x"));
    EXPECT_EQ(subChunk(b, "INFO", "ABCD"), text("y"));
    // A dropped name leaves no id to look up, so the whole output is searched for its value.
    const std::string unstored = "unstored";
    EXPECT_EQ(std::search(b.begin(), b.end(), unstored.begin(), unstored.end()), b.end()) << "a name that cannot be stored";
    const Bytes& cue = chunks[3].data;
    // A 4-byte count and 24 bytes for each cue point. The second point thus begins at byte 28,
    // with its position at 32 and its sample offset, the last field, at 48. The value there is
    // 2500 ms * 44100 / 1000 = 110250.
    ASSERT_EQ(cue.size(), 4u + 2 * 24);
    EXPECT_EQ(at32(cue, 0), 2u);
    EXPECT_EQ(at32(cue, 4), 1u);
    EXPECT_EQ(at32(cue, 8), 44100u);
    EXPECT_EQ(idAt(cue, 12), "data");
    EXPECT_EQ(at32(cue, 28), 2u);
    EXPECT_EQ(at32(cue, 32), 110250u);
    EXPECT_EQ(at32(cue, 48), 110250u) << "sample offset";
    const Bytes ltxt = subChunk(b, "adtl", "ltxt");
    ASSERT_EQ(ltxt.size(), 25u);
    EXPECT_EQ(at32(ltxt, 4), 22050u);
    EXPECT_EQ(idAt(ltxt, 8), "rgn ");

    TagSet read;
    ReadRiffTagChunks(chunks, 44100, read);
    EXPECT_EQ(str(read.Title), u"T");
    EXPECT_EQ(str(read.Album), u"A");
    // The entries are pointers to members, so the loop compares each listed text field of both
    // sets, including those left empty.
    for (auto field : TagSetTextFields) EXPECT_EQ(str(read.*field), str(tags.*field));
    EXPECT_EQ(read.Year, 1999);
    EXPECT_EQ(read.TrackNumber, 7);
    ASSERT_EQ(read.NamedTags.size(), 1u) << "ABCD is written but not read";
    EXPECT_EQ(str(read.NamedTags[0].Name), u"Keywords");
    EXPECT_EQ(str(read.NamedTags[0].Value), u"x");
    ASSERT_EQ(read.Markers.size(), 2u);
    EXPECT_DOUBLE_EQ(read.Markers[0].Start, 1000);
    EXPECT_DOUBLE_EQ(read.Markers[1].Start, 2500);
    EXPECT_DOUBLE_EQ(read.Markers[1].Length, 500);
    EXPECT_EQ(str(read.Markers[0].Note), u"n1");
    EXPECT_EQ(str(read.Markers[1].Label), u"l2");
    ASSERT_NE(read.Picture, nullptr);
    // The picture was stored as a bitmap on the way, so its width is compared and not the object
    // or its bytes.
    EXPECT_EQ(PictureWidth(read.Picture), PictureWidth(tags.Picture));
}

TEST(RiffTagChunks, EmptyTagsGiveAnEmptyInfoListAndOddTextsArePadded)
{
    TagSet tags;
    // Without any tags the INFO list is still written, and its size of 4 covers just the type. No
    // cue chunk or adtl list appears when there are no markers.
    EXPECT_EQ(RiffTagChunkBytes(tags, 8000), Bytes({'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'}));
    tags.TrackNumber = 7;
    const Bytes b = RiffTagChunkBytes(tags, 8000);
    EXPECT_EQ(b.size(), 12u + 8 + 2);
    EXPECT_EQ(idAt(b, 12), "ITRK");
    EXPECT_EQ(at32(b, 16), 2u);
    TagSet::SetText(tags.Artist, u"abc");  // 4 bytes with the zero: no pad
    TagSet::SetText(tags.Comment, u"ab");  // 3 bytes: one pad byte
    const Bytes c = RiffTagChunkBytes(tags, 8000);
    // Type 4, IART 8 + 4 = 12, ICMT 8 + 3 + 1 = 12 and ITRK 8 + 2 = 10 make 38. The list's size
    // counts the pad byte that ICMT's own size leaves out.
    EXPECT_EQ(at32(c, 4), 4u + 12 + 12 + 10);
    EXPECT_EQ(c.size() % 2, 0u);
}

TEST(RiffTagChunks, ReadingCases)
{
    struct Case {
        const char* name;
        std::vector<RiffChunkData> chunks;
        void (*check)(const TagSet&);
    };
    // All cases are read at 8000 Hz, so 8 samples make a millisecond. The oversized sub-chunk
    // claims 50 bytes where 2 are left. The cue count of 1000000 comes with 8 bytes, less than one
    // 24-byte point, so no marker results.
    const Case cases[] = {
        {"a date gives its year",
         {listData("INFO", sub("ICRD", text("1999-05-01")) + sub("ITRK", text("x")))},
         [](const TagSet& t) {
             EXPECT_EQ(t.Year, 1999);
             EXPECT_EQ(t.TrackNumber, 0);
         }},
        {"a later chunk of the same id wins",
         {listData("INFO", sub("IART", text("one")) + sub("IART", text("two")))},
         [](const TagSet& t) { EXPECT_EQ(str(t.Artist), u"two"); }},
        {"a sub-chunk past the list end and those after it are not read",
         {listData("INFO", sub("IART", text("in")) + Bytes{'I', 'C', 'M', 'T', 50, 0, 0, 0, 'x', 0})},
         [](const TagSet& t) {
             EXPECT_EQ(str(t.Artist), u"in");
             EXPECT_EQ(str(t.Comment), u"");
         }},
        {"DISP of another type is ignored, an empty one too",
         {chunkData("DISP", u32(2) + text("no")), chunkData("DISP", u32(1))},
         [](const TagSet& t) { EXPECT_EQ(str(t.Title), u""); }},
        {"a label of a cue id without a cue point is skipped",
         {chunkData("cue ", u32(1) + u32(1) + u32(8000) + Bytes{'d', 'a', 't', 'a'} + u32(0) + u32(0) + u32(8000)),
          listData("adtl", sub("labl", u32(2) + text("lost")) + sub("labl", u32(0) + text("zero")))},
         [](const TagSet& t) {
             // Cue id 1 at sample 8000 gives 1000 ms. The labels name ids 2 and 0, which match no
             // point, and neither may end up on the one marker.
             ASSERT_EQ(t.Markers.size(), 1u);
             EXPECT_DOUBLE_EQ(t.Markers[0].Start, 1000);
             EXPECT_EQ(str(t.Markers[0].Label), u"");
         }},
        // Cue ids as other programs number them: the label goes with its own cue point.
        {"labels follow the cue ids, whatever their order",
         {chunkData("cue ", u32(2) + u32(9) + u32(800) + Bytes(16, 0) + u32(3) + u32(1600) + Bytes(16, 0)),
          listData("adtl", sub("labl", u32(3) + text("second")) + sub("labl", u32(9) + text("first")) +
                               sub("ltxt", u32(3) + u32(400) + Bytes(12, 0)))},
         [](const TagSet& t) {
             // Markers keep the order of the cue points, id 9 before id 3, although the labels
             // come the other way round. The ltxt length for id 3 is 400 samples, which is 50 ms.
             ASSERT_EQ(t.Markers.size(), 2u);
             EXPECT_EQ(str(t.Markers[0].Label), u"first");
             EXPECT_EQ(str(t.Markers[1].Label), u"second");
             EXPECT_DOUBLE_EQ(t.Markers[1].Length, 50);
         }},
        {"a cue count larger than the chunk is bounded by it",
         {chunkData("cue ", u32(1000000) + u32(1) + u32(8))},
         [](const TagSet& t) { EXPECT_TRUE(t.Markers.empty()); }},
        {"a bitmap that does not decode leaves no picture",
         {chunkData("DISP", u32(8) + Bytes(40, 0xFF))},
         [](const TagSet& t) { EXPECT_EQ(t.Picture, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty set, so nothing read in one can show up in the next.
        TagSet tags;
        ReadRiffTagChunks(c.chunks, 8000, tags);
        c.check(tags);
    }
}

// A 2x1 24-bit bottom-up bitmap: one red and one blue pixel.
TEST(RiffTagChunks, ABitmapChunkBecomesThePicture)
{
    // The 40-byte information header: its size, width 2, height 1, one plane of 24 bits, no
    // compression and 8 bytes of pixels.
    Bytes dib = u32(40) + u32(2) + u32(1) + Bytes{1, 0, 24, 0} + u32(0) + u32(8) + Bytes(16, 0);
    // Pixels are stored blue, green, red. Two of them take 6 bytes, and two zeros fill the row up
    // to a multiple of four.
    dib = dib + Bytes{0, 0, 255, 255, 0, 0, 0, 0};
    TagSet tags;
    ReadRiffTagChunks({chunkData("DISP", u32(8) + dib)}, 8000, tags);
    ASSERT_NE(tags.Picture, nullptr);
    EXPECT_EQ(PictureWidth(tags.Picture), 2);
}

TEST(RiffTagChunks, TextGoesThroughTheCodePageAndCsetNamesItForReading)
{
    // The code page is shared by the whole process. A destructor puts it back even if a failed
    // assertion leaves the test early.
    struct Restore {
        ~Restore() { orvi::platform::SetAnsiCodePage(0); }
    } restore;
    orvi::platform::SetAnsiCodePage(1252);
    TagSet tags;
    TagSet::SetText(tags.Artist, u"Caf\u00e9");
    EXPECT_EQ(subChunk(RiffTagChunkBytes(tags, 8000), "INFO", "IART"), Bytes({'C', 'a', 'f', 0xE9, 0}));

    const RiffChunkData info = listData("INFO", sub("IART", Bytes{0xC4, 0xE0, 0}));
    TagSet ansi;
    ReadRiffTagChunks({info}, 8000, ansi);
    EXPECT_EQ(str(ansi.Artist), u"\u00c4\u00e0");
    TagSet cyrillic;
    // The bytes E3 04 are 0x04E3, which is 1251. CSET stands after the list here, so the reader
    // must look for it before it decodes any text. C4 E0 then gives two Cyrillic letters in place
    // of the accented Latin ones of code page 1252.
    ReadRiffTagChunks({info, chunkData("CSET", Bytes{0xE3, 0x04, 0, 0, 0, 0, 0, 0})}, 8000, cyrillic);
    EXPECT_EQ(str(cyrillic.Artist), u"\u0414\u0430") << "code page 1251 from the CSET chunk";
}

TEST(RiffTagChunks, NamedTagIds)
{
    EXPECT_EQ(RiffNamedTagChunkId(u"Keywords"), makeFourCC('I', 'K', 'E', 'Y'));
    EXPECT_EQ(RiffNamedTagChunkId(u"Technician"), makeFourCC('I', 'T', 'C', 'H'));
    EXPECT_EQ(RiffNamedTagChunkId(u"ABCD"), makeFourCC('A', 'B', 'C', 'D'));
    EXPECT_EQ(RiffNamedTagChunkId(u"keywords"), 0u) << "names are compared case-sensitively";
    EXPECT_EQ(RiffNamedTagChunkId(u"ABC"), 0u);
    // Zero means that the name has no chunk id and its tag cannot be stored.
    EXPECT_EQ(RiffNamedTagChunkId(u""), 0u);
}
