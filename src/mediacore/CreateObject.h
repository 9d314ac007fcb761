// The creation function shape that the class table calls for mediacore classes; on Windows
// their IDispatch answers from OrviMediaCore.dll's type library.
#pragma once
#include <new>
#include <string>

#include "com/ComObject.h"
#include "com/TypeLibrary.h"
#include "com/Text.h"

namespace orvi::mediacore {

// Makes a T (reference count 1), hands out riid and drops the creation reference.
template <class T>
HRESULT CreateObject(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T();
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// Writes a copy of text as a new BSTR into *out.
inline HRESULT ReturnString(const std::u16string& text, BSTR* out)
{
    if (!out) return E_POINTER;
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!copy) return E_OUTOFMEMORY;
    *out = copy;
    return S_OK;
}

}  // namespace orvi::mediacore
