/*
 * Keeps a set of text fields, two numbers, one picture and two ordered lists, tags and markers,
 * behind a COM interface. Getters hand the caller a copy or reference of its own and setters keep
 * their own, so neither side depends on the other's memory. The methods that touch this state hold
 * one recursive lock, because some of them call others while holding it. A list grows only by
 * setting the index just past its end, so a host fills it from 0 upwards.
 */
#include "mediacore/ExtraData.h"
#include "com/Text.h"

#include "com/ClassRegistry.h"

namespace orvi::mediacore {

namespace {

// An empty string still gives a valid zero-length BSTR, so null means that the allocation failed;
// returnPair relies on this.
BSTR copyOf(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// New strings for the wanted outputs (either may be null), written only when both were made.
HRESULT returnPair(const std::u16string& first, BSTR* firstOut, const std::u16string& second, BSTR* secondOut)
{
    BSTR a = firstOut ? copyOf(first) : nullptr;
    BSTR b = secondOut ? copyOf(second) : nullptr;
    if ((firstOut && !a) || (secondOut && !b)) {
        // SysFreeString accepts null, so this frees whichever of the two was made.
        SysFreeString(a);
        SysFreeString(b);
        return E_OUTOFMEMORY;
    }
    if (firstOut) *firstOut = a;
    if (secondOut) *secondOut = b;
    return S_OK;
}

}  // namespace

// Gives back the reference that put_Picture took on the picture still held.
CExtraData::~CExtraData()
{
    if (picture_) picture_->Release();
}

HRESULT CExtraData::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (com::offer<IExtraData>(riid, ppv, this, {&IID_IUnknown, &IID_IDispatch, &IID_IExtraData})) return S_OK;
    return E_NOINTERFACE;
}

HRESULT CExtraData::get_Picture(IPictureDisp** v)
{
    if (!v) return E_POINTER;
    platform::MutexLock lock(mutex_);
    *v = picture_;
    // Counted under the lock; otherwise put_Picture on another thread could release the picture
    // before the caller's reference exists.
    if (picture_) picture_->AddRef();
    return S_OK;
}

HRESULT CExtraData::put_Picture(IPictureDisp* v)
{
    // Taken before the old picture is released, so storing the picture already held cannot drop
    // its last reference.
    if (v) v->AddRef();
    IPictureDisp* old = nullptr;
    {
        platform::MutexLock lock(mutex_);
        old = picture_;
        picture_ = v;
    }
    if (old) old->Release();
    return S_OK;
}

HRESULT CExtraData::get_TagsCount(LONG* count)
{
    platform::MutexLock lock(mutex_);
    return number(static_cast<LONG>(tags_.size()), count);
}

HRESULT CExtraData::get_MarkersCount(LONG* count)
{
    platform::MutexLock lock(mutex_);
    return number(static_cast<LONG>(markers_.size()), count);
}

// With two entries, index 1 replaces, 2 appends and 3 is refused, so a list has no gaps. It takes
// no lock itself: the caller must hold mutex_.
template <class Entry>
HRESULT CExtraData::place(std::vector<Entry>& list, LONG index, Entry entry)
{
    if (index < 0 || static_cast<std::size_t>(index) > list.size()) return E_INVALIDARG;
    if (static_cast<std::size_t>(index) == list.size())
        list.push_back(std::move(entry));
    else
        list[index] = std::move(entry);
    return S_OK;
}

HRESULT CExtraData::GetTag(LONG index, BSTR* name, BSTR* value)
{
    platform::MutexLock lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= tags_.size()) return E_INVALIDARG;
    const Tag& tag = tags_[index];
    // The strings are copied under the lock because tag refers into the vector, which SetTag or
    // Clear can change.
    return returnPair(tag.name, name, tag.value, value);
}

HRESULT CExtraData::SetTag(LONG index, BSTR name, BSTR value)
{
    Tag tag{text(name), text(value)};
    platform::MutexLock lock(mutex_);
    return place(tags_, index, std::move(tag));
}

HRESULT CExtraData::GetMarker(LONG index, double* start, double* length, BSTR* label, BSTR* note)
{
    platform::MutexLock lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= markers_.size()) return E_INVALIDARG;
    const Marker& marker = markers_[index];
    // The strings come first because making them can fail; the numbers are written once nothing
    // can fail any more.
    HRESULT hr = returnPair(marker.label, label, marker.note, note);
    if (FAILED(hr)) return hr;
    if (start) *start = marker.start;
    if (length) *length = marker.length;
    return S_OK;
}

HRESULT CExtraData::SetMarker(LONG index, double start, double length, BSTR label, BSTR note)
{
    Marker marker{start, length, text(label), text(note)};
    platform::MutexLock lock(mutex_);
    return place(markers_, index, std::move(marker));
}

HRESULT CExtraData::Clear()
{
    platform::MutexLock lock(mutex_);
    for (std::u16string* field : {&album_, &artist_, &comment_, &copyright_, &title_, &url_, &encodedBy_, &composer_,
                                  &genre_, &originalArtist_})
        field->clear();
    year_ = 0;
    trackNumber_ = 0;
    put_Picture(nullptr);
    tags_.clear();
    markers_.clear();
    return S_OK;
}

HRESULT CreateExtraData(IUnknown* outer, REFIID riid, void** ppv) { return CreateObject<CExtraData>(outer, riid, ppv); }

ORVI_REGISTER_CLASS(ExtraData, CLSID_ExtraData, u"OrviMedia.ExtraData.1", u"OrviMedia.ExtraData", CreateExtraData);

}  // namespace orvi::mediacore
