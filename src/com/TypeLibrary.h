// The type library of the module this code is linked into (resource TYPELIB 1), through which
// IDispatch and IProvideClassInfo2 answer on Windows.
#pragma once
#ifdef _WIN32
#include <orvi/Types.h>

namespace orvi::com {

// The type information of an interface or a class of the library; the caller releases it.
HRESULT ModuleTypeInfo(REFGUID guid, ITypeInfo** info);

// IDispatch from the type information of the interface iid, which object implements.
HRESULT DispatchIDsOfNames(REFGUID iid, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT DispatchInvoke(void* object, REFGUID iid, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, UINT* argErr);

}  // namespace orvi::com
#endif
