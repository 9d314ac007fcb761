/*
 * Checks the tag container behind IExtraData: ten text fields, a year, a track number, indexed
 * tags and markers, and one picture. kTextFields pairs each text getter with its setter as member
 * pointers, so the tests loop over the fields and textOf does the reading. Each test makes its own
 * object through newExtraData, so no state passes from one test to the next. CountedPicture takes
 * the place of a real picture so that the references the object takes and drops can be read as a
 * number.
 */
#include <gtest/gtest.h>

#include "mediacore/MediaObjects.h"
#include "support/TestSupport.h"

using orvi::com::ComPtr;
using namespace orvi::test;

namespace {

ComPtr<IExtraData> newExtraData() { return createMediaObject<IExtraData>(CLSID_ExtraData, IID_IExtraData); }

using StringGet = HRESULT (STDMETHODCALLTYPE IExtraData::*)(BSTR*);
using StringPut = HRESULT (STDMETHODCALLTYPE IExtraData::*)(BSTR);

// Calls through pointers to virtual methods still dispatch on the object, so one loop reaches the
// implementation of each field. The name labels failures and also builds the test values.
struct TextField {
    const char* name;
    StringGet get;
    StringPut put;
};

// The text fields in the order the component fills them.
const TextField kTextFields[] = {
    {"Album", &IExtraData::get_Album, &IExtraData::put_Album},
    {"Artist", &IExtraData::get_Artist, &IExtraData::put_Artist},
    {"Comment", &IExtraData::get_Comment, &IExtraData::put_Comment},
    {"Composer", &IExtraData::get_Composer, &IExtraData::put_Composer},
    {"Copyright", &IExtraData::get_Copyright, &IExtraData::put_Copyright},
    {"EncodedBy", &IExtraData::get_EncodedBy, &IExtraData::put_EncodedBy},
    {"Genre", &IExtraData::get_Genre, &IExtraData::put_Genre},
    {"OriginalArtist", &IExtraData::get_OriginalArtist, &IExtraData::put_OriginalArtist},
    {"Title", &IExtraData::get_Title, &IExtraData::put_Title},
    {"URL", &IExtraData::get_URL, &IExtraData::put_URL},
};

// The checks are EXPECT because gtest's ASSERT macros return without a value and don't compile in
// a function that returns a string. Null is reported here, so a caller that compares with "" also
// learns that an unset text is an empty string rather than a null one.
std::string textOf(IExtraData* data, StringGet get)
{
    Bstr value;
    EXPECT_EQ(S_OK, (data->*get)(value.out()));
    EXPECT_NE(nullptr, value.get()) << "out strings are never null";
    return value.utf8();
}

// A picture that counts its references.
class CountedPicture : public IPictureDisp {
public:
    // One pointer serves all three ids because the interfaces form a single inheritance chain. The
    // output is cleared first, so a refused id leaves null; a granted one carries a reference the
    // caller must release.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IPictureDisp) return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Doesn't delete at zero, since the test keeps the object on the stack. The count starts at 1
    // for that owner and stays readable after the others have let go.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    ORVI_VTABLE_ONLY_DISPATCH
    ULONG refs = 1;
};

TEST(ExtraData, NewObjectIsEmpty)
{
    auto data = newExtraData();
    ASSERT_TRUE(data);
    for (const TextField& field : kTextFields) EXPECT_EQ("", textOf(data.get(), field.get)) << field.name;
    // Starts at -1 so that the first 0 read must have been written by the getter.
    LONG v = -1;
    EXPECT_EQ(S_OK, data->get_Year(&v));
    EXPECT_EQ(0, v);
    EXPECT_EQ(S_OK, data->get_TagsCount(&v));
    EXPECT_EQ(0, v);
    EXPECT_EQ(S_OK, data->get_MarkersCount(&v));
    EXPECT_EQ(0, v);
    // A non-null start shows that the getter itself stores null when there is no picture.
    IPictureDisp* picture = reinterpret_cast<IPictureDisp*>(1);
    EXPECT_EQ(S_OK, data->get_Picture(&picture));
    EXPECT_EQ(nullptr, picture);
}

// Reading takes the numbers first, then texts, markers and tags, which differs from the filling
// order, so no value may depend on being read back in the order it was set.
TEST(ExtraData, FilledInTheComponentsOrderReadsBackInItsReadOrder)
{
    auto data = newExtraData();
    for (const TextField& field : kTextFields) {
        // The two escaped bytes are one accented letter in UTF-8, so the text survives only if the
        // conversions to and from BSTR treat them as a single character.
        Bstr value(std::string(field.name) + " \xC3\xA9");
        ASSERT_EQ(S_OK, (data.get()->*field.put)(value.get()));
    }
    ASSERT_EQ(S_OK, data->put_TrackNumber(7));
    ASSERT_EQ(S_OK, data->put_Year(1999));
    // The repeated name is deliberate: tags are kept by index, so entries 0 and 2 share a name and
    // must still come back as "v0" and "v2".
    const char* names[] = {"LYRICIST", "MOOD", "LYRICIST"};
    for (LONG i = 0; i < 3; ++i) {
        Bstr name(names[i]), value("v" + std::to_string(i));
        ASSERT_EQ(S_OK, data->SetTag(i, name.get(), value.get()));
    }
    for (LONG i = 0; i < 2; ++i) {
        Bstr label("cue" + std::to_string(i)), note("note" + std::to_string(i));
        ASSERT_EQ(S_OK, data->SetMarker(i, 1000.5 * i, 250.0, label.get(), note.get()));
    }

    LONG v = 0;
    data->get_TrackNumber(&v);
    EXPECT_EQ(7, v);
    data->get_Year(&v);
    EXPECT_EQ(1999, v);
    for (const TextField& field : kTextFields)
        EXPECT_EQ(std::string(field.name) + " \xC3\xA9", textOf(data.get(), field.get));
    ASSERT_EQ(S_OK, data->get_MarkersCount(&v));
    ASSERT_EQ(2, v);
    for (LONG i = 0; i < 2; ++i) {
        double start = -1, length = -1;
        Bstr label, note;
        ASSERT_EQ(S_OK, data->GetMarker(i, &start, &length, label.out(), note.out()));
        EXPECT_DOUBLE_EQ(1000.5 * i, start);
        EXPECT_DOUBLE_EQ(250.0, length);
        EXPECT_EQ("cue" + std::to_string(i), label.utf8());
        EXPECT_EQ("note" + std::to_string(i), note.utf8());
    }
    ASSERT_EQ(S_OK, data->get_TagsCount(&v));
    ASSERT_EQ(3, v);
    for (LONG i = 0; i < 3; ++i) {
        Bstr name, value;
        ASSERT_EQ(S_OK, data->GetTag(i, name.out(), value.out()));
        EXPECT_EQ(names[i], name.utf8());
        EXPECT_EQ("v" + std::to_string(i), value.utf8());
    }
}

TEST(ExtraData, NullStringsReadBackEmpty)
{
    auto data = newExtraData();
    Bstr title("x");
    data->put_Title(title.get());
    // Replaces the "x" set just before, so null has to clear the old text and not merely be
    // ignored.
    ASSERT_EQ(S_OK, data->put_Title(nullptr));
    EXPECT_EQ("", textOf(data.get(), &IExtraData::get_Title));
    ASSERT_EQ(S_OK, data->SetTag(0, nullptr, nullptr));
    Bstr name, value;
    ASSERT_EQ(S_OK, data->GetTag(0, name.out(), value.out()));
    EXPECT_NE(nullptr, name.get());
    EXPECT_EQ(0u, SysStringLen(value.get()));
}

TEST(ExtraData, SetIndexesAppendReplaceOrFail)
{
    auto data = newExtraData();
    auto setTag = [&](LONG i, const char* value) {
        Bstr n("name"), v(value);
        return data->SetTag(i, n.get(), v.get());
    };
    auto setMarker = [&](LONG i, const char* label) {
        Bstr l(label);
        return data->SetMarker(i, 0, 0, l.get(), nullptr);
    };
    // An index below the count replaces, one equal to it appends, and others fail. Traced: 0 and 1
    // append (count 2), 3 would leave a gap, -1 is out of range, the second 1 replaces (still 2),
    // and 2 appends, giving 3.
    const std::pair<LONG, HRESULT> steps[] = {{0, S_OK}, {1, S_OK}, {3, E_INVALIDARG}, {-1, E_INVALIDARG},
                                              {1, S_OK}, {2, S_OK}};
    for (auto [index, expected] : steps) {
        EXPECT_EQ(expected, setTag(index, ("t" + std::to_string(index)).c_str())) << index;
        EXPECT_EQ(expected, setMarker(index, ("m" + std::to_string(index)).c_str())) << index;
    }
    LONG count = 0;
    data->get_TagsCount(&count);
    EXPECT_EQ(3, count);
    data->get_MarkersCount(&count);
    EXPECT_EQ(3, count);

    Bstr value, label;
    // Null output pointers are accepted for the parts a caller doesn't want.
    ASSERT_EQ(S_OK, data->GetTag(1, nullptr, value.out()));
    EXPECT_EQ("t1", value.utf8());
    ASSERT_EQ(S_OK, data->GetMarker(1, nullptr, nullptr, label.out(), nullptr));
    EXPECT_EQ("m1", label.utf8());

    // A marker value that is compared but not dereferenced. It is a raw BSTR, so no wrapper tries
    // to free it. Index 3 equals the count: setting there would append, but reading there fails
    // and must leave the outputs alone.
    BSTR untouched = reinterpret_cast<BSTR>(0x10);
    double start = 42;
    EXPECT_EQ(E_INVALIDARG, data->GetTag(3, &untouched, &untouched));
    EXPECT_EQ(E_INVALIDARG, data->GetMarker(-1, &start, &start, &untouched, &untouched));
    EXPECT_EQ(reinterpret_cast<BSTR>(0x10), untouched);
    EXPECT_EQ(42, start);
}

TEST(ExtraData, PictureReferencesAreCounted)
{
    // Declared outside the inner block so that it outlives the data object, whose destruction must
    // bring the count back to 1.
    CountedPicture picture;
    {
        auto data = newExtraData();
        ASSERT_EQ(S_OK, data->put_Picture(&picture));
        EXPECT_EQ(2u, picture.refs) << "the object keeps its own reference";
        IPictureDisp* out = nullptr;
        ASSERT_EQ(S_OK, data->get_Picture(&out));
        EXPECT_EQ(&picture, out);
        EXPECT_EQ(3u, picture.refs) << "the caller gets one";
        out->Release();
        ASSERT_EQ(S_OK, data->put_Picture(nullptr));
        EXPECT_EQ(1u, picture.refs);
        ASSERT_EQ(S_OK, data->put_Picture(&picture));
        ASSERT_EQ(S_OK, data->Clear());
        EXPECT_EQ(1u, picture.refs);
        // Put back after Clear so that the object holds a reference when the block ends; without
        // this the last check would pass with nothing left to release.
        ASSERT_EQ(S_OK, data->put_Picture(&picture));
    }
    EXPECT_EQ(1u, picture.refs) << "released with the object";
}

// Fills the object first, because Clear on a new one would prove nothing. Index 0 appends the
// first tag and marker, and both counts must return to 0.
TEST(ExtraData, ClearEmptiesEverything)
{
    auto data = newExtraData();
    Bstr text("text");
    for (const TextField& field : kTextFields) (data.get()->*field.put)(text.get());
    data->put_Year(2001);
    data->put_TrackNumber(3);
    data->SetTag(0, text.get(), text.get());
    data->SetMarker(0, 1, 2, text.get(), text.get());
    ASSERT_EQ(S_OK, data->Clear());
    for (const TextField& field : kTextFields) EXPECT_EQ("", textOf(data.get(), field.get)) << field.name;
    LONG v = -1;
    data->get_TrackNumber(&v);
    EXPECT_EQ(0, v);
    data->get_TagsCount(&v);
    EXPECT_EQ(0, v);
    data->get_MarkersCount(&v);
    EXPECT_EQ(0, v);
}

}  // namespace
