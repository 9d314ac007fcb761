// ExtraData and ExtraDataEnabled: the object's tags exchanged with the host.
#include "core/CoreTestSupport.h"

namespace orvi::test {
namespace {

// A failed creation is recorded but does not end the test: ASSERT macros need a function that
// returns void, and this one returns the pointer.
ComPtr<IExtraData> newExtraData()
{
    ComPtr<IExtraData> data;
    EXPECT_EQ(CoCreateInstance(CLSID_ExtraData, nullptr, CLSCTX_ALL, IID_IExtraData, data.putVoid()), S_OK);
    return data;
}

ComPtr<IExtraData> extraDataOf(IAudioFile4* file)
{
    ComPtr<IUnknown> out;
    EXPECT_EQ(file->get_ExtraData(out.put()), S_OK);
    return out.as<IExtraData>(IID_IExtraData);
}

// Leaves the HRESULT unchecked; the tests compare the text itself, as UTF-8 so that it can stand
// next to plain literals.
std::string titleOf(IExtraData* data)
{
    Bstr title;
    data->get_Title(title.out());
    return title.utf8();
}

// Every value put here is neither empty nor zero, so a test can tell these tags from a cleared
// object. Tags go in at index 0 and then 1, which is the order the round trip expects back.
ComPtr<IExtraData> sampleTags()
{
    auto data = newExtraData();
    Bstr title(u"Night Train"), artist(u"The Okapis");
    data->put_Title(title.get());
    data->put_Artist(artist.get());
    data->put_Year(1999);
    data->put_TrackNumber(4);
    Bstr n0(u"MOOD"), v0(u"calm"), n1(u"TEMPO"), v1(u"slow");
    data->SetTag(0, n0.get(), v0.get());
    data->SetTag(1, n1.get(), v1.get());
    Bstr label(u"chorus"), note(u"loud");
    data->SetMarker(0, 1500.0, 250.0, label.get(), note.get());
    return data;
}

TEST(ExtraData, DisabledExchangesNothing)
{
    auto file = newAudioFile();
    // Starts as a pointer that is not null, so the check below proves that the getter wrote null
    // and did not just leave the variable alone.
    IUnknown* out = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(file->get_ExtraData(&out), S_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(file->put_ExtraData(sampleTags().get()), S_OK);
    // Enabling only after the put shows that the tags were not kept aside to turn up later.
    file->put_ExtraDataEnabled(VARIANT_TRUE);
    auto data = extraDataOf(file.get());
    ASSERT_TRUE(data);
    EXPECT_EQ(titleOf(data.get()), "") << "the put while disabled changed nothing";
}

TEST(ExtraData, RoundTripKeepsContentAndOrder)
{
    auto file = newAudioFile();
    file->put_ExtraDataEnabled(VARIANT_TRUE);
    ASSERT_EQ(file->put_ExtraData(sampleTags().get()), S_OK);
    auto first = extraDataOf(file.get());
    auto second = extraDataOf(file.get());
    ASSERT_TRUE(first && second);
    // Both objects are still held here, so different addresses mean two separate objects and not
    // one address used again.
    EXPECT_NE(first.get(), second.get());

    // Set back what came out, read it again: nothing changes.
    ASSERT_EQ(file->put_ExtraData(first.get()), S_OK);
    auto data = extraDataOf(file.get());
    EXPECT_EQ(titleOf(data.get()), "Night Train");
    Bstr artist;
    data->get_Artist(artist.out());
    EXPECT_EQ(artist.utf8(), "The Okapis");
    LONG year = 0, track = 0, tagCount = 0, markerCount = 0;
    data->get_Year(&year);
    data->get_TrackNumber(&track);
    data->get_TagsCount(&tagCount);
    data->get_MarkersCount(&markerCount);
    EXPECT_EQ(year, 1999);
    EXPECT_EQ(track, 4);
    // Stops the test when the count is wrong, as the reads below use indices 0 and 1.
    ASSERT_EQ(tagCount, 2);
    Bstr n0, v0, n1, v1;
    data->GetTag(0, n0.out(), v0.out());
    data->GetTag(1, n1.out(), v1.out());
    // One comparison covers names, values and order: swapped tags would give
    // "TEMPO=slow;MOOD=calm".
    EXPECT_EQ(n0.utf8() + "=" + v0.utf8() + ";" + n1.utf8() + "=" + v1.utf8(), "MOOD=calm;TEMPO=slow");
    ASSERT_EQ(markerCount, 1);
    double start = 0, length = 0;
    Bstr label, note;
    data->GetMarker(0, &start, &length, label.out(), note.out());
    EXPECT_EQ(start, 1500.0);
    EXPECT_EQ(length, 250.0);
    EXPECT_EQ(label.utf8(), "chorus");
    EXPECT_EQ(note.utf8(), "loud");
}

TEST(ExtraData, ObjectsWithoutTheInterfaceLeaveTheTags)
{
    auto file = newAudioFile();
    file->put_ExtraDataEnabled(VARIANT_TRUE);
    file->put_ExtraData(sampleTags().get());
    EXPECT_EQ(file->put_ExtraData(nullptr), S_OK);
    // A format object is a valid COM object that does not offer IExtraData; putting it succeeds
    // like null does. The title check at the end covers both puts.
    auto notTags = makeFormat(1, 8000, 1, 16);
    EXPECT_EQ(file->put_ExtraData(notTags.get()), S_OK);
    EXPECT_EQ(titleOf(extraDataOf(file.get()).get()), "Night Train");
}

TEST(ExtraData, CloseFileClearsTheTags)
{
    auto file = newAudioFile();
    file->put_ExtraDataEnabled(VARIANT_TRUE);
    file->put_ExtraData(sampleTags().get());
    // No file was opened or created before this call, and the tags are still cleared. The exchange
    // stays enabled, since the getter goes on handing out an object.
    file->CloseFile();
    auto data = extraDataOf(file.get());
    ASSERT_TRUE(data);
    // Starting at -1 exposes a getter that writes nothing: if one of the four did so and the
    // others gave 0, the sum below would be -1.
    LONG year = -1, track = -1, tags = -1, markers = -1;
    data->get_Year(&year);
    data->get_TrackNumber(&track);
    data->get_TagsCount(&tags);
    data->get_MarkersCount(&markers);
    EXPECT_EQ(titleOf(data.get()), "");
    EXPECT_EQ(year + track + tags + markers, 0);
    ComPtr<IPictureDisp> picture;
    data->get_Picture(picture.put());
    EXPECT_FALSE(picture);
}

}  // namespace
}  // namespace orvi::test
