/*
 * Checks the tag container and its exchange with the COM object that carries tags between
 * components. fillAll puts a value into every text field, number and list, and expectEmpty states
 * what an empty set looks like; the tests move a set between these two states. The ownership tests
 * free or release the caller's strings and pictures and then look at what the set still holds. The
 * exchange tests send a set through CreateExtraDataFrom and ReadExtraDataInto and compare both
 * ends, including an empty object and objects that can't be read.
 */
#include <gtest/gtest.h>

#include "com/ComObject.h"
#include "support/TestSupport.h"
#include "tags/ExtraDataExchange.h"
#include "tags/TagSet.h"

using orvi::com::ComPtr;
using namespace orvi::tags;
using orvi::test::fixture;
using orvi::test::readFile;

namespace {

// Copies into a u16string so that the checks compare characters; comparing two BSTRs directly
// would compare addresses.
std::u16string text(BSTR b) { return std::u16string(TagSet::text(b)); }

// Decodes a PNG fixture into a new picture object on each call, so pictures from two calls are
// different objects.
ComPtr<IPictureDisp> somePicture()
{
    const std::vector<BYTE> png = readFile(fixture("tags/cover.png"));
    ComPtr<IPictureDisp> picture;
    EXPECT_EQ(S_OK, OleLoadPictureFromBytes(png.data(), LONG(png.size()), IID_IPictureDisp, picture.putVoid()));
    return picture;
}

// Gives each field a value of its own, so that a mix-up of two fields shows. It doesn't set the
// picture; tests that need one add it.
void fillAll(TagSet& tags)
{
    const char16_t* values[10] = {u"(c) 2009", u"Title", u"Artist", u"Album", u"Comment",
                                  u"Composer", u"http://x.example/", u"Encoder", u"Rock", u"Original"};
    // The values are matched to the fields by position in TagSetTextFields, so the two lists must
    // keep the same order: index 1 has to be Title, which a later test reads back by name.
    for (int i = 0; i < 10; ++i) TagSet::SetText(tags.*TagSetTextFields[i], std::u16string_view(values[i]));
    tags.Year = 2009;
    tags.TrackNumber = 7;
    tags.AppendNamedTag(u"TBPM", u"120");
    tags.AppendNamedTag(u"MOOD", u"calm");
    tags.AppendMarker(Marker(1500.5, 250.25, std::u16string_view(u"a note"), std::u16string_view(u"a label")));
}

// Empty text is an allocated string of length 0 and not a null pointer, while an absent picture is
// null. Code that reads the fields may rely on both.
void expectEmpty(const TagSet& tags)
{
    for (auto field : TagSetTextFields) {
        ASSERT_NE(nullptr, tags.*field) << "an allocated empty string";
        EXPECT_EQ(0u, SysStringLen(tags.*field));
    }
    EXPECT_EQ(0, tags.Year);
    EXPECT_EQ(0, tags.TrackNumber);
    EXPECT_TRUE(tags.NamedTags.empty());
    EXPECT_TRUE(tags.Markers.empty());
    EXPECT_EQ(nullptr, tags.Picture);
}

}  // namespace

TEST(TagSet, StartsAndClearsToEmpty)
{
    TagSet tags;
    expectEmpty(tags);
    fillAll(tags);
    // The temporary picture is released at the end of this statement, so from here on the set's
    // own reference keeps it alive until Clear.
    tags.SetPicture(somePicture().get());
    tags.Clear();
    expectEmpty(tags);
}

TEST(TagSet, AppendingCopiesStrings)
{
    TagSet tags;
    BSTR name = SysAllocString(u"NAME");
    BSTR value = SysAllocString(u"value");
    NamedTag tag(name, value);
    tags.AppendNamedTag(tag);
    // A different address shows that the set made its own copy. It has to be compared before the
    // original is freed.
    EXPECT_NE(name, tags.NamedTags[0].Name);
    SysFreeString(name);
    SysFreeString(value);
    // Read after the originals are gone: a set that had kept the caller's pointers would now be
    // reading freed memory.
    EXPECT_EQ(u"NAME", text(tags.NamedTags[0].Name));
    EXPECT_EQ(u"value", text(tags.NamedTags[0].Value));

    // Null strings read as empty.
    tags.AppendMarker(Marker(1, 2, BSTR(nullptr), BSTR(nullptr)));
    EXPECT_EQ(u"", text(tags.Markers[0].Note));
    // A null string is turned into an allocated empty one, which keeps the rule that expectEmpty
    // states for text fields.
    ASSERT_NE(nullptr, tags.Markers[0].Label);
}

TEST(TagSet, HoldsOnePictureReference)
{
    ComPtr<IPictureDisp> picture = somePicture();
    {
        TagSet tags;
        tags.SetPicture(picture.get());
        // If the old picture were released before the new one is referenced, a set holding the
        // last reference would destroy the very object it is about to store.
        tags.SetPicture(picture.get());  // replacing with itself keeps it alive
        EXPECT_EQ(picture.get(), tags.Picture);
    }
    // Ours plus the one AddRef below: the TagSet released what it held.
    EXPECT_EQ(2u, picture->AddRef());
    picture->Release();
}

TEST(ExtraDataExchange, TagSetGoesOutAndBackUnchanged)
{
    TagSet tags;
    fillAll(tags);
    ComPtr<IPictureDisp> picture = somePicture();
    tags.SetPicture(picture.get());

    ComPtr<IUnknown> first(CreateExtraDataFrom(tags), false);
    ComPtr<IUnknown> second(CreateExtraDataFrom(tags), false);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get()) << "a new object each time";

    TagSet back;
    // Old content in the target shows that reading replaces and doesn't merge: the title must be
    // overwritten, and the count of named tags must be 2 and not 3.
    TagSet::SetText(back.Title, std::u16string_view(u"stale"));
    back.AppendNamedTag(u"OLD", u"gone");
    ASSERT_TRUE(ReadExtraDataInto(first.get(), back));
    for (auto field : TagSetTextFields) EXPECT_EQ(text(tags.*field), text(back.*field));
    EXPECT_EQ(2009, back.Year);
    EXPECT_EQ(7, back.TrackNumber);
    ASSERT_EQ(2u, back.NamedTags.size());
    EXPECT_EQ(u"TBPM", text(back.NamedTags[0].Name));
    EXPECT_EQ(u"120", text(back.NamedTags[0].Value));
    EXPECT_EQ(u"MOOD", text(back.NamedTags[1].Name));
    EXPECT_EQ(u"calm", text(back.NamedTags[1].Value));
    ASSERT_EQ(1u, back.Markers.size());
    // Exact comparison is fine for these doubles, as 1500.5 and 250.25 have exact binary forms.
    EXPECT_EQ(1500.5, back.Markers[0].Start);
    EXPECT_EQ(250.25, back.Markers[0].Length);
    EXPECT_EQ(u"a note", text(back.Markers[0].Note));
    EXPECT_EQ(u"a label", text(back.Markers[0].Label));
    // The same pointer comes back: the picture travels by reference and isn't copied.
    EXPECT_EQ(picture.get(), back.Picture);
}

TEST(ExtraDataExchange, EmptyTagSetGivesEmptyObject)
{
    TagSet empty;
    ComPtr<IUnknown> object(CreateExtraDataFrom(empty), false);
    ASSERT_TRUE(object);
    TagSet back;
    // Starts from a full set, so the check can only pass if the empty object clears every field
    // and list.
    fillAll(back);
    ASSERT_TRUE(ReadExtraDataInto(object.get(), back));
    expectEmpty(back);
}

TEST(ExtraDataExchange, ObjectWithoutInterfaceChangesNothing)
{
    TagSet tags;
    fillAll(tags);
    // A null object and one that lacks IExtraData are both refused with false, and the target must
    // not be cleared before that is known; the counts below would drop to 0 otherwise.
    EXPECT_FALSE(ReadExtraDataInto(nullptr, tags));
    ComPtr<IPictureDisp> picture = somePicture();  // answers IUnknown but not IExtraData
    EXPECT_FALSE(ReadExtraDataInto(picture.get(), tags));
    EXPECT_EQ(u"Title", text(tags.Title));
    EXPECT_EQ(2u, tags.NamedTags.size());
    EXPECT_EQ(1u, tags.Markers.size());
}
