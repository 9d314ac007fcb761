// Creation, life cycle, QueryInterface, the plain properties and the operations that do not
// apply to audio.
#include "core/AudioFile4.h"
#include "com/Text.h"

#include <new>

#include "core/ErrorReport.h"

namespace orvi::core {

using platform::MutexLock;

HRESULT CreateAudioFile4Instance(IUnknown* outer, REFIID riid, void** ppv) { return CAudioFile4::Create(outer, riid, ppv); }

// Holds one temporary reference on the inner unknown during set-up. On success the count goes from
// 1 to 2 in QueryInterface and back to 1, which is the caller's reference; if the interface is
// refused, the last Release destroys the object.
HRESULT CAudioFile4::Create(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregating outer object must receive the non-delegating unknown, and only a request for
    // IUnknown yields that one.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) CAudioFile4(outer);
    if (!object) return E_OUTOFMEMORY;
    object->inner_.AddRef();
    // constructed_ is still false after a failure, so this Release deletes the object without
    // running FinalRelease.
    if (int code = object->FinalConstruct(); code != kOk) {
        object->inner_.Release();
        return Report(code);
    }
    // The object's own QueryInterface would go to the outer object, so the inner one is asked
    // directly.
    HRESULT hr = object->inner_.QueryInterface(riid, ppv);
    object->inner_.Release();
    return hr;
}

// Without an outer object the inner unknown controls the object itself, so the delegating methods
// need no null test. No reference is taken on the outer object; counting it here would keep the
// pair alive in a circle.
CAudioFile4::CAudioFile4(IUnknown* outer) : outer_(outer ? outer : &inner_) {}

CAudioFile4::~CAudioFile4() { SysFreeString(fileName_); }

HRESULT CAudioFile4::InnerUnknown::QueryInterface(REFIID riid, void** ppv) { return owner_.innerQueryInterface(riid, ppv); }

ULONG CAudioFile4::InnerUnknown::AddRef() { return ++owner_.refs_; }

// Finishes the object when the count reaches zero. With the count put back to 1, a balanced AddRef
// and Release during FinalRelease goes to 2 and back to 1, so it does not reach zero a second
// time.
ULONG CAudioFile4::InnerUnknown::Release()
{
    ULONG left = --owner_.refs_;
    if (left == 0) {
        // Guard against re-entry while the object finishes its file.
        owner_.refs_ = 1;
        if (owner_.constructed_) owner_.FinalRelease();
        // The inner unknown is a member of the owner and dies with it, so only the local count may
        // be used after this line.
        delete &owner_;
    }
    return left;
}

// Answers for the object without asking the outer one. E_NOINTERFACE leaves *ppv null.
HRESULT CAudioFile4::innerQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown alone maps to the inner unknown, whose count is the real one; the other interfaces
    // are served from the object itself, whose AddRef and Release go to the controlling unknown.
    if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(&inner_);
        inner_.AddRef();
        return S_OK;
    }
    // The first match ends the chain. The IAudioFile4 pointer also answers for IDispatch and the
    // template interface.
    if (com::offer<IAudioFile4>(riid, ppv, this, {&IID_IDispatch, &IID_IOrviVideoFileTemplate, &IID_IAudioFile4}) ||
        com::offer<IConnectionPointContainer>(riid, ppv, this, {&IID_IConnectionPointContainer}) ||
        com::offer<ISupportErrorInfo>(riid, ppv, this, {&IID_ISupportErrorInfo}) ||
        com::offer<IProvideClassInfo2>(riid, ppv, this, {&IID_IProvideClassInfo, &IID_IProvideClassInfo2}))
        return S_OK;
    return E_NOINTERFACE;
}

// Brings the object to its closed, empty state and returns kOk or an error code for Create to
// report.
int CAudioFile4::FinalConstruct()
{
    compressedAudio_ = 0;
    carryCount_ = 0;
    samplePosition_ = 0;
    currentTime_ = 0.0;
    duration_ = 0.0;
    totalSamples_ = 0;
    discontinuity_ = 0;
    currentFormat_.fill(0);
    decodedFormat_.fill(0);
    sourceFormatTag_ = 0;
    // A failure leaves before constructed_ is set, which tells Release that there is nothing for
    // FinalRelease to undo.
    if (int code = createConverter(); code != kOk) return code;
    extraDataEnabled_ = VARIANT_FALSE;
    clearTags();
    SysFreeString(fileName_);
    fileName_ = SysAllocString(u"");
    status_ = FileStatus::Closed;
    audioTrackNumber_ = -1;
    seekMode_ = 0;
    // Must stay last: from here on Release runs FinalRelease before deleting.
    constructed_ = true;
    return kOk;
}

// The object is unusable without its converter, so a missing one makes the whole creation fail
// with kNotInstalled.
int CAudioFile4::createConverter()
{
    converter_ = com::createRunning<IMediaAudioConverter>(CLSID_MediaAudioConverter, IID_IMediaAudioConverter);
    return converter_ ? kOk : kNotInstalled;
}

// The file is closed first, while the converter and the format still exist; only then are they
// released.
void CAudioFile4::FinalRelease()
{
    CloseFile();
    carry_.reset();
    carryCount_ = 0;
    converter_.reset();
    format_.reset();
}

// ---- Plain properties ---------------------------------------------------------------------

HRESULT CAudioFile4::get_Status(LONG* pVal)
{
    MutexLock lock(mutex_);
    return com::writeOut(pVal, static_cast<LONG>(status_));
}

HRESULT CAudioFile4::get_SeekEnabled(VARIANT_BOOL* pVal)
{
    MutexLock lock(mutex_);
    return com::writeOut(pVal, seekEnabled_);
}

HRESULT CAudioFile4::get_SeekMode(LONG* pVal)
{
    MutexLock lock(mutex_);
    return com::writeOut(pVal, seekMode_);
}

HRESULT CAudioFile4::put_SeekMode(LONG newVal)
{
    MutexLock lock(mutex_);
    // Values other than 1 and 2 are not refused but stored as 0: setting 5 succeeds and leaves
    // mode 0.
    seekMode_ = (newVal == 1 || newVal == 2) ? newVal : 0;
    return S_OK;
}

HRESULT CAudioFile4::get_CompressedAudio(VARIANT_BOOL* pVal)
{
    MutexLock lock(mutex_);
    return com::writeOut(pVal, compressedAudio_);
}

HRESULT CAudioFile4::put_CompressedAudio(VARIANT_BOOL newVal)
{
    MutexLock lock(mutex_);
    // Reduced to 0 or 1, so VARIANT_TRUE, which is -1, is stored as 1.
    compressedAudio_ = newVal != 0 ? 1 : 0;
    return S_OK;
}

HRESULT CAudioFile4::get_audioCurrentTime(double* pVal)
{
    MutexLock lock(mutex_);
    return com::writeOut(pVal, currentTime_);
}

HRESULT CAudioFile4::get_audioDuration(double* pVal)
{
    MutexLock lock(mutex_);
    return com::writeOut(pVal, duration_);
}

HRESULT CAudioFile4::get_audioTracksCount(LONG* pVal)
{
    MutexLock lock(mutex_);
    // The count is fixed at 1, whether or not a file is open.
    return com::writeOut(pVal, 1);
}

HRESULT CAudioFile4::get_audioTrackNumber(LONG* pVal)
{
    MutexLock lock(mutex_);
    return com::writeOut(pVal, audioTrackNumber_);
}

HRESULT CAudioFile4::get_videoTracksCount(LONG* pVal)
{
    MutexLock lock(mutex_);
    return com::writeOut(pVal, 0);
}

HRESULT CAudioFile4::get_videoTrackNumber(LONG* pVal)
{
    MutexLock lock(mutex_);
    // -1 stands for no track, the same value audioTrackNumber_ starts with.
    return com::writeOut(pVal, -1);
}

HRESULT CAudioFile4::get_dataTrackNumber(LONG* pVal)
{
    MutexLock lock(mutex_);
    return com::writeOut(pVal, -1);
}

HRESULT CAudioFile4::get_ExtraDataEnabled(VARIANT_BOOL* pVal)
{
    MutexLock lock(mutex_);
    return com::writeOut(pVal, extraDataEnabled_);
}

HRESULT CAudioFile4::put_ExtraDataEnabled(VARIANT_BOOL newVal)
{
    MutexLock lock(mutex_);
    extraDataEnabled_ = newVal;
    return S_OK;
}

HRESULT CAudioFile4::get_FileType(LONG* pVal)
{
    MutexLock lock(mutex_);
    return com::writeOut(pVal, fileType_);
}

HRESULT CAudioFile4::put_FileType(LONG newVal)
{
    MutexLock lock(mutex_);
    // The type cannot change while a file is open. The call still returns S_OK, so a caller has to
    // read FileType back to learn whether it took effect.
    if (status_ != FileStatus::Closed) return S_OK;
    fileType_ = newVal;
    // Done under the same lock as the assignment, so other locked callers do not see a new type
    // with the old formats.
    rebuildOutputFormats();
    return S_OK;
}

// ---- Operations that do not apply to audio --------------------------------------------------

namespace {

// Clears the result to zero, or to null for an interface pointer. A null out is accepted and still
// succeeds.
template <class T>
HRESULT writeZero(T* out)
{
    if (out) *out = T{};
    return S_OK;
}

}  // namespace

// Succeeds with a null buffer, so a caller must test the pointer and not just the result code.
HRESULT CAudioFile4::ReadVideo(IUnknown** pVal)
{
    MutexLock lock(mutex_);
    return writeZero(pVal);
}

HRESULT CAudioFile4::ReadData(IUnknown**)
{
    MutexLock lock(mutex_);
    return S_OK;
}

HRESULT CAudioFile4::WriteVideo(IUnknown*)
{
    MutexLock lock(mutex_);
    return S_OK;
}

HRESULT CAudioFile4::WriteData(IUnknown*)
{
    MutexLock lock(mutex_);
    return S_OK;
}

HRESULT CAudioFile4::SkipVideo(double)
{
    MutexLock lock(mutex_);
    return S_OK;
}

HRESULT CAudioFile4::SkipData(double)
{
    MutexLock lock(mutex_);
    return S_OK;
}

// Defines a getter that reports zero or null under the lock. The type must match the header's
// declaration, or the definition will not compile.
#define ORVI_ZERO_GETTER(name, type)      \
    HRESULT CAudioFile4::name(type* pVal) \
    {                                     \
        MutexLock lock(mutex_);           \
        return writeZero(pVal);           \
    }
// Defines a setter that accepts a value and drops it, so generic callers that set video or data
// properties do not fail.
#define ORVI_STUB_PUTTER(name, type)  \
    HRESULT CAudioFile4::name(type)   \
    {                                 \
        MutexLock lock(mutex_);       \
        return S_OK;                  \
    }

ORVI_ZERO_GETTER(get_CompressedVideo, VARIANT_BOOL)
ORVI_STUB_PUTTER(put_CompressedVideo, VARIANT_BOOL)
ORVI_ZERO_GETTER(get_CompressedData, VARIANT_BOOL)
ORVI_STUB_PUTTER(put_CompressedData, VARIANT_BOOL)
ORVI_ZERO_GETTER(get_videoFormat, IUnknown*)
ORVI_STUB_PUTTER(put_videoFormat, IUnknown*)
ORVI_ZERO_GETTER(get_dataFormat, IUnknown*)
ORVI_STUB_PUTTER(put_dataFormat, IUnknown*)
ORVI_ZERO_GETTER(get_videoCurrentTime, double)
ORVI_ZERO_GETTER(get_dataCurrentTime, double)
ORVI_ZERO_GETTER(get_videoDuration, double)
ORVI_ZERO_GETTER(get_dataDuration, double)
ORVI_STUB_PUTTER(put_videoTracksCount, LONG)
ORVI_STUB_PUTTER(put_audioTracksCount, LONG)
ORVI_ZERO_GETTER(get_dataTracksCount, LONG)
ORVI_STUB_PUTTER(put_dataTracksCount, LONG)
ORVI_STUB_PUTTER(put_videoTrackNumber, LONG)
ORVI_STUB_PUTTER(put_audioTrackNumber, LONG)
ORVI_STUB_PUTTER(put_dataTrackNumber, LONG)
ORVI_ZERO_GETTER(get_availableVideoFormatsCount, LONG)
ORVI_ZERO_GETTER(get_availableDataFormatsCount, LONG)
ORVI_ZERO_GETTER(get_VideoFrameTrasformFilter, IUnknown*)

#undef ORVI_ZERO_GETTER
#undef ORVI_STUB_PUTTER

HRESULT CAudioFile4::get_availableVideoFormat(LONG, IUnknown** pVal)
{
    // The index is not looked at: the matching count is 0, so no index is valid.
    MutexLock lock(mutex_);
    return writeZero(pVal);
}

HRESULT CAudioFile4::get_availableDataFormat(LONG, IUnknown** pVal)
{
    MutexLock lock(mutex_);
    return writeZero(pVal);
}

}  // namespace orvi::core
