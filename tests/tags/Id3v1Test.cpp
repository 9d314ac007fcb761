/*
 * Checks the genre table and the writing and reading of 128-byte ID3v1 blocks. Write tests turn a
 * TagSet into a block through Id3Tag and compare it at fixed byte offsets. Read tests build a
 * block by hand, append it to filler bytes in a temporary file and let ReadFile fill a TagSet. The
 * last test joins both directions, so a block written by one half has to be understood by the
 * other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/CodePage.h"
#include "support/TestSupport.h"
#include "tags/Genres.h"
#include "tags/Id3Tag.h"
#include "tags/Id3v1.h"

using namespace orvi::tags;
using orvi::test::TempDir;
using orvi::test::writeFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::u16string text(BSTR b) { return std::u16string(TagSet::text(b)); }
void set(BSTR& field, const char16_t* value) { TagSet::SetText(field, std::u16string_view(value)); }

// Works on a copy because FromTagSet can change its argument: a TrackNumber of 0 becomes 1. Only
// the text fields, year and track are copied, so a test that needs other members must copy them
// here too.
Bytes block(const TagSet& source)
{
    TagSet tags;
    for (auto field : TagSetTextFields) TagSet::SetText(tags.*field, TagSet::text(source.*field));
    tags.Year = source.Year;
    tags.TrackNumber = source.TrackNumber;
    Id3Tag tag;
    EXPECT_EQ(128u, tag.FromTagSet(&tags, 1));
    return tag.Bytes(1);
}

// Keeps zero bytes, so comparisons cover the padding as well as the text. The range must lie
// inside the block.
std::string field(const Bytes& b, std::size_t at, std::size_t size) { return std::string(b.begin() + at, b.begin() + at + size); }

// A 128-byte block with the given bytes at their offsets.
Bytes rawBlock(std::initializer_list<std::pair<std::size_t, std::string>> parts)
{
    Bytes b(128, 0);
    std::memcpy(b.data(), "TAG", 3);
    // Nothing checks the bounds: offset plus length must stay within 128. Bytes not named by a
    // part remain zero.
    for (const auto& [at, bytes] : parts) std::memcpy(b.data() + at, bytes.data(), bytes.size());
    return b;
}

// Reads a file that is some audio bytes followed by the block.
bool readBack(const Bytes& tagBlock, TagSet& tags)
{
    TempDir dir;
    // Sized once and filled: GCC 12 warns about an insert that grows a filled vector.
    Bytes file(300 + tagBlock.size(), 0xAA);
    // With a 128-byte block the file has 428 bytes, and the tag is its last 128, starting at 300.
    std::copy(tagBlock.begin(), tagBlock.end(), file.begin() + 300);
    writeFile(dir.file("a.mp3"), file);
    Id3Tag tag;
    return tag.ReadFile(dir.file("a.mp3"), tags, 1);
}

}  // namespace

TEST(Genres, TableIsExact)
{
    EXPECT_EQ(u"Blues", GenreName(0));
    EXPECT_EQ(u"Rock", GenreName(17));
    EXPECT_EQ(u"Native US", GenreName(64));
    EXPECT_EQ(u"Psychadelic", GenreName(67));
    EXPECT_EQ(u"Acoustic ", GenreName(99));
    EXPECT_EQ(u"Rhytmic Soul", GenreName(118));
    EXPECT_EQ(u"Contemporary C", GenreName(140));
    EXPECT_EQ(u"SynthPop", GenreName(147));
    // 147 is the last index with a name; indices outside the table give an empty text instead of
    // failing.
    for (int i : {148, 149, 150, 151, -1}) EXPECT_EQ(u"", GenreName(i)) << i;
}

TEST(Genres, IndexOfText)
{
    // Text that matches nothing gives 0, the same index as Blues. A number in parentheses wins
    // over text after it, and "(200)" gives 148, one past the last name. "Acoustic" fails because
    // the table entry ends in a space, while "acoustic " matches.
    const std::pair<const char16_t*, int> cases[] = {
        {u"Rock", 17},   {u"rOCK", 17},   {u"(31)", 31},       {u"(200)", 148}, {u"()", 0},
        {u"Polka Punk", 0}, {u"", 0},     {u"SynthPop", 147},  {u"(17)Rock", 17}, {u"Acoustic", 0},
        {u"acoustic ", 99}, {u"(", 0},
    };
    for (const auto& [genre, expected] : cases) EXPECT_EQ(expected, GenreIndex(genre)) << std::string(genre, genre + std::char_traits<char16_t>::length(genre));
}

TEST(Id3v1, BuildsVersion11Block)
{
    TagSet tags;
    set(tags.Title, u"Title of forty characters, far too long!");
    set(tags.Artist, u"Abc   ");
    set(tags.Comment, u"A comment of thirty characters");
    set(tags.Genre, u"rock");
    tags.Year = 2009;
    tags.TrackNumber = 12;
    const Bytes b = block(tags);
    ASSERT_EQ(128u, b.size());
    EXPECT_EQ("TAG", field(b, 0, 3));
    EXPECT_EQ("Title of forty characters, far", field(b, 3, 30));
    // Trailing spaces are dropped and the rest of the field is filled with zeros, here 3 letters
    // and 27 zeros.
    EXPECT_EQ(std::string("Abc") + std::string(27, '\0'), field(b, 33, 30));
    EXPECT_EQ(std::string(30, '\0'), field(b, 63, 30));
    EXPECT_EQ("2009", field(b, 93, 4));
    // Version 1.1 leaves the comment 28 bytes (97 to 124), so the last two of its 30 characters
    // are cut. Byte 125 is the zero that marks byte 126 as a track number.
    EXPECT_EQ("A comment of thirty characte", field(b, 97, 28));
    EXPECT_EQ(0, b[125]);
    EXPECT_EQ(12, b[126]);
    EXPECT_EQ(17, b[127]);
}

TEST(Id3v1, YearDigits)
{
    // Longer years keep their first four digits, shorter ones are zero-filled on the right, and
    // year 0 leaves the field blank. The explicit length 4 is needed because a plain literal would
    // end at its first zero.
    const std::pair<LONG, std::string> cases[] = {
        {2009, "2009"}, {12345, "1234"}, {0, std::string("0\0\0\0", 4)}, {85, std::string("85\0\0", 4)}};
    for (const auto& [year, digits] : cases) {
        TagSet tags;
        tags.Year = year;
        set(tags.Title, u"x");
        // The title matters for year 0: a TagSet with nothing set gives no block at all, and
        // block() expects 128 bytes.
        EXPECT_EQ(digits, field(block(tags), 93, 4)) << year;
    }
}

TEST(Id3v1, NothingToWriteAndTrackBecomesOne)
{
    Id3Tag tag;
    TagSet empty;
    EXPECT_EQ(0u, tag.FromTagSet(&empty, 1));
    EXPECT_EQ(0, empty.TrackNumber);
    EXPECT_EQ(0u, tag.FromTagSet(nullptr, 1));

    TagSet commentOnly;
    set(commentOnly.Comment, u"only");
    // The track number 1 is stored in the caller's TagSet as well as in the block.
    ASSERT_EQ(128u, tag.FromTagSet(&commentOnly, 1));
    EXPECT_EQ(1, commentOnly.TrackNumber);
    EXPECT_EQ(1, tag.Bytes(1)[126]);
}

TEST(Id3v1, ReadsGenreByteAndVersion)
{
    // Byte 143 is the highest that reads as its own name here; 144, 145 and 255 become "Other",
    // although GenreName still has a name at 147.
    const std::pair<std::uint8_t, const char16_t*> genres[] = {{17, u"Rock"}, {0, u"Blues"}, {143, u"Salsa"},
                                                               {144, u"Other"}, {145, u"Other"}, {255, u"Other"}};
    for (const auto& [byte, name] : genres) {
        TagSet tags;
        ASSERT_TRUE(readBack(rawBlock({{127, std::string(1, char(byte))}}), tags));
        EXPECT_EQ(name, text(tags.Genre)) << int(byte);
    }

    // Version 1.0: byte 126 is zero, the comment has 30 bytes and there is no track.
    TagSet v10;
    // Starts at 9 so that the later check for 0 proves that reading resets it.
    v10.TrackNumber = 9;
    // The 30 comment bytes fill offsets 97 to 126. Byte 125 is a 'c', not zero, so the 'd' at 126
    // is text and not a track.
    ASSERT_TRUE(readBack(rawBlock({{3, "Song  "}, {93, "1999"}, {97, std::string(29, 'c') + "d"}}), v10));
    EXPECT_EQ(u"Song", text(v10.Title));
    EXPECT_EQ(1999, v10.Year);
    EXPECT_EQ(0, v10.TrackNumber);
    EXPECT_EQ(std::u16string(29, u'c') + u"d", text(v10.Comment));

    TagSet v11;
    // Byte 125 is zero and byte 126 is 5, which makes this a track. The year stops at the first
    // non-digit, so "20x9" gives 20.
    ASSERT_TRUE(readBack(rawBlock({{97, std::string(28, 'c') + std::string("\0\x05", 2)}, {93, "20x9"}}), v11));
    EXPECT_EQ(5, v11.TrackNumber);
    EXPECT_EQ(20, v11.Year);
    EXPECT_EQ(std::u16string(28, u'c'), text(v11.Comment));
}

TEST(Id3v1, ReadsAnsiTextAndLeavesOtherFields)
{
    TagSet tags;
    set(tags.Composer, u"kept");
    set(tags.Title, u"replaced");
    // Byte 0xE9 is the accented e of code page 1252. The block has no place for a composer, so
    // that field must survive the read.
    ASSERT_TRUE(readBack(rawBlock({{3, "Caf\xE9"}, {33, "Art"}}), tags));
    EXPECT_EQ(u"Caf\u00E9", text(tags.Title));
    EXPECT_EQ(u"Art", text(tags.Artist));
    EXPECT_EQ(u"kept", text(tags.Composer));
}

TEST(Id3v1, NoTagLeavesTagSetAlone)
{
    TagSet tags;
    set(tags.Title, u"mine");
    Bytes noTag = rawBlock({{3, "x"}});
    noTag[0] = 't';  // "tAG": the match is case-sensitive
    EXPECT_FALSE(readBack(noTag, tags));
    EXPECT_EQ(u"mine", text(tags.Title));

    TempDir dir;
    // Three bytes cannot hold a 128-byte block, even though they spell the marker.
    writeFile(dir.file("short"), Bytes{'T', 'A', 'G'});
    Id3Tag tag;
    EXPECT_FALSE(tag.ReadFile(dir.file("short"), tags, 1));
    EXPECT_FALSE(tag.ReadFile(dir.file("missing"), tags, 1));
}

TEST(Id3v1, WrittenAndReadBack)
{
    TagSet tags;
    set(tags.Title, u"Title");
    set(tags.Artist, u"Artist");
    set(tags.Album, u"Album");
    set(tags.Comment, u"Comment");
    set(tags.Genre, u"Jazz");
    tags.Year = 1977;
    tags.TrackNumber = 3;
    TagSet back;
    ASSERT_TRUE(readBack(block(tags), back));
    for (auto f : {&TagSet::Title, &TagSet::Artist, &TagSet::Album, &TagSet::Comment, &TagSet::Genre})
        EXPECT_EQ(text(tags.*f), text(back.*f));
    EXPECT_EQ(1977, back.Year);
    EXPECT_EQ(3, back.TrackNumber);
}
