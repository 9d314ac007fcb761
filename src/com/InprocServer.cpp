/*
 * Turns a class id into a class object by way of a shared library: InprocServerClassObject reads
 * the library name from the registry store, and entryPointOf loads that library and finds its
 * DllGetClassObject. The function found is kept in a process-wide map keyed by library name, so a
 * later class from the same library skips the load.
 */
#include "com/InprocServer.h"

#ifdef _WIN32
#include "platform/Win32Api.h"
#else
#include <dlfcn.h>
#endif

#include <mutex>
#include <unordered_map>

#include "com/Guid.h"
#include "com/RegistryStore.h"
#include "com/Text.h"

namespace orvi::com {
namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// Libraries stay loaded for the life of the process once a class came from them.
GetClassObjectFn entryPointOf(const std::string& library, HRESULT& failure)
{
    static std::mutex mutex;
    // Allocated and not deleted, so the map is still usable by code that asks for a class during
    // static destruction.
    static auto* loaded = new std::unordered_map<std::string, GetClassObjectFn>;
    std::lock_guard lock(mutex);
    if (auto it = loaded->find(library); it != loaded->end()) return it->second;
#ifdef _WIN32
    void* handle = platform::win32::LoadModule(library);
#else
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (!handle) {
        failure = CO_E_DLLNOTFOUND;
        return nullptr;
    }
#ifdef _WIN32
    auto fn = reinterpret_cast<GetClassObjectFn>(platform::win32::FindExport(handle, "DllGetClassObject"));
#else
    auto fn = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
#endif
    if (!fn) {
#ifdef _WIN32
        platform::win32::ReleaseModule(handle);
#else
        ::dlclose(handle);
#endif
        failure = CO_E_ERRORINDLL;
        return nullptr;
    }
    // Reached on success alone, so a library that failed to load is tried again on the next call.
    loaded->emplace(library, fn);
    return fn;
}

}  // namespace

HRESULT InprocServerClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    auto library = registry().value(u"CLSID\\" + guidToString(clsid) + u"\\InprocServer32", u"");
    if (!library || library->empty()) return REGDB_E_CLASSNOTREG;
    HRESULT failure = S_OK;
    GetClassObjectFn getClassObject = entryPointOf(toUtf8(*library), failure);
    if (!getClassObject) return failure;
    return getClassObject(clsid, riid, ppv);
}

}  // namespace orvi::com
