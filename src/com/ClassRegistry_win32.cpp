// In a program that links the libraries, the built-in classes are handed to the system's class
// table so that CoCreateInstance finds them there.
#include "com/ClassRegistry.h"

#include "com/ComObject.h"

namespace orvi::com {

HRESULT PublishBuiltinClasses()
{
    for (const BuiltinClass& cls : BuiltinClasses()) {
        ComPtr<IClassFactory> factory(BuiltinClassFactory(cls.clsid), false);
        if (!factory) return E_OUTOFMEMORY;
        DWORD cookie = 0;  // kept for the life of the process
        HRESULT hr = CoRegisterClassObject(cls.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace orvi::com
