// The type library of the module this code is linked into (resource TYPELIB 1), through which
// IDispatch and IProvideClassInfo2 answer on Windows.
#pragma once
#include "com/ComObject.h"

#ifdef _WIN32
#include <string>

#include <orvi/Types.h>

namespace orvi::com {

// The type information of an interface or a class of the library; the caller releases it.
HRESULT ModuleTypeInfo(REFGUID guid, ITypeInfo** info);

// IDispatch from the type information of the interface iid, which object implements.
HRESULT DispatchIDsOfNames(REFGUID iid, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT DispatchInvoke(void* object, REFGUID iid, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, UINT* argErr);

// Registers the type library stored in the module at path, or removes its registration (S_OK
// when it was not registered).
HRESULT RegisterModuleTypeLib(const std::wstring& path);
HRESULT UnregisterModuleTypeLib(const std::wstring& path);

}  // namespace orvi::com

// IDispatch of a class implementing Iface, answered from the module's type library for the
// interface iid. Elsewhere the class is reached through its vtable only.
#define ORVI_TYPELIB_DISPATCH(Iface, iid)                                                                \
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override                                    \
    {                                                                                                   \
        if (!count) return E_POINTER;                                                                   \
        *count = 1;                                                                                     \
        return S_OK;                                                                                    \
    }                                                                                                   \
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override                  \
    {                                                                                                   \
        if (!info) return E_POINTER;                                                                    \
        *info = nullptr;                                                                                \
        return index == 0 ? ::orvi::com::ModuleTypeInfo(iid, info) : DISP_E_BADINDEX;                   \
    }                                                                                                   \
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override \
    {                                                                                                   \
        if (!names || !ids) return E_POINTER;                                                           \
        return ::orvi::com::DispatchIDsOfNames(iid, names, count, ids);                                 \
    }                                                                                                   \
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, \
                                     EXCEPINFO* excep, UINT* argErr) override                           \
    {                                                                                                   \
        return ::orvi::com::DispatchInvoke(static_cast<Iface*>(this), iid, id, flags, params, result, excep, argErr); \
    }
#else
#define ORVI_TYPELIB_DISPATCH(Iface, iid) ORVI_VTABLE_ONLY_DISPATCH
#endif
