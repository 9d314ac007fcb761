// The process class table: class objects registered by hosts, then the built-in classes, then
// the in-process servers of the registry store; and object creation.
#include "com/ClassRegistry.h"

#include <mutex>
#include <vector>

#include "com/ComObject.h"
#include "com/InprocServer.h"

namespace orvi::com {
namespace {

// The cookie is the only key for removal, since several entries may carry the same clsid.
struct RegisteredClassObject {
    DWORD cookie;
    CLSID clsid;
    IUnknown* factory;  // owns a reference
};

struct ClassTable {
    std::mutex mutex;
    std::vector<RegisteredClassObject> registered;
    DWORD nextCookie = 1;
};

// Built on first use: libraries register their classes from static initialisers.
ClassTable& table()
{
    static ClassTable* t = new ClassTable;  // never destroyed: static destructors of other libraries may still call in
    return *t;
}

// When a clsid was registered more than once, the earliest entry still in the table answers.
HRESULT registeredClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    IUnknown* factory = nullptr;
    {
        ClassTable& t = table();
        std::lock_guard lock(t.mutex);
        for (const RegisteredClassObject& r : t.registered) {
            if (r.clsid == clsid) {
                factory = r.factory;
                // Taken while the lock is held, so a CoRevokeClassObject on another thread can't
                // destroy the factory before the query below. The query itself runs after the lock
                // is gone, since it is the host's code and may call back into the table.
                factory->AddRef();
                break;
            }
        }
    }
    if (!factory) return REGDB_E_CLASSNOTREG;
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

}  // namespace
}  // namespace orvi::com

using namespace orvi::com;

// No apartments here: objects are free-threaded and guard themselves. Only the calls are counted
// per thread, so a nested initialisation answers S_FALSE as the system's does.
namespace {
thread_local unsigned t_initialisations = 0;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, 0); }
HRESULT CoInitializeEx(void*, DWORD) { return t_initialisations++ == 0 ? S_OK : S_FALSE; }
void CoUninitialize()
{
    if (t_initialisations > 0) --t_initialisations;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT hr = registeredClassObject(clsid, riid, ppv);
    if (hr != REGDB_E_CLASSNOTREG) return hr;
    hr = BuiltinClassObject(clsid, riid, ppv, REGDB_E_CLASSNOTREG);
    if (hr != REGDB_E_CLASSNOTREG) return hr;
    return InprocServerClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    if (!factory) return E_UNEXPECTED;
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    // A factory may have written to the pointer before it failed; clearing it gives callers null
    // on every failure.
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD, DWORD, DWORD* cookie)
{
    if (!factory || !cookie) return E_INVALIDARG;
    ClassTable& t = table();
    std::lock_guard lock(t.mutex);
    // This reference belongs to the table and is given back by CoRevokeClassObject, so the host
    // may release its own pointer straight after registering.
    factory->AddRef();
    *cookie = t.nextCookie++;
    t.registered.push_back({*cookie, clsid, factory});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    // The entry is taken out under the lock but released after it, because the last Release may
    // run a destructor that uses the class table again and would block on the mutex. A cookie that
    // was already revoked finds no entry and gives CO_E_OBJNOTREG.
    IUnknown* factory = nullptr;
    {
        ClassTable& t = table();
        std::lock_guard lock(t.mutex);
        for (auto it = t.registered.begin(); it != t.registered.end(); ++it) {
            if (it->cookie == cookie) {
                factory = it->factory;
                t.registered.erase(it);
                break;
            }
        }
    }
    if (!factory) return CO_E_OBJNOTREG;
    factory->Release();
    return S_OK;
}

// Objects need no separate step to start running, so a non-null pointer is enough for success.
// createRunning calls this between creating an object and querying it.
HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }
