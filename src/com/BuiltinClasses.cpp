// The classes the libraries of this process serve: registered from their static initialisers,
// found by CLSID or ProgID, and created through a class factory per call.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "com/ClassRegistry.h"
#include "com/ComObject.h"
#include "com/Text.h"

namespace orvi::com {
namespace {

struct BuiltinTable {
    std::mutex mutex;
    std::vector<BuiltinClass> classes;
};

// Built on first use: libraries register their classes from static initialisers.
BuiltinTable& builtins()
{
    static BuiltinTable* t = new BuiltinTable;  // never destroyed: static destructors of other libraries may still call in
    return *t;
}

std::atomic<LONG> g_serverLocks{0};

std::optional<BuiltinClass> findBuiltin(REFCLSID clsid)
{
    BuiltinTable& t = builtins();
    std::lock_guard lock(t.mutex);
    for (const BuiltinClass& cls : t.classes)
        if (cls.clsid == clsid) return cls;
    return std::nullopt;
}

// A class factory around a built-in class's create function.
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
    // Counted for the process; an unlock without a lock is refused.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock) {
            ++g_serverLocks;
            return S_OK;
        }
        for (LONG held = g_serverLocks.load(); held > 0;)
            if (g_serverLocks.compare_exchange_weak(held, held - 1)) return S_OK;
        return E_UNEXPECTED;
    }

private:
    CreateInstanceFn create_;
};

}  // namespace

bool RegisterBuiltinClass(const BuiltinClass& cls)
{
    BuiltinTable& t = builtins();
    std::lock_guard lock(t.mutex);
    for (BuiltinClass& existing : t.classes) {
        if (existing.clsid == cls.clsid) {
            existing = cls;
            return true;
        }
    }
    t.classes.push_back(cls);
    return true;
}

IClassFactory* BuiltinClassFactory(REFCLSID clsid)
{
    auto cls = findBuiltin(clsid);
    if (!cls || !cls->create) return nullptr;
    return new (std::nothrow) BuiltinFactory(cls->create);
}

HRESULT BuiltinClassObject(REFCLSID clsid, REFIID riid, void** ppv, HRESULT notBuiltIn)
{
    ComPtr<IClassFactory> factory(BuiltinClassFactory(clsid), false);
    if (!factory) return notBuiltIn;
    return factory->QueryInterface(riid, ppv);
}

std::optional<CLSID> BuiltinClassFromProgId(std::u16string_view progId)
{
    BuiltinTable& t = builtins();
    std::lock_guard lock(t.mutex);
    for (const BuiltinClass& cls : t.classes) {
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

LONG BuiltinServerLockCount() { return g_serverLocks.load(); }

std::vector<BuiltinClass> BuiltinClasses()
{
    BuiltinTable& t = builtins();
    std::lock_guard lock(t.mutex);
    return t.classes;
}

}  // namespace orvi::com
