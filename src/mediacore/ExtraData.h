// The extra-data object: a file's tags as the component exchanges them with a host.
#pragma once
#include <string>
#include <vector>

#include "mediacore/CreateObject.h"
#include "com/Text.h"
#include "platform/Mutex.h"

namespace orvi::mediacore {

// Fails with CLASS_E_NOAGGREGATION when outer is set. If riid is not supported, the new object is
// destroyed before this returns.
HRESULT CreateExtraData(IUnknown* outer, REFIID riid, void** ppv);

// The state is plain C++ strings, numbers and vectors; BSTRs exist only at the interface. The
// small private helpers do the locking and conversion for the simple properties, so a new one
// needs just a field, two one-line accessors and an entry in Clear.
class CExtraData : public com::ComBase<IExtraData> {
public:
    ~CExtraData() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ORVI_TYPELIB_DISPATCH(IExtraData, IID_IExtraData)

    HRESULT STDMETHODCALLTYPE get_Album(BSTR* v) override { return read(album_, v); }
    // A setter copies the text, so the host keeps ownership of the BSTR it passes.
    HRESULT STDMETHODCALLTYPE put_Album(BSTR v) override { return store(album_, v); }
    HRESULT STDMETHODCALLTYPE get_Artist(BSTR* v) override { return read(artist_, v); }
    HRESULT STDMETHODCALLTYPE put_Artist(BSTR v) override { return store(artist_, v); }
    HRESULT STDMETHODCALLTYPE get_Comment(BSTR* v) override { return read(comment_, v); }
    HRESULT STDMETHODCALLTYPE put_Comment(BSTR v) override { return store(comment_, v); }
    HRESULT STDMETHODCALLTYPE get_Copyright(BSTR* v) override { return read(copyright_, v); }
    HRESULT STDMETHODCALLTYPE put_Copyright(BSTR v) override { return store(copyright_, v); }
    HRESULT STDMETHODCALLTYPE get_Title(BSTR* v) override { return read(title_, v); }
    HRESULT STDMETHODCALLTYPE put_Title(BSTR v) override { return store(title_, v); }
    // Zero is both the initial value and what Clear restores, so a host cannot tell an unset year
    // from a stored 0.
    HRESULT STDMETHODCALLTYPE get_Year(LONG* v) override { return number(year_, v); }
    HRESULT STDMETHODCALLTYPE put_Year(LONG v) override { return store(year_, v); }
    HRESULT STDMETHODCALLTYPE get_URL(BSTR* v) override { return read(url_, v); }
    HRESULT STDMETHODCALLTYPE put_URL(BSTR v) override { return store(url_, v); }
    HRESULT STDMETHODCALLTYPE get_TrackNumber(LONG* v) override { return number(trackNumber_, v); }
    HRESULT STDMETHODCALLTYPE put_TrackNumber(LONG v) override { return store(trackNumber_, v); }
    HRESULT STDMETHODCALLTYPE get_EncodedBy(BSTR* v) override { return read(encodedBy_, v); }
    HRESULT STDMETHODCALLTYPE put_EncodedBy(BSTR v) override { return store(encodedBy_, v); }
    HRESULT STDMETHODCALLTYPE get_Composer(BSTR* v) override { return read(composer_, v); }
    HRESULT STDMETHODCALLTYPE put_Composer(BSTR v) override { return store(composer_, v); }
    HRESULT STDMETHODCALLTYPE get_Genre(BSTR* v) override { return read(genre_, v); }
    HRESULT STDMETHODCALLTYPE put_Genre(BSTR v) override { return store(genre_, v); }
    HRESULT STDMETHODCALLTYPE get_OriginalArtist(BSTR* v) override { return read(originalArtist_, v); }
    HRESULT STDMETHODCALLTYPE put_OriginalArtist(BSTR v) override { return store(originalArtist_, v); }
    // The caller gets a reference of its own; null when there is no picture.
    HRESULT STDMETHODCALLTYPE get_Picture(IPictureDisp** v) override;
    // Takes a reference of its own and releases the previous picture; null removes the picture.
    HRESULT STDMETHODCALLTYPE put_Picture(IPictureDisp* v) override;

    HRESULT STDMETHODCALLTYPE get_TagsCount(LONG* count) override;
    // name or value may be null when the caller does not want it.
    HRESULT STDMETHODCALLTYPE GetTag(LONG index, BSTR* name, BSTR* value) override;
    // index == count appends, index < count replaces, anything else is E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE SetTag(LONG index, BSTR name, BSTR value) override;
    // Empties every field, both lists and the picture under one hold of the lock, so other threads
    // see either the old contents or none.
    HRESULT STDMETHODCALLTYPE Clear() override;
    HRESULT STDMETHODCALLTYPE get_MarkersCount(LONG* count) override;
    // Any output may be null when it is not wanted. If a string cannot be made, no output is
    // written.
    HRESULT STDMETHODCALLTYPE GetMarker(LONG index, double* start, double* length, BSTR* label, BSTR* note) override;
    // Follows the index rule of SetTag. The start and length are stored as given, without a range
    // check or sorting.
    HRESULT STDMETHODCALLTYPE SetMarker(LONG index, double start, double length, BSTR label, BSTR note) override;

private:
    struct Tag {
        std::u16string name;
        std::u16string value;
    };
    struct Marker {
        double start = 0;
        double length = 0;
        std::u16string label;
        std::u16string note;
    };

    // Copies the BSTR's characters, so the result stays valid after the caller frees v.
    static std::u16string text(BSTR v) { return std::u16string(com::bstrView(v)); }
    // Copies the field into a new BSTR under the lock, so a concurrent store cannot change it
    // halfway. The caller frees the result; a null v gives E_POINTER.
    HRESULT read(const std::u16string& field, BSTR* v)
    {
        platform::MutexLock lock(mutex_);
        return ReturnString(field, v);
    }
    HRESULT store(std::u16string& field, BSTR v)
    {
        // Converted before locking, so the lock covers only the move, and a failed conversion
        // leaves the field as it was.
        std::u16string value = text(v);
        platform::MutexLock lock(mutex_);
        field = std::move(value);
        return S_OK;
    }
    HRESULT store(LONG& field, LONG v)
    {
        platform::MutexLock lock(mutex_);
        field = v;
        return S_OK;
    }
    // Takes the field by reference so that its value is read after the lock is taken, not when the
    // argument is passed. The count getters pass a temporary size instead and therefore lock
    // before calling.
    HRESULT number(const LONG& field, LONG* v)
    {
        if (!v) return E_POINTER;
        platform::MutexLock lock(mutex_);
        *v = field;
        return S_OK;
    }
    template <class Entry>
    static HRESULT place(std::vector<Entry>& list, LONG index, Entry entry);

    // Hosts may share one object between threads: every entry point takes this lock.
    platform::RecursiveMutex mutex_;
    // Clear lists each of these by address, so a string added here must be added there too.
    std::u16string album_, artist_, comment_, copyright_, title_, url_, encodedBy_, composer_, genre_,
        originalArtist_;
    LONG year_ = 0;
    LONG trackNumber_ = 0;
    // Owns one reference while not null, taken in put_Picture and given back there or in the
    // destructor.
    IPictureDisp* picture_ = nullptr;
    // Indexes are positions in the vector. Names are not compared, so the same name may occur more
    // than once.
    std::vector<Tag> tags_;
    std::vector<Marker> markers_;
};

}  // namespace orvi::mediacore
