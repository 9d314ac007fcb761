/*
 * Checks how Vorbis comments are turned into a tag set and back, for FLAC and for Ogg. The free
 * functions apply one comment at a time, and a later one overwrites an earlier one;
 * VorbisCommentReader remembers the keys of its block and joins repeated values with "; ". The two
 * sides differ in what they do with unknown names: FLAC refuses them and Ogg keeps them as named
 * tags. In the other direction the tests fix the order of the written comments, what is left out,
 * and which fields are split into several comments.
 */
#include <gtest/gtest.h>

#include "tags/VorbisComments.h"

using namespace orvi::tags;

namespace {

std::u16string text(BSTR b) { return std::u16string(TagSet::text(b)); }

// The return value tells whether the name was known. "Album Artist" and "artistic" contain known
// names but aren't equal to one, so they are refused and leave no trace, not even a named tag.
TEST(VorbisComments, FlacNamesMatchWholeIgnoringCase)
{
    TagSet tags;
    EXPECT_TRUE(ApplyFlacComment(tags, "ARTIST", "X"));
    EXPECT_FALSE(ApplyFlacComment(tags, "Album Artist", "Y"));
    EXPECT_FALSE(ApplyFlacComment(tags, "artistic", "Z"));
    EXPECT_TRUE(ApplyFlacComment(tags, "DATE", "2009-05-01"));
    EXPECT_TRUE(ApplyFlacComment(tags, "TrackNumber", "3/12"));
    EXPECT_TRUE(ApplyFlacComment(tags, "title", "Caf\xC3\xA9"));
    EXPECT_TRUE(ApplyFlacComment(tags, "title", "Later"));
    EXPECT_EQ(u"X", text(tags.Artist));
    EXPECT_EQ(u"", text(tags.Album));
    // Only the leading number counts: "2009-05-01" gives 2009 and "3/12" gives 3.
    EXPECT_EQ(2009, tags.Year);
    EXPECT_EQ(3, tags.TrackNumber);
    EXPECT_EQ(u"Later", text(tags.Title)) << "a later comment overwrites";
    EXPECT_TRUE(tags.NamedTags.empty());
}

TEST(VorbisComments, OggUnknownCommentsBecomeNamedTags)
{
    TagSet tags;
    ApplyOggComment(tags, "TRACKNUMBER=3/12");
    ApplyOggComment(tags, "LYRICIST=Z");
    ApplyOggComment(tags, "date=1999");
    // The second '=' belongs to the value, so the split has to be made at the first one only.
    ApplyOggComment(tags, "ARTIST=Caf\xC3\xA9=x");
    ApplyOggComment(tags, "titlex=no");
    EXPECT_EQ(3, tags.TrackNumber);
    EXPECT_EQ(1999, tags.Year);
    EXPECT_EQ(u"Caf\u00E9=x", text(tags.Artist)) << "UTF-8, value after the first '='";
    // Of the five comments three have known names; just LYRICIST and titlex go into the list, with
    // their spelling kept.
    ASSERT_EQ(2u, tags.NamedTags.size());
    EXPECT_EQ(u"LYRICIST", text(tags.NamedTags[0].Name));
    EXPECT_EQ(u"Z", text(tags.NamedTags[0].Value));
    EXPECT_EQ(u"titlex", text(tags.NamedTags[1].Name));
}

TEST(VorbisComments, WrittenInEachContainersOrder)
{
    TagSet tags;
    TagSet::SetText(tags.Title, u"T\u00E9");
    TagSet::SetText(tags.Album, u"A");
    TagSet::SetText(tags.Copyright, u"C");
    // Zero is also the value of an untouched set, so a set without a track number still writes
    // "0".
    tags.TrackNumber = 0;
    tags.AppendNamedTag(u"MOOD", u"calm");
    // A named tag with an empty value is expected to be missing from both results.
    tags.AppendNamedTag(u"EMPTY", u"");

    const std::vector<VorbisComment> flac = {
        {"Album", "A"}, {"Copyright", "C"}, {"Title", "T\xC3\xA9"}, {"TrackNumber", "0"}, {"MOOD", "calm"}};
    EXPECT_EQ(flac, FlacCommentsFrom(tags)) << "Year 0 writes no Date; TrackNumber 0 is written";
    const std::vector<VorbisComment> ogg = {
        {"Album", "A"}, {"Title", "T\xC3\xA9"}, {"Copyright", "C"}, {"TrackNumber", "0"}, {"MOOD", "calm"}};
    EXPECT_EQ(ogg, OggCommentsFrom(tags));

    tags.Year = 2001;
    tags.TrackNumber = -1;
    const auto withYear = FlacCommentsFrom(tags);
    EXPECT_EQ((VorbisComment{"Date", "2001"}), withYear[3]);
    EXPECT_EQ(4u + 1u, withYear.size()) << "a negative TrackNumber is left out";
}

// Within one block a key met again adds a value; the block's first comment of a key replaces
// what came before it (another block, or an ID3 tag in front of a FLAC stream).
TEST(VorbisComments, RepeatedKeysOfABlockKeepEveryValue)
{
    TagSet tags;
    TagSet::SetText(tags.Artist, u"Before");
    TagSet::SetText(tags.Album, u"Kept");
    // One reader stands for one block. It has to live for the whole block, because the keys it has
    // met decide whether a value replaces or is added.
    VorbisCommentReader reader(tags);
    // The first ARTIST throws out "Before"; the next two are added to it. Keys are compared
    // without case, and ApplyFlac and ApplyOgg share the same memory of them. Album isn't met in
    // the block and so keeps its old value.
    EXPECT_TRUE(reader.ApplyFlac("ARTIST", "One"));
    EXPECT_TRUE(reader.ApplyFlac("artist", "Two"));
    // The final e is written as \x65 because a plain e after \xA9 would be read as another hex
    // digit of that escape.
    reader.ApplyOgg("Artist=Thr\xC3\xA9\x65");
    reader.ApplyOgg("GENRE=Rock");
    reader.ApplyOgg("genre=");
    reader.ApplyOgg("DATE=1999");
    // A number can't hold several values, so the later date wins.
    reader.ApplyOgg("DATE=2001");
    reader.ApplyOgg("MOOD=calm");
    reader.ApplyOgg("MOOD=warm");
    EXPECT_EQ(u"One; Two; Thr\u00E9e", text(tags.Artist));
    EXPECT_EQ(u"Kept", text(tags.Album));
    EXPECT_EQ(u"Rock", text(tags.Genre)) << "an empty value adds nothing";
    EXPECT_EQ(2001, tags.Year);
    // Each MOOD becomes an entry of its own; the values aren't joined as they are for text fields.
    ASSERT_EQ(2u, tags.NamedTags.size()) << "named tags are a list already";

    // Values undoes the joining, giving back the single names in their order.
    std::vector<std::u16string> values = TagSet::Values(tags.Artist);
    EXPECT_EQ((std::vector<std::u16string>{u"One", u"Two", u"Thr\u00E9e"}), values);
}

TEST(VorbisComments, SeveralValuesAreWrittenAsSeveralCommentsWhereTheyAreNames)
{
    TagSet tags;
    // "; " separates values in fields that hold names, such as Artist and Genre. In Comment it is
    // ordinary text, so that field must come out as one piece.
    TagSet::SetText(tags.Artist, u"One; Two");
    TagSet::SetText(tags.Comment, u"free text; with a semicolon");
    // The empty part between the two separators must not become a comment with no value.
    TagSet::SetText(tags.Genre, u"Rock; ; Pop");
    const std::vector<VorbisComment> flac = {{"Artist", "One"},
                                             {"Artist", "Two"},
                                             {"Genre", "Rock"},
                                             {"Genre", "Pop"},
                                             {"Comment", "free text; with a semicolon"},
                                             {"TrackNumber", "0"}};
    EXPECT_EQ(flac, FlacCommentsFrom(tags));

    TagSet back;
    VorbisCommentReader reader(back);
    // Reading back what was written restores Artist and Comment exactly. Genre comes back as
    // "Rock; Pop", because its empty part was already dropped when writing.
    for (const auto& [name, value] : FlacCommentsFrom(tags)) reader.ApplyFlac(name, value);
    EXPECT_EQ(u"One; Two", text(back.Artist));
    EXPECT_EQ(u"Rock; Pop", text(back.Genre));
    EXPECT_EQ(text(tags.Comment), text(back.Comment));
}

}  // namespace
