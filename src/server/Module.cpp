// The module object: lock count, cached class factories and the library's entry points.
#include "server/Module.h"

#include <atomic>
#include <mutex>

#include <orvi/AudioFile4.h>

#include "com/ClassRegistry.h"
#include "core/AudioFile4.h"
#include "server/ServerClasses.h"
#include "tags/TagEditor.h"

namespace orvi::server {
namespace {

// Shared by the factories below, LockServer and the other callers of com::ModuleLock;
// DllCanUnloadNow reads it.
std::atomic<LONG> g_lockCount{0};

// A class factory made once and kept for the life of the library. While anyone but the
// cache holds it, the module stays locked, so the library cannot go away under it.
class CachedClassFactory final : public IClassFactory {
public:
    explicit CachedClassFactory(com::CreateInstanceFn create) : create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        // The cache's own reference makes the count 1, so the step to 2 is the first outside
        // holder and takes the one module lock. Further references add none.
        ULONG refs = ++refs_;
        if (refs == 2) ModuleLock();
        return refs;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Back at 1, the last outside holder has gone and the lock is returned. Nothing is deleted
        // here, since the cache never gives up its reference.
        ULONG refs = --refs_;
        if (refs == 1) ModuleUnlock();
        return refs;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Under COM's aggregation rules an outer object must ask for IUnknown, because it needs
        // the inner object's own one.
        if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return create_(outer, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        // Locks are counted, so each LockServer(TRUE) needs a matching LockServer(FALSE).
        if (lock) ModuleLock();
        else ModuleUnlock();
        return S_OK;
    }

private:
    com::CreateInstanceFn create_;
    std::atomic<ULONG> refs_{1};  // the cache's reference
};

// Gives a borrowed pointer; callers get a reference of their own through QueryInterface. cls must
// be an element of serverClasses(), because its distance from the first element is the slot: the
// second class uses slot 1.
IClassFactory* cachedFactory(const ServerClass& cls)
{
    static std::mutex cacheMutex;
    static IClassFactory* cache[kServerClassCount] = {};
    // Held across both the test and the creation, so two threads asking at once get the same
    // factory. A failed allocation leaves the slot null, and the next call tries again.
    std::lock_guard lock(cacheMutex);
    IClassFactory*& slot = cache[&cls - serverClasses()];
    if (!slot) slot = new (std::nothrow) CachedClassFactory(cls.create);
    return slot;
}

}  // namespace

}  // namespace orvi::server

namespace orvi::com {

void ModuleLock() { ++server::g_lockCount; }
void ModuleUnlock() { --server::g_lockCount; }
LONG ModuleLockCount() { return server::g_lockCount.load(); }

}  // namespace orvi::com

namespace orvi::server {

const ServerClass* serverClasses()
{
    // Static because cachedFactory subtracts addresses within this one array, whose order is also
    // the order of the cache.
    static const ServerClass classes[kServerClassCount] = {
        {CLSID_AudioFile4, u"OrviAudioFile4.AudioFile4.1", u"OrviAudioFile4.AudioFile4", u"CAudioFile4 Object",
         core::CreateAudioFile4Instance},
        {CLSID_AudioFile4TagEditor, u"OrviAudioFile4.AudioFile4TagEditor.1", u"OrviAudioFile4.AudioFile4TagEditor",
         u"CAudioFile4TagEditor Object", tags::CreateAudioFile4TagEditorInstance},
    };
    return classes;
}

// A host that links the library creates both classes without any registration step.
ORVI_REGISTER_CLASS(AudioFile4, CLSID_AudioFile4, u"OrviAudioFile4.AudioFile4.1", u"OrviAudioFile4.AudioFile4",
                    core::CreateAudioFile4Instance);
ORVI_REGISTER_CLASS(AudioFile4TagEditor, CLSID_AudioFile4TagEditor, u"OrviAudioFile4.AudioFile4TagEditor.1",
                    u"OrviAudioFile4.AudioFile4TagEditor", tags::CreateAudioFile4TagEditorInstance);

}  // namespace orvi::server

using namespace orvi::server;

extern "C" HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (int i = 0; i < kServerClassCount; ++i) {
        const ServerClass& cls = serverClasses()[i];
        if (cls.clsid != clsid) continue;
        // QueryInterface checks riid and adds the caller's reference, which locks the module if it
        // is the first one outside the cache.
        IClassFactory* factory = cachedFactory(cls);
        return factory ? factory->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// A factory held by the cache alone has no lock, so it does not keep the library loaded.
extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
