// Classes served by a shared library named in the registry store (CLSID\{...}\InprocServer32).
#pragma once
#include <orvi/Com.h>

namespace orvi::com {

// Loads the library registered for the class and asks its DllGetClassObject;
// REGDB_E_CLASSNOTREG when the class has no such entry.
HRESULT InprocServerClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace orvi::com
