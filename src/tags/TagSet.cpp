/*
 * Holds the tag values in memory and manages the BSTRs and the picture reference they own. Every
 * constructor that takes text copies it through copyOf, which allocates by length, and the
 * destructors free it. Changes to a text field go through SetText, on which AppendValue, CopyText
 * and Clear build, and picture changes end in AdoptPicture. Reading goes through text(), so a null
 * BSTR and an empty one look alike.
 */
#include "tags/TagSet.h"
#include "com/Text.h"

#include <utility>

namespace orvi::tags {
namespace {

BSTR copyOf(std::u16string_view text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }
BSTR copyOf(BSTR text) { return copyOf(TagSet::text(text)); }

}  // namespace

NamedTag::NamedTag(std::u16string_view name, std::u16string_view value) : Name(copyOf(name)), Value(copyOf(value)) {}
NamedTag::NamedTag(BSTR name, BSTR value) : Name(copyOf(name)), Value(copyOf(value)) {}
NamedTag::NamedTag(const NamedTag& other) : Name(copyOf(other.Name)), Value(copyOf(other.Value)) {}
// The source keeps null strings, which its destructor may pass to SysFreeString and text() reads
// as empty.
NamedTag::NamedTag(NamedTag&& other) noexcept
    : Name(std::exchange(other.Name, nullptr)), Value(std::exchange(other.Value, nullptr))
{
}
// The parameter is already a copy or a moved value, so swapping suffices: its destructor frees the
// old strings, and self-assignment works too.
NamedTag& NamedTag::operator=(NamedTag other) noexcept
{
    std::swap(Name, other.Name);
    std::swap(Value, other.Value);
    return *this;
}
NamedTag::~NamedTag()
{
    SysFreeString(Name);
    SysFreeString(Value);
}

Marker::Marker(double start, double length, std::u16string_view note, std::u16string_view label)
    : Start(start), Length(length), Note(copyOf(note)), Label(copyOf(label))
{
}
Marker::Marker(double start, double length, BSTR note, BSTR label)
    : Start(start), Length(length), Note(copyOf(note)), Label(copyOf(label))
{
}
Marker::Marker(const Marker& other)
    : Start(other.Start), Length(other.Length), Note(copyOf(other.Note)), Label(copyOf(other.Label))
{
}
Marker::Marker(Marker&& other) noexcept
    : Start(other.Start), Length(other.Length), Note(std::exchange(other.Note, nullptr)),
      Label(std::exchange(other.Label, nullptr))
{
}
Marker& Marker::operator=(Marker other) noexcept
{
    Start = other.Start;
    Length = other.Length;
    std::swap(Note, other.Note);
    std::swap(Label, other.Label);
    return *this;
}
Marker::~Marker()
{
    SysFreeString(Note);
    SysFreeString(Label);
}

TagSet::TagSet()
{
    for (auto field : TagSetTextFields) this->*field = copyOf(std::u16string_view{});
}

TagSet::~TagSet()
{
    for (auto field : TagSetTextFields) SysFreeString(this->*field);
    if (Picture) Picture->Release();
}

void TagSet::Clear()
{
    // The fields get newly allocated empty strings, not null, as after construction.
    for (auto field : TagSetTextFields) SetText(this->*field, {});
    Year = 0;
    TrackNumber = 0;
    NamedTags.clear();
    Markers.clear();
    SetPicture(nullptr);
}

void TagSet::AppendNamedTag(const NamedTag& tag) { NamedTags.push_back(tag); }
void TagSet::AppendNamedTag(std::u16string_view name, std::u16string_view value) { NamedTags.emplace_back(name, value); }
void TagSet::AppendMarker(const Marker& marker) { Markers.push_back(marker); }

void TagSet::SetText(BSTR& field, std::u16string_view text)
{
    // The copy is made before the old string is freed because text may point into this very field.
    BSTR copy = copyOf(text);
    SysFreeString(field);
    field = copy;
}

// Adding "B" to "A" gives "A; B". An empty field takes the value without a separator, and an empty
// value leaves a filled field as it is.
void TagSet::AppendValue(BSTR& field, std::u16string_view value)
{
    if (isEmpty(field)) {
        SetText(field, value);
        return;
    }
    if (value.empty()) return;
    std::u16string joined(text(field));
    joined.append(kValueSeparator).append(value);
    SetText(field, joined);
}

// "Rock; Pop" splits at 4: "Rock" is kept, six characters are dropped and "Pop" ends the loop. "A;
// ; B" gives just "A" and "B".
std::vector<std::u16string> TagSet::Values(BSTR field)
{
    std::vector<std::u16string> values;
    std::u16string_view rest = text(field);
    for (;;) {
        const std::size_t at = rest.find(kValueSeparator);
        const std::u16string_view value = rest.substr(0, at);
        if (!value.empty()) values.emplace_back(value);
        if (at == std::u16string_view::npos) break;
        rest.remove_prefix(at + kValueSeparator.size());
    }
    return values;
}

void TagSet::SetPicture(IPictureDisp* picture)
{
    // The new reference is taken before the old one is released, so setting the picture already
    // held cannot destroy it.
    if (picture) picture->AddRef();
    AdoptPicture(picture);
}

void TagSet::AdoptPicture(IPictureDisp* picture)
{
    IPictureDisp* old = std::exchange(Picture, picture);
    if (old) old->Release();
}

void TagSet::CopyText(BSTR& field, BSTR source) { SetText(field, TagSet::text(source)); }

std::u16string_view TagSet::text(BSTR field)
{
    if (!field) return {};
    // The length comes from the BSTR's prefix, so characters after an embedded null are kept. The
    // view is valid only until the field is replaced or freed.
    return std::u16string_view(com::u16(field), SysStringLen(field));
}

bool TagSet::isEmpty(BSTR field) { return !field || SysStringLen(field) == 0; }

}  // namespace orvi::tags
