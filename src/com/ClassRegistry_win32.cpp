// The classes a library serves, kept for its DllGetClassObject and, in a program that links the
// libraries, handed to the system's class table so that CoCreateInstance finds them there.
#include "com/ClassRegistry.h"

#include <mutex>
#include <string>
#include <vector>

#include "com/ComObject.h"
#include "com/Text.h"

namespace orvi::com {
namespace {

struct ClassTable {
    std::mutex mutex;
    std::vector<BuiltinClass> builtins;
};

// Built on first use: libraries register their classes from static initialisers.
ClassTable& table()
{
    static ClassTable* t = new ClassTable;  // never destroyed: static destructors may still call in
    return *t;
}

std::optional<BuiltinClass> findBuiltin(REFCLSID clsid)
{
    ClassTable& t = table();
    std::lock_guard lock(t.mutex);
    for (const BuiltinClass& cls : t.builtins)
        if (cls.clsid == clsid) return cls;
    return std::nullopt;
}

class BuiltinFactory final : public ComBase<IClassFactory> {
public:
    explicit BuiltinFactory(CreateInstanceFn create) : create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (offer<IClassFactory>(riid, ppv, this, {&IID_IUnknown, &IID_IClassFactory})) return S_OK;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return create_(outer, riid, ppv);
    }
    // These factories serve OrviMediaCore.dll, which never unloads (its DllCanUnloadNow answers
    // S_FALSE), and programs that link the classes: the server is locked already.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    CreateInstanceFn create_;
};

}  // namespace

bool RegisterBuiltinClass(const BuiltinClass& cls)
{
    ClassTable& t = table();
    std::lock_guard lock(t.mutex);
    for (BuiltinClass& existing : t.builtins) {
        if (existing.clsid == cls.clsid) {
            existing = cls;
            return true;
        }
    }
    t.builtins.push_back(cls);
    return true;
}

IClassFactory* BuiltinClassFactory(REFCLSID clsid)
{
    auto cls = findBuiltin(clsid);
    if (!cls || !cls->create) return nullptr;
    return new (std::nothrow) BuiltinFactory(cls->create);
}

std::optional<CLSID> BuiltinClassFromProgId(std::u16string_view progId)
{
    ClassTable& t = table();
    std::lock_guard lock(t.mutex);
    for (const BuiltinClass& cls : t.builtins) {
        if ((cls.progId && equalsIgnoringCase(progId, cls.progId)) ||
            (cls.versionIndependentProgId && equalsIgnoringCase(progId, cls.versionIndependentProgId)))
            return cls.clsid;
    }
    return std::nullopt;
}

std::optional<std::u16string> BuiltinProgIdFromClass(REFCLSID clsid)
{
    auto cls = findBuiltin(clsid);
    if (!cls || !cls->progId) return std::nullopt;
    return std::u16string(cls->progId);
}

std::vector<BuiltinClass> BuiltinClasses()
{
    ClassTable& t = table();
    std::lock_guard lock(t.mutex);
    return t.builtins;
}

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
