// Late binding on Windows: IDispatch answers from the type library for every member of
// IAudioFile4.
#include "com/TypeLibrary.h"
#include "core/AudioFile4.h"

namespace orvi::core {

HRESULT CAudioFile4::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CAudioFile4::GetTypeInfo(UINT index, LCID, ITypeInfo** info)
{
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return com::ModuleTypeInfo(IID_IAudioFile4, info);
}

HRESULT CAudioFile4::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!names || !ids) return E_POINTER;
    return com::DispatchIDsOfNames(IID_IAudioFile4, names, count, ids);
}

HRESULT CAudioFile4::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* excep, UINT* argErr)
{
    return com::DispatchInvoke(static_cast<IAudioFile4*>(this), IID_IAudioFile4, id, flags, params, result, excep,
                               argErr);
}

}  // namespace orvi::core
