/*
 * Builds ID3 tags byte by byte, stores them in temporary files and checks what the reader makes of
 * them, and checks the frames and bytes the writer produces. The small byte helpers nest: text
 * data goes into a frame, frames into a tag, and filler or a version 1 block follows. Most tests
 * then call readTags, which fills a TagSet from the file, and compare its fields with the expected
 * strings and numbers. The writing tests start from a TagSet, turn it into frames and read the
 * result back. Sizes are computed by the helpers, so a test that needs a wrong size writes or
 * patches those bytes itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "com/ComObject.h"
#include "support/TestSupport.h"
#include "tags/Id3FileTags.h"
#include "tags/Id3Tag.h"
#include "tags/Id3v2Header.h"

using orvi::com::ComPtr;
using namespace orvi::tags;
using orvi::test::fixture;
using orvi::test::readFile;
using orvi::test::TempDir;
using orvi::test::NewEmptyPicture;
using orvi::test::PictureWidth;
using orvi::test::writeFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Makes an owning string, so comparisons go by content and not by BSTR pointer. A text field that
// no tag filled compares equal to u"".
std::u16string text(BSTR b) { return std::u16string(TagSet::text(b)); }
void set(BSTR& field, const char16_t* value) { TagSet::SetText(field, std::u16string_view(value)); }

// Takes the left operand by value, so in a chain of + the growing temporary is moved along and
// only the right operands are copied.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Most significant byte first: 5000 is 0x1388 and gives 00 00 13 88.
Bytes be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
// Seven bits per byte with the top bit clear, so a size never contains a byte of 0x80 or more. 200
// is 1 * 128 + 72 and gives 00 00 01 48. Bits above the 28th are dropped, so 0x0FFFFFFF is the
// largest value that can be stated.
Bytes synchsafe(std::uint32_t v)
{
    return {std::uint8_t((v >> 21) & 0x7F), std::uint8_t((v >> 14) & 0x7F), std::uint8_t((v >> 7) & 0x7F),
            std::uint8_t(v & 0x7F)};
}
// Adds neither a byte order mark nor a terminator; callers put these in where a layout needs them.
Bytes le16(std::u16string_view s)
{
    Bytes b;
    for (char16_t c : s) b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
    return b;
}
Bytes be16(std::u16string_view s)
{
    Bytes b;
    for (char16_t c : s) b.insert(b.end(), {std::uint8_t(c >> 8), std::uint8_t(c)});
    return b;
}

// Frame data of the text layout in each encoding.
Bytes latin1(std::string_view s) { return Bytes{0} + str(s); }
// The first byte is the encoding number, the next two are the byte order mark. A one-character
// text is therefore 5 bytes long.
Bytes utf16(std::u16string_view s) { return Bytes{1, 0xFF, 0xFE} + le16(s); }
Bytes utf16Be(std::u16string_view s) { return Bytes{1, 0xFE, 0xFF} + be16(s); }
// Encoding 2 is big-endian by definition, so no mark precedes the text.
Bytes utf16BeNoMark(std::u16string_view s) { return Bytes{2} + be16(s); }
Bytes utf8(std::string_view s) { return Bytes{3} + str(s); }

// A frame; version 4 tags state synchsafe sizes.
Bytes frame(std::string_view id, const Bytes& data, int major = 3, std::uint8_t format = 0)
{
    // The stated size counts the data only, not the ten header bytes. Up to 127 both size forms
    // give the same bytes; from 128 on they differ, so major has to match the version of the tag
    // the frame is put in. Of the two flag bytes the first stays 0 and the second is the format
    // argument.
    return str(id) + (major == 4 ? synchsafe(std::uint32_t(data.size())) : be32(std::uint32_t(data.size()))) +
           Bytes{0, format} + data;
}

// What a tag holds besides its frames. Having defaults and no constructor, it can be filled with
// designated initializers, which must follow the order of the members.
struct TagSpec {
    int major = 3;
    std::uint8_t flags = 0;
    // Raw bytes placed between the tag header and the first frame. They do not set the header
    // flag; a caller that fills them also sets flags to 0x40.
    Bytes extended{};
    std::size_t padding = 0;
};

// Joins extended header, frames and padding, then puts the ten-byte header in front. The size in
// the header is synchsafe in each version and leaves out those ten bytes. The frames are taken as
// they are, so they must already have the layout of layout.major.
Bytes tag(const std::vector<Bytes>& frames, TagSpec layout = {})
{
    Bytes body = layout.extended;
    for (const Bytes& f : frames) body = body + f;
    body.resize(body.size() + layout.padding, 0);
    return str("ID3") + Bytes{std::uint8_t(layout.major), 0, layout.flags} + synchsafe(std::uint32_t(body.size())) + body;
}

// Some bytes standing in for the audio after the tag.
Bytes withAudio(const Bytes& tagBytes) { return tagBytes + Bytes(64, 0xEE); }

struct TagFile {
    // Has to stay ahead of path, which is initialised from it: members are built in the order of
    // declaration.
    TempDir dir;
    std::string path;
    explicit TagFile(const Bytes& bytes) : path(dir.file("t.mp3")) { writeFile(path, bytes); }
};

// Returns what ReadFile returns. The tags are filled in place and not cleared here, so a test that
// reads twice into one set may still see values of the first read.
bool readTags(const Bytes& fileBytes, TagSet& tags)
{
    TagFile file(fileBytes);
    Id3Tag tag;
    return tag.ReadFile(file.path, tags, 2);
}

std::u16string namedTag(const TagSet& tags, std::u16string_view name)
{
    for (const NamedTag& t : tags.NamedTags)
        if (TagSet::text(t.Name) == name) return text(t.Value);
    return u"<none>";
}

// Decodes a fixture image into a picture object. The returned ComPtr has to be kept while a test
// uses the raw pointer from get().
ComPtr<IPictureDisp> picture(const char* fixtureName)
{
    const Bytes bytes = readFile(fixture(fixtureName));
    ComPtr<IPictureDisp> p;
    EXPECT_EQ(S_OK, OleLoadPictureFromBytes(bytes.data(), LONG(bytes.size()), IID_IPictureDisp, p.putVoid()));
    return p;
}

// Data of a picture frame: encoding byte, MIME type with its zero, picture type, description with
// its terminator, image. The default description is empty with a one-byte terminator, which suits
// encoding 0; with encoding 1 the caller passes one that ends in two zero bytes. The MIME type
// says image/jpeg whatever the image bytes are.
Bytes apic(std::uint8_t type, const Bytes& image, std::uint8_t encoding = 0, const Bytes& description = {0})
{
    return Bytes{encoding} + str("image/jpeg") + Bytes{0, type} + description + image;
}

}  // namespace

// With only a title set, the writer still gives a year frame, with the text "0", and a track
// frame, with the text "1". The test pins the frame order, the size returned by FromTagSet and the
// exact bytes.
TEST(Id3Tag, MinimalTagSetGivesTitleYearAndTrack)
{
    TagSet tags;
    set(tags.Title, u"A");
    Id3Tag tag;
    const std::uint64_t size = tag.FromTagSet(&tags, 2);
    // The set is passed by pointer, and its track number is 1 after the call although the test
    // never assigned it.
    EXPECT_EQ(1, tags.TrackNumber);
    ASSERT_EQ(3u, tag.Frames().size());
    EXPECT_EQ("TIT2", tag.Frames()[0].id());
    EXPECT_EQ("TYER", tag.Frames()[1].id());
    EXPECT_EQ(u"0", tag.Frames()[1].text);
    EXPECT_EQ("TRCK", tag.Frames()[2].id());
    EXPECT_EQ(u"1", tag.Frames()[2].text);
    // Each frame has 10 header bytes and 5 data bytes: encoding, two for the mark, two for the
    // single character. Three of them make 45, the size stated in the tag, and the tag header adds
    // 10, so the result is 55.
    EXPECT_EQ(10u + 3 * 15, size);

    const Bytes expected =
        str("ID3") + Bytes{3, 0, 0} + synchsafe(45) + frame("TIT2", utf16(u"A")) + frame("TYER", utf16(u"0")) +
        frame("TRCK", utf16(u"1"));
    EXPECT_EQ(expected, tag.Bytes(2));
    // A null set gives size 0 and also drops the frames left from the call before.
    EXPECT_EQ(0u, tag.FromTagSet(nullptr, 2));
    EXPECT_TRUE(tag.Frames().empty());
}

// Writes a full set to a file, then looks at it twice: frame by frame through ReadFrames, and as a
// set through ReadMpegTags. The second look shows that reader and writer agree, the first that the
// picture frame comes last and holds a JPEG.
TEST(Id3Tag, EveryFieldAndPictureRoundTrip)
{
    TagSet tags;
    const char16_t* values[10] = {u"(c) Someone", u"T\u00EFtle \u4E2D", u"Artist", u"Album", u"A comment",
                                  u"Composer", u"http://example.com/a", u"Encoder", u"Jazz", u"Original"};
    // TagSetTextFields holds pointers to members, so values[i] belongs to the field at index i.
    // All ten values differ, so two swapped fields would show.
    for (int i = 0; i < 10; ++i) set(tags.*TagSetTextFields[i], values[i]);
    tags.Year = 2011;
    tags.TrackNumber = 4;
    tags.AppendNamedTag(u"TBPM", u"99");  // named tags are not written
    ComPtr<IPictureDisp> cover = picture("tags/cover.png");
    tags.SetPicture(cover.get());

    TempDir dir;
    const std::string path = dir.file("out.mp3");
    {
        // The inner block ends the life of this File before the path is opened again for reading.
        orvi::platform::File file;
        ASSERT_TRUE(file.open(path, orvi::platform::OpenMode::Create));
        const std::uint64_t written = WriteId3v2Tag(file, tags);
        ASSERT_GT(written, 100u);
        // The returned size must equal the file position, because the audio is written straight
        // after the tag.
        EXPECT_EQ(std::int64_t(written), file.tell());
        const Bytes audio(32, 0xEE);
        file.write(audio.data(), std::int64_t(audio.size()));
    }
    Id3Tag check;
    ASSERT_TRUE(check.ReadFrames(path));
    EXPECT_EQ("APIC", check.Frames().back().id());
    const Bytes& jpeg = check.Frames().back().picture;
    // The cover was loaded from a PNG, but FF D8 is the start of a JPEG: the writer encodes the
    // picture anew.
    ASSERT_GT(jpeg.size(), 2u);
    EXPECT_EQ(0xFF, jpeg[0]);
    EXPECT_EQ(0xD8, jpeg[1]);
    EXPECT_EQ(3, check.Frames().back().pictureType);

    TagSet back;
    ASSERT_TRUE(ReadMpegTags(path, back));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(values[i], text(back.*TagSetTextFields[i])) << i;
    EXPECT_EQ(2011, back.Year);
    EXPECT_EQ(4, back.TrackNumber);
    EXPECT_TRUE(back.NamedTags.empty());
    EXPECT_EQ(16, PictureWidth(back.Picture));

    // The cover read back is written again as the very bytes the file holds, not encoded anew
    // (the system's OLE pictures on Windows keep no image bytes).
    Id3Tag again;
    again.FromTagSet(&back, 2);
    ASSERT_EQ("APIC", again.Frames().back().id());
#ifndef _WIN32
    EXPECT_EQ(jpeg, again.Frames().back().picture);
#endif
}

TEST(Id3Tag, HeaderVersionsAndSizes)
{
    // Version 2.2 frames have a six-byte header of three letters and a three-byte size, without
    // flags. The size is 3 here: the encoding byte and "ab".
    const Bytes v22 = withAudio(tag({str("TT2") + Bytes{0, 0, 3} + latin1("ab")}, {.major = 2}));
    TagFile file(v22);
    orvi::platform::File f;
    ASSERT_TRUE(f.open(file.path, orvi::platform::OpenMode::Read));
    Id3v2Header header;
    ASSERT_TRUE(ReadId3v2Header(f, header));
    EXPECT_EQ(0, header.version);
    // 3 bytes of identifier, 3 of size and 3 of data; the ten header bytes are not counted.
    EXPECT_EQ(9u, header.size);
    TagSet tags;
    EXPECT_TRUE(readTags(v22, tags));
    EXPECT_EQ(u"ab", text(tags.Title));

    // Versions 2, 3 and 4 are read in this file; the neighbours on both sides must be refused.
    // Byte 3, right after "ID3", is the major version.
    for (std::uint8_t major : {std::uint8_t(5), std::uint8_t(1)}) {
        Bytes other = withAudio(tag({frame("TIT2", latin1("x"))}));
        other[3] = major;
        EXPECT_FALSE(readTags(other, tags)) << int(major);
    }
    // A stated size larger than the file.
    Bytes tooLarge = tag({frame("TIT2", latin1("x"))});
    const Bytes big = synchsafe(100000);
    // The size field takes bytes 6 to 9 of the header. 100000 becomes 00 06 0D 20, far more than
    // this short file holds.
    std::copy(big.begin(), big.end(), tooLarge.begin() + 6);
    // A fresh set is needed here, since tags already holds the title "ab" from the read above.
    TagSet untouched;
    EXPECT_FALSE(readTags(tooLarge, untouched));
    EXPECT_EQ(u"", text(untouched.Title));
    // A size of zero, and no "ID3" at the start.
    EXPECT_FALSE(readTags(withAudio(str("ID3") + Bytes{3, 0, 0, 0, 0, 0, 0}), tags));
    EXPECT_FALSE(readTags(withAudio(Bytes{'I', 'D', '4', 3, 0, 0, 0, 0, 0, 9}), tags));
}

TEST(Id3Tag, TextEncodingsAndVersions)
{
    struct Case {
        const char* name;
        Bytes tagBytes;
        // Strings with an embedded zero are built with an explicit length in the cases below, as
        // the literal alone would end at the zero.
        std::u16string title;
    } cases[] = {
        {"latin-1 in the code page", tag({frame("TIT2", latin1("Caf\xE9"))}), u"Caf\u00E9"},
        {"UTF-16 little-endian", tag({frame("TIT2", utf16(u"\u4E2D\u6587"))}), u"\u4E2D\u6587"},
        {"UTF-16 big-endian mark", tag({frame("TIT2", utf16Be(u"Big \u00E9"))}), u"Big \u00E9"},
        {"UTF-16 big-endian, no mark", tag({frame("TIT2", utf16BeNoMark(u"Be"))}, {.major = 4}), u"Be"},
        {"UTF-8", tag({frame("TIT2", utf8("\xC3\xA9t\xC3\xA9"), 4)}, {.major = 4}), u"\u00E9t\u00E9"},
        {"cut at the terminator", tag({frame("TIT2", utf16(std::u16string(u"one\0two", 7)))}), u"one"},
        {"2.4 text with several values", tag({frame("TIT2", utf8(std::string("a\0b", 3)), 4)}, {.major = 4}), u"a; b"},
        {"2.4 UTF-16 list, each value with its mark, ended by a terminator",
         tag({frame("TIT2", utf16(std::u16string(u"one\0\uFEFFtwo\0", 9)), 4)}, {.major = 4}), u"one; two"},
        // 200 bytes of text: the synchsafe size differs from a plain one.
        {"2.4 synchsafe size", tag({frame("TIT2", utf8(std::string(200, 'x')), 4), frame("TPE1", utf8("y"), 4)}, {.major = 4}),
         std::u16string(200, u'x')},
        {"two titles: the later wins", tag({frame("TIT2", latin1("first")), frame("TIT2", latin1("second"))}), u"second"},
        {"unknown encoding", tag({frame("TIT2", Bytes{7, 'a', 'b'})}), u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagSet tags;
        // The read has to succeed for the unknown encoding too: the frame gives no title, but the
        // tag itself is accepted.
        ASSERT_TRUE(readTags(withAudio(c.tagBytes), tags));
        EXPECT_EQ(c.title, text(tags.Title));
    }
}

// Shows where each kind of frame ends up. Track, year, comment, user URL and genre go to fields of
// their own; TBPM, WOAR and USLT become named tags under their identifiers; TXXX and the unknown
// XYZW are dropped. Of "7/10" only the part before the slash counts. WOAR has no encoding byte,
// while WXXX has one, followed by a description and then the address.
TEST(Id3Tag, NumbersCommentsUrlsAndNamedTags)
{
    TagSet tags;
    ASSERT_TRUE(readTags(withAudio(tag({
                             frame("TRCK", utf16(u"7/10")),
                             frame("TYER", latin1("1999")),
                             frame("TBPM", latin1("120")),
                             frame("TXXX", Bytes{0} + str("desc") + Bytes{0} + str("value")),
                             frame("XYZW", latin1("unknown")),
                             frame("COMM", Bytes{0} + str("eng") + Bytes{0} + str("plain comment")),
                             frame("WOAR", str("http://artist.example/")),
                             frame("WXXX", Bytes{0, 0} + str("http://first.example/")),
                             frame("TCON", latin1("(17)")),
                             frame("USLT", Bytes{1} + str("eng") + Bytes{0xFF, 0xFE, 0, 0, 0xFF, 0xFE} + le16(u"la la")),
                         })),
                         tags));
    EXPECT_EQ(7, tags.TrackNumber);
    EXPECT_EQ(1999, tags.Year);
    EXPECT_EQ(u"plain comment", text(tags.Comment));
    EXPECT_EQ(u"http://first.example/", text(tags.URL));
    // The genre text is kept as written. The number in brackets is not turned into a name, unlike
    // the genre byte of a version 1 tag.
    EXPECT_EQ(u"(17)", text(tags.Genre));
    EXPECT_EQ(u"120", namedTag(tags, u"TBPM"));
    EXPECT_EQ(u"http://artist.example/", namedTag(tags, u"WOAR"));
    EXPECT_EQ(u"la la", namedTag(tags, u"USLT"));
    EXPECT_EQ(u"<none>", namedTag(tags, u"TXXX"));
    EXPECT_EQ(u"<none>", namedTag(tags, u"XYZW"));
    // Together with the checks above this leaves no room for an entry that was not asked for.
    EXPECT_EQ(3u, tags.NamedTags.size());
}

// A comment frame has an encoding byte, three language bytes, a description with terminator and
// then the text. A user URL has no language, and its address is in single bytes even if the
// description is UTF-16. In UTF-16 the description and the text each carry their own mark, so the
// byte order must be taken from the mark. The track " 5" shows that a leading space does not spoil
// the number.
TEST(Id3Tag, CommentAndUserUrlLayouts)
{
    struct Case {
        const char* name;
        Bytes comm, wxxx, trck;
        std::u16string comment, url;
        LONG track;
    } cases[] = {
        {"as this component writes them",
         Bytes{1, 0, 0, 0, 0xFF, 0xFE, 0, 0, 0xFF, 0xFE} + le16(u"ours"), Bytes{1, 0xFF, 0xFE, 0, 0} + str("http://a/"),
         utf16(u"12"), u"ours", u"http://a/", 12},
        {"UTF-8 with descriptions", Bytes{3} + str("eng") + str("desc") + Bytes{0} + str("\xC3\xBC"),
         Bytes{3} + str("link") + Bytes{0} + str("http://b/"), utf8("3/12"), u"\u00FC", u"http://b/", 3},
        {"big-endian UTF-16 description", Bytes{1} + str("eng") + Bytes{0xFE, 0xFF, 0, 'd', 0, 0, 0xFE, 0xFF} + be16(u"be"),
         Bytes{1, 0xFE, 0xFF, 0, 'd', 0, 0} + str("http://c/"), latin1(" 5"), u"be", u"http://c/", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagSet tags;
        // The tag is version 2.3 in each case, so encoding 3 has to be understood there as well
        // and not just in 2.4 tags.
        ASSERT_TRUE(readTags(withAudio(tag({frame("COMM", c.comm), frame("WXXX", c.wxxx), frame("TRCK", c.trck)})), tags));
        EXPECT_EQ(c.comment, text(tags.Comment));
        EXPECT_EQ(c.url, text(tags.URL));
        EXPECT_EQ(c.track, tags.TrackNumber);
    }
}

// The format flags differ between versions. In 2.3, 0x80 means compressed, 0x40 encrypted and 0x20
// grouped; in 2.4, 0x40 means grouped, 0x08 compressed and 0x01 that a data length is stated.
// Grouping puts one byte before the data, and a data length four more, so with 0x41 five bytes are
// passed over before the encoding byte. The length 4 there covers the encoding byte and "g24".
TEST(Id3Tag, FrameFlagsAndExtendedHeaders)
{
    // Extended header sizes also differ. In 2.3 the size is a plain number that leaves out its own
    // four bytes: 2 flag bytes and 4 for the padding size give 6, and a CRC makes it 10. In 2.4 it
    // is synchsafe and counts itself: 4 + 1 flag count + 1 flag byte + 1 for the empty update
    // entry + 6 for the CRC with its length byte give 13. A wrong count would start the first
    // frame at the wrong byte.
    struct Case {
        const char* name;
        Bytes tagBytes;
        std::u16string title, artist;
    } cases[] = {
        {"2.3 compressed and encrypted frames are skipped",
         tag({frame("TIT2", latin1("packed"), 3, 0x80), frame("TIT2", latin1("secret"), 3, 0x40),
              frame("TPE1", latin1("plain"))}),
         u"", u"plain"},
        {"2.3 grouping byte", tag({frame("TIT2", Bytes{0x07} + latin1("grouped"), 3, 0x20)}), u"grouped", u""},
        {"2.4 grouping byte and data length",
         tag({frame("TIT2", Bytes{0x07} + synchsafe(4) + utf8("g24"), 4, 0x41),
              frame("TPE1", utf8("zipped"), 4, 0x08)},
             {.major = 4}),
         u"g24", u""},
        {"2.3 extended header with CRC",
         tag({frame("TIT2", latin1("ext"))}, {.flags = 0x40, .extended = be32(10) + Bytes{0x80, 0} + be32(0) + be32(0x1234)}),
         u"ext", u""},
        {"2.3 extended header without CRC",
         tag({frame("TIT2", latin1("ext"))}, {.flags = 0x40, .extended = be32(6) + Bytes{0, 0} + be32(0)}), u"ext", u""},
        {"2.4 extended header with update and CRC",
         tag({frame("TIT2", utf8("ext4"), 4)},
             {.major = 4, .flags = 0x40, .extended = synchsafe(13) + Bytes{1, 0x60, 0, 5, 1, 2, 3, 4, 5}}),
         u"ext4", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagSet tags;
        // A skipped frame is no error: the read succeeds and the frames after it are still used.
        ASSERT_TRUE(readTags(withAudio(c.tagBytes), tags));
        EXPECT_EQ(c.title, text(tags.Title));
        EXPECT_EQ(c.artist, text(tags.Artist));
    }
}

TEST(Id3Tag, PaddingEndsTheFrames)
{
    // Ten zero bytes are exactly as long as a frame header. A reader that took them for an empty
    // frame would go on to "after"; the expected result is that it stops there.
    const Bytes body = frame("TIT2", latin1("before")) + Bytes(10, 0) + frame("TPE1", latin1("after"));
    // Put together by hand, because tag() can place padding only behind the last frame.
    const Bytes t = str("ID3") + Bytes{3, 0, 0} + synchsafe(std::uint32_t(body.size())) + body;
    TagSet tags;
    ASSERT_TRUE(readTags(withAudio(t), tags));
    EXPECT_EQ(u"before", text(tags.Title));
    EXPECT_EQ(u"", text(tags.Artist));

    ASSERT_TRUE(readTags(withAudio(tag({frame("TIT2", latin1("padded"))}, {.padding = 1024})), tags));
    EXPECT_EQ(u"padded", text(tags.Title));
}

// A type 0 picture stands before the front cover and a three-byte JPEG stub of type 3 after it.
// Neither may end up as a named tag, and the stub must not displace the cover already taken.
TEST(Id3Tag, OnlyTheFirstFrontCoverIsTaken)
{
    const Bytes jpeg = readFile(fixture("tags/cover.jpg"));
    const Bytes png = readFile(fixture("tags/cover.png"));
    TagSet tags;
    ASSERT_TRUE(readTags(withAudio(tag({frame("APIC", apic(0, png)), frame("APIC", apic(3, jpeg)),
                                        frame("APIC", apic(3, Bytes{0xFF, 0xD8, 0xFF}))})),
                         tags));
    EXPECT_EQ(16, PictureWidth(tags.Picture));
    EXPECT_TRUE(tags.NamedTags.empty()) << "pictures are not named tags";

    // A UTF-16 description with its two-byte terminator, as other tools write it.
    TagSet utf16Description;
    // The description is FF FE, 63 00, 00 00. The terminator has to be looked for in steps of two
    // bytes: the first pair of zeros in a plain byte search begins with the high byte of 'c', and
    // the image would then start one byte too early.
    ASSERT_TRUE(readTags(withAudio(tag({frame("APIC", apic(3, jpeg, 1, Bytes{0xFF, 0xFE, 'c', 0, 0, 0}))})),
                         utf16Description));
    EXPECT_EQ(16, PictureWidth(utf16Description.Picture));

    // A TagSet that already holds a picture keeps it.
    TagSet holding;
    ComPtr<IPictureDisp> mine = picture("tags/alpha.png");
    holding.SetPicture(mine.get());
    ASSERT_TRUE(readTags(withAudio(tag({frame("APIC", apic(3, jpeg))})), holding));
    // Compares pointers, so a different picture of the same size would not pass.
    EXPECT_EQ(mine.get(), holding.Picture);
}

// Each case damages one part of a tag and lists what must still be read. A bad frame inside its
// stated size costs only itself, so the artist after it is found. A frame whose size runs past the
// tag ends the reading, and only the frames before it count.
TEST(Id3Tag, BadFramesLeaveTheRestReadable)
{
    const Bytes jpeg = readFile(fixture("tags/cover.jpg"));
    Bytes corruptJpeg = jpeg;
    // The first 20 bytes stay, so the data still begins like a JPEG and fails only while being
    // decoded.
    for (std::size_t i = 20; i < corruptJpeg.size(); ++i) corruptJpeg[i] = std::uint8_t(i * 7);
    struct Case {
        const char* name;
        // The complete file and not just the tag, since some cases depend on where the file ends.
        Bytes fileBytes;
        std::u16string title, artist;
    } cases[] = {
        {"zero-length frames",
         withAudio(tag({frame("TIT2", {}), frame("COMM", {}), frame("WXXX", {}), frame("APIC", {}), frame("TRCK", {}),
                        frame("WOAR", {}), frame("TPE1", latin1("artist"))})),
         u"", u"artist"},
        {"picture without terminators",
         withAudio(tag({frame("APIC", Bytes{0} + str("image/jpeg")), frame("TPE1", latin1("artist"))})), u"", u"artist"},
        {"picture without description terminator",
         withAudio(tag({frame("APIC", Bytes{1} + str("image/jpeg") + Bytes{0, 3, 0xFF, 0xFE, 'x'}),
                        frame("TPE1", latin1("artist"))})),
         u"", u"artist"},
        {"corrupt JPEG", withAudio(tag({frame("APIC", apic(3, corruptJpeg)), frame("TPE1", latin1("artist"))})), u"",
         u"artist"},
        {"comment and URL without terminators",
         withAudio(tag({frame("COMM", Bytes{1} + str("eng") + Bytes{0xFF}), frame("WXXX", Bytes{1, 0xFF, 0xFE, 'a'}),
                        frame("TPE1", latin1("artist"))})),
         u"", u"artist"},
        {"year that is no number",
         withAudio(tag({frame("TIT2", latin1("title")), frame("TYER", latin1("c. 1970s")), frame("TPE1", latin1("artist"))})),
         u"title", u"artist"},
        {"empty year", withAudio(tag({frame("TYER", {}), frame("TPE1", latin1("artist"))})), u"", u"artist"},
        {"year without its encoding byte", withAudio(tag({frame("TYER", str("2004")), frame("TPE1", latin1("artist"))})),
         u"", u"artist"},
        {"year with an unknown encoding",
         withAudio(tag({frame("TYER", Bytes{9} + str("2004")), frame("TPE1", latin1("artist"))})), u"", u"artist"},
        {"frame size past the tag",
         withAudio(tag({frame("TIT2", latin1("title")), str("TPE1") + be32(5000) + Bytes{0, 0} + latin1("artist")})),
         u"title", u""},
        {"2.4 frame size past the tag",
         withAudio(tag({frame("TIT2", utf8("title"), 4), str("TPE1") + synchsafe(0x0FFFFFFF) + Bytes{0, 0} + utf8("a")},
                       {.major = 4})),
         u"title", u""},
        {"tag cut short by the end of the file",
         [] {
             // The body is 16 bytes for the title frame and 311 for the artist frame, 327 in all,
             // and the header makes it 337. After the cut 332 bytes are left: enough for the
             // stated 327, but not for the end of the artist frame.
             Bytes t = tag({frame("TIT2", latin1("title")), frame("TPE1", latin1(std::string(300, 'a')))});
             t.resize(t.size() - 5);  // the stated size still fits the file
             return t;
         }(),
         u"title", u""},
        {"frame header cut short", tag({frame("TIT2", latin1("title"))}) + str("TPE"), u"title", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagSet tags;
        // None of these defects makes the read fail as a whole.
        ASSERT_TRUE(readTags(c.fileBytes, tags));
        EXPECT_EQ(c.title, text(tags.Title));
        EXPECT_EQ(c.artist, text(tags.Artist));
        // Holds for each case, including the corrupt JPEG: a picture that cannot be decoded leaves
        // the field null.
        EXPECT_EQ(nullptr, tags.Picture);
    }
}

// Version 2.2 tags (as iTunes wrote them): three-letter frames with three-byte sizes.
TEST(Id3Tag, Version22FramesReadAsTheirLaterCounterparts)
{
    // The size is a plain 24-bit number, most significant byte first, and no flag bytes follow.
    // Such frames belong only in a tag with major 2.
    auto frame22 = [](std::string_view id, const Bytes& data) {
        const auto n = std::uint32_t(data.size());
        return str(id) + Bytes{std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)} + data;
    };
    const Bytes jpeg = readFile(fixture("tags/cover.jpg"));
    // The PIC frame differs from APIC in more than its name: a fixed three-letter format stands
    // where the MIME type and its zero would be. XYZ has no later counterpart and must vanish
    // without becoming a named tag.
    const Bytes bytes = withAudio(tag({frame22("TT2", latin1("Title")), frame22("TP1", utf16(u"Artist")),
                                       frame22("TAL", latin1("Album")), frame22("TYE", latin1("1998")),
                                       frame22("TRK", latin1("4/12")), frame22("XYZ", latin1("unknown")),
                                       frame22("COM", Bytes{0} + str("eng") + Bytes{0} + str("Comment")),
                                       frame22("TCM", latin1("Composer")), frame22("PIC", Bytes{0} + str("JPG") + Bytes{3, 0} + jpeg)},
                                      {.major = 2, .padding = 20}));
    TagSet tags;
    ASSERT_TRUE(readTags(bytes, tags));
    EXPECT_EQ(u"Title", text(tags.Title));
    EXPECT_EQ(u"Artist", text(tags.Artist));
    EXPECT_EQ(u"Album", text(tags.Album));
    EXPECT_EQ(u"Comment", text(tags.Comment));
    EXPECT_EQ(u"Composer", text(tags.Composer));
    EXPECT_EQ(1998, tags.Year);
    EXPECT_EQ(4, tags.TrackNumber);
    EXPECT_GT(PictureWidth(tags.Picture), 0);
    EXPECT_TRUE(tags.NamedTags.empty());
}

// Where a file has both tags, what the version 2 tag lacks comes from the version 1 tag.
TEST(Id3Tag, Version1FillsWhatVersion2Lacks)
{
    Id3v1Record record;
    // The last argument is the length of the text: 8 for "V1 title", 9 for "V1 artist".
    SetId3v1Field(record.Title, "V1 title", 8);
    SetId3v1Field(record.Album, "V1 album", 8);
    SetId3v1Field(record.Artist, "V1 artist", 9);
    record.Year = 1999;
    record.Track = 7;
    // One buffer serves both rounds, as each round fills it again with the new genre.
    Bytes v1(kId3v1BlockSize);
    for (std::uint8_t genre : {std::uint8_t(17), std::uint8_t(255)}) {
        SCOPED_TRACE(int(genre));
        record.Genre = genre;
        BuildId3v1Block(record, v1.data());
        // The version 1 block must be the last thing in the file, so it goes behind the audio.
        // Title and artist are in both tags, with different texts, to show that version 2 wins.
        TagFile file(withAudio(tag({frame("TIT2", latin1("V2 title")), frame("TPE1", latin1("V2 artist"))})) + v1);
        TagSet tags;
        ASSERT_TRUE(ReadMpegTags(file.path, tags));
        EXPECT_EQ(u"V2 title", text(tags.Title));
        EXPECT_EQ(u"V2 artist", text(tags.Artist));
        EXPECT_EQ(u"V1 album", text(tags.Album));
        EXPECT_EQ(1999, tags.Year);
        EXPECT_EQ(7, tags.TrackNumber);
        // Genre byte 17 is looked up by number and gives "Rock"; 255 stands for no genre and
        // leaves the field empty.
        EXPECT_EQ(genre == 17 ? u"Rock" : u"", text(tags.Genre));
    }
}

// Changes random bytes of a valid tag and reads the result. Return values and fields are ignored,
// because a mutated tag may be accepted or refused; the test fails only if reading crashes or
// throws.
TEST(Id3Tag, MutatedTagsNeverCrash)
{
    const Bytes jpeg = readFile(fixture("tags/cover.jpg"));
    const Bytes base = withAudio(tag({frame("TIT2", utf16(u"title")), frame("COMM", Bytes{1, 0, 0, 0, 0xFF, 0xFE, 0, 0} + le16(u"c")),
                                      frame("WXXX", Bytes{0, 0} + str("u")), frame("APIC", apic(3, jpeg)),
                                      frame("TRCK", latin1("1"))},
                                     {.major = 4}));
    // The fixed seed gives the same sequence in each run, so a failing round can be repeated.
    std::mt19937 random(7);
    TempDir dir;
    const std::string path = dir.file("m.mp3");
    for (int round = 0; round < 400; ++round) {
        Bytes mutated = base;
        // One to six bytes are overwritten, anywhere in the file, so header, sizes, text, image
        // and filler can all be hit.
        const int changes = 1 + int(random() % 6);
        for (int i = 0; i < changes; ++i) mutated[random() % mutated.size()] = std::uint8_t(random());
        // Every fifth round also shortens the file to a random length below the full one, possibly
        // to nothing.
        if (round % 5 == 0) mutated.resize(random() % mutated.size());
        writeFile(path, mutated);
        TagSet tags;
        Id3Tag tag;
        tag.ReadFile(path, tags, 2);
        // Uses the same Id3Tag and TagSet again, so this read starts from the state the first one
        // left behind.
        tag.ReadFile(path, tags, 1);
    }
}

// Each of the first four calls must add nothing: an empty text, an unknown identifier of the right
// length, one that is too long, and a null image with a length other than zero.
TEST(Id3Tag, WriterSkipsEmptyTextsAndUnknownIdentifiers)
{
    Id3Tag tag;
    tag.AddTextFrame("TIT2", u"");
    tag.AddTextFrame("ABCD", u"x");
    tag.AddTextFrame("TOO LONG", u"x");
    tag.AddPictureFrame("APIC", nullptr, 10);
    EXPECT_TRUE(tag.Frames().empty());
    tag.AddNumberFrame("TYER", -5);
    ASSERT_EQ(1u, tag.Frames().size());
    // The number is kept both as text and as a value, and the sign survives in both.
    EXPECT_EQ(u"-5", tag.Frames()[0].text);
    EXPECT_EQ(-5, tag.Frames()[0].value);

    // A picture that cannot be encoded gives no picture frame.
    TagSet tags;
    ComPtr<IPictureDisp> empty(NewEmptyPicture(), false);
    ASSERT_TRUE(empty);
    tags.SetPicture(empty.get());
    tag.FromTagSet(&tags, 2);
    for (const Id3Frame& f : tag.Frames()) EXPECT_NE("APIC", f.id());
}

// The file starts with 50 bytes that are not a tag, so the position of the appended block can be
// checked exactly.
TEST(Id3Tag, AppendsVersion1AtTheEnd)
{
    TempDir dir;
    const std::string path = dir.file("s.mpc");
    writeFile(path, Bytes(50, 0x11));
    TagSet tags;
    {
        orvi::platform::File file;
        ASSERT_TRUE(file.open(path, orvi::platform::OpenMode::ReadWrite));
        EXPECT_FALSE(AppendId3v1Tag(file, tags)) << "nothing to write";
        set(tags.Artist, u"Someone");
        EXPECT_TRUE(AppendId3v1Tag(file, tags));
    }
    const Bytes written = readFile(path);
    // One block of 128 bytes behind the original 50. The first call, which returned false,
    // therefore left nothing in the file.
    ASSERT_EQ(50u + 128, written.size());
    // The block begins with the letters "TAG", directly behind the old content.
    EXPECT_EQ('T', written[50]);
    TagSet back;
    EXPECT_TRUE(ReadId3v1Tags(path, back));
    EXPECT_EQ(u"Someone", text(back.Artist));
    // The test sets no track number, yet 1 is read back, as with the version 2 writer.
    EXPECT_EQ(1, back.TrackNumber);

    // An MPEG file without a version 2 tag falls back to version 1.
    TagSet fallback;
    EXPECT_TRUE(ReadMpegTags(path, fallback));
    EXPECT_EQ(u"Someone", text(fallback.Artist));
}
