/*
 * Copies a TagSet into a new COM extra-data object and back again. On the way out the object is
 * created, filled through its setters and returned as a plain IUnknown. On the way in the source
 * is asked for IExtraData, the target set is cleared, and the fields, picture, markers and named
 * tags are read in turn. Strings the object hands out belong to this code: a text field takes them
 * over, while those for markers and named tags are freed after use.
 */
#include "tags/ExtraDataExchange.h"

#include "com/ComObject.h"

namespace orvi::tags {
namespace {

com::ComPtr<IExtraData> createExtraData()
{
    return com::createRunning<IExtraData>(CLSID_ExtraData, IID_IExtraData);
}

void fill(IExtraData& target, const TagSet& tags)
{
    target.put_Album(tags.Album);
    target.put_Artist(tags.Artist);
    target.put_Comment(tags.Comment);
    target.put_Composer(tags.Composer);
    target.put_Copyright(tags.Copyright);
    target.put_EncodedBy(tags.EncodedBy);
    target.put_Genre(tags.Genre);
    target.put_OriginalArtist(tags.OriginalArtist);
    target.put_Title(tags.Title);
    target.put_TrackNumber(tags.TrackNumber);
    target.put_URL(tags.URL);
    target.put_Year(tags.Year);
    // Positions count from 0 in list order, separately for named tags and markers.
    LONG index = 0;
    for (const NamedTag& tag : tags.NamedTags) target.SetTag(index++, tag.Name, tag.Value);
    index = 0;
    for (const Marker& marker : tags.Markers) target.SetMarker(index++, marker.Start, marker.Length, marker.Label, marker.Note);
    target.put_Picture(tags.Picture);
}

// Takes over a string the object handed out; an unwritten one keeps the field as it is.
void take(BSTR& field, BSTR handedOut)
{
    if (!handedOut) return;
    // The field owns its string, so the old one must be freed before the pointer is replaced;
    // SysFreeString accepts null.
    SysFreeString(field);
    field = handedOut;
}

using TextGetter = HRESULT (STDMETHODCALLTYPE IExtraData::*)(BSTR*);

void readText(IExtraData& source, TextGetter get, BSTR& field)
{
    // Starts as null so that a getter that fails without writing leaves the field alone in take.
    BSTR value = nullptr;
    (source.*get)(&value);
    take(field, value);
}

void readMarkers(IExtraData& source, TagSet& tags)
{
    // Stays 0 if the getter writes nothing, and the loop then does not run.
    LONG count = 0;
    source.get_MarkersCount(&count);
    for (LONG i = 0; i < count; ++i) {
        double start = 0, length = 0;
        BSTR label = nullptr, note = nullptr;
        source.GetMarker(i, &start, &length, &label, &note);
        // The constructor takes the note before the label, the reverse of GetMarker's order; both
        // are BSTRs, so the compiler would not notice a swap.
        tags.AppendMarker(Marker(start, length, note, label));
        SysFreeString(label);
        SysFreeString(note);
    }
}

void readNamedTags(IExtraData& source, TagSet& tags)
{
    LONG count = 0;
    source.get_TagsCount(&count);
    for (LONG i = 0; i < count; ++i) {
        BSTR name = nullptr, value = nullptr;
        source.GetTag(i, &name, &value);
        tags.AppendNamedTag(NamedTag(name, value));
        SysFreeString(name);
        SysFreeString(value);
    }
}

}  // namespace

IUnknown* CreateExtraDataFrom(const TagSet& tags)
{
    com::ComPtr<IExtraData> extraData = createExtraData();
    if (!extraData) return nullptr;
    fill(*extraData.get(), tags);
    IUnknown* unknown = nullptr;
    // This adds a reference for the caller, which keeps the object alive when extraData releases
    // its own on return.
    if (FAILED(extraData->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)))) return nullptr;
    return unknown;
}

bool ReadExtraDataInto(IUnknown* source, TagSet& tags)
{
    if (!source) return false;
    com::ComPtr<IExtraData> extraData;
    if (FAILED(source->QueryInterface(IID_IExtraData, extraData.putVoid())) || !extraData) return false;
    // Comes after both failure returns, which must leave tags untouched, and before the reads,
    // because markers and named tags are appended to the lists.
    tags.Clear();
    IExtraData& from = *extraData.get();
    from.get_TrackNumber(&tags.TrackNumber);
    readText(from, &IExtraData::get_Title, tags.Title);
    readText(from, &IExtraData::get_URL, tags.URL);
    from.get_Year(&tags.Year);
    readText(from, &IExtraData::get_Album, tags.Album);
    readText(from, &IExtraData::get_Artist, tags.Artist);
    readText(from, &IExtraData::get_Comment, tags.Comment);
    readText(from, &IExtraData::get_Composer, tags.Composer);
    readText(from, &IExtraData::get_Copyright, tags.Copyright);
    readText(from, &IExtraData::get_EncodedBy, tags.EncodedBy);
    readText(from, &IExtraData::get_Genre, tags.Genre);
    readText(from, &IExtraData::get_OriginalArtist, tags.OriginalArtist);
    IPictureDisp* picture = nullptr;
    from.get_Picture(&picture);
    // The reference from get_Picture is passed on here and is not released in this function.
    tags.AdoptPicture(picture);
    readMarkers(from, tags);
    readNamedTags(from, tags);
    return true;
}

}  // namespace orvi::tags
