// The component's tag record: ten texts, year, track number, named tags, markers, a picture.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <orvi/Media.h>

namespace orvi::tags {

// A further tag by name. Owns both strings; copies copy them.
struct NamedTag {
    BSTR Name = nullptr;
    BSTR Value = nullptr;

    NamedTag() = default;
    NamedTag(std::u16string_view name, std::u16string_view value);
    NamedTag(BSTR name, BSTR value);  // copies; null reads as empty
    NamedTag(const NamedTag& other);
    NamedTag(NamedTag&& other) noexcept;
    NamedTag& operator=(NamedTag other) noexcept;
    ~NamedTag();
};

// A cue point or region; times in milliseconds from the start of the audio.
struct Marker {
    double Start = 0;
    double Length = 0;
    BSTR Note = nullptr;
    BSTR Label = nullptr;

    Marker() = default;
    Marker(double start, double length, std::u16string_view note, std::u16string_view label);
    Marker(double start, double length, BSTR note, BSTR label);  // copies; null reads as empty
    Marker(const Marker& other);
    Marker(Marker&& other) noexcept;
    Marker& operator=(Marker other) noexcept;
    ~Marker();
};

// Constructed initialised: empty allocated strings, 0, 0, empty lists, no picture.
// Destruction frees what Clear frees. A text may be a null BSTR (read as empty) when it was
// set from outside; every writer reads texts through text() or isEmpty().
struct TagSet {
    BSTR Copyright = nullptr;
    BSTR Title = nullptr;
    BSTR Artist = nullptr;
    BSTR Album = nullptr;
    BSTR Comment = nullptr;
    BSTR Composer = nullptr;
    BSTR URL = nullptr;
    BSTR EncodedBy = nullptr;
    BSTR Genre = nullptr;
    BSTR OriginalArtist = nullptr;
    LONG Year = 0;         // 0: none
    LONG TrackNumber = 0;  // 0: none
    std::vector<NamedTag> NamedTags;
    std::vector<Marker> Markers;
    IPictureDisp* Picture = nullptr;  // one reference held

    TagSet();
    ~TagSet();
    TagSet(const TagSet&) = delete;
    TagSet& operator=(const TagSet&) = delete;

    // Frees the strings and sets them empty again, zeroes the numbers, releases the
    // picture and empties both lists.
    void Clear();
    void AppendNamedTag(const NamedTag& tag);  // copies its strings
    void AppendNamedTag(std::u16string_view name, std::u16string_view value);
    void AppendMarker(const Marker& marker);   // copies its strings

    // Replaces one text field with a copy of text.
    static void SetText(BSTR& field, std::u16string_view text);
    // Adds one more value to a field: several values are kept joined with kValueSeparator.
    static void AppendValue(BSTR& field, std::u16string_view value);
    // The values a field holds (its text split at each separator), empty ones left out.
    static std::vector<std::u16string> Values(BSTR field);
    // Copies another BSTR (null: empty). A separate name, so that string literals never
    // bind to it and get read as length-prefixed strings.
    static void CopyText(BSTR& field, BSTR source);
    // Replaces the picture; takes its own reference (null clears it).
    void SetPicture(IPictureDisp* picture);
    // Takes over a reference the caller holds.
    void AdoptPicture(IPictureDisp* picture);

    static std::u16string_view text(BSTR field);  // the BSTR's characters; null reads as empty
    static bool isEmpty(BSTR field);

};

// What joins the values of a field that has several (two ARTIST comments, an ID3 list).
inline constexpr std::u16string_view kValueSeparator = u"; ";

// The ten text fields in record order, for code that treats them alike.
inline constexpr BSTR TagSet::*TagSetTextFields[10] = {
    &TagSet::Copyright, &TagSet::Title,    &TagSet::Artist,    &TagSet::Album, &TagSet::Comment,
    &TagSet::Composer,  &TagSet::URL,      &TagSet::EncodedBy, &TagSet::Genre, &TagSet::OriginalArtist};

}  // namespace orvi::tags
