// ExtraData: the object's tags handed to and taken from the host, under the object's lock:
// another thread's OpenFile or CloseFile replaces the tag set.
#include "core/AudioFile4.h"
#include "tags/ExtraDataExchange.h"

namespace orvi::core {

HRESULT CAudioFile4::get_ExtraData(IUnknown** pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    platform::MutexLock lock(mutex_);
    if (extraDataEnabled_ == VARIANT_FALSE) return S_OK;
    *pVal = tags::CreateExtraDataFrom(tags_);
    return S_OK;
}

HRESULT CAudioFile4::put_ExtraData(IUnknown* newVal)
{
    platform::MutexLock lock(mutex_);
    if (extraDataEnabled_ == VARIANT_FALSE) return S_OK;
    tags::ReadExtraDataInto(newVal, tags_);
    return S_OK;
}

}  // namespace orvi::core
