// Connection points, class information and error-info support. The object keeps the sinks
// that hosts connect but raises no event.
#include "core/AudioFile4.h"
#ifdef _WIN32
#include "com/TypeLibrary.h"
#endif

namespace orvi::core {

HRESULT CAudioFile4::EnumConnectionPoints(IEnumConnectionPoints** points)
{
    IConnectionPoint* const all[] = {&propertyNotifyPoint_, &eventsPoint_};
    return com::CreateConnectionPointEnumerator(all, points);
}

HRESULT CAudioFile4::FindConnectionPoint(REFIID riid, IConnectionPoint** point)
{
    com::ConnectionPoint* const all[] = {&propertyNotifyPoint_, &eventsPoint_};
    return com::FindConnectionPointIn(all, riid, point);
}

HRESULT CAudioFile4::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_IAudioFile4 ? S_OK : S_FALSE; }

// The class type information comes from the type library in the Windows DLL; no other form ships one.
HRESULT CAudioFile4::GetClassInfo(ITypeInfo** info)
{
    if (!info) return E_POINTER;
    *info = nullptr;
#ifdef _WIN32
    return com::ModuleTypeInfo(CLSID_AudioFile4, info);
#else
    return E_NOTIMPL;  // no type library outside Windows
#endif
}

HRESULT CAudioFile4::GetGUID(DWORD kind, GUID* guid)
{
    if (!guid) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *guid = IID_NULL;
        return E_INVALIDARG;
    }
    *guid = DIID__IAudioFile4Events;
    return S_OK;
}

}  // namespace orvi::core
