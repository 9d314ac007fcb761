// Classes served inside the process: a library registers its classes when it is loaded,
// and CoCreateInstance finds them here before it looks in the registry store.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvi/Com.h>

namespace orvi::com {

using CreateInstanceFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

struct BuiltinClass {
    CLSID clsid;
    const char16_t* progId;                 // may be null
    const char16_t* versionIndependentProgId;  // may be null
    CreateInstanceFn create;
};

// Makes the class creatable by CLSID (and ProgID) in this process; call from a static
// initialiser of the library that serves the class. Returns true.
bool RegisterBuiltinClass(const BuiltinClass& cls);

// The class factory for a built-in class, or null. The factory is created per call.
IClassFactory* BuiltinClassFactory(REFCLSID clsid);
// The built-in class's factory asked for riid; notBuiltIn when there is no such class.
HRESULT BuiltinClassObject(REFCLSID clsid, REFIID riid, void** ppv, HRESULT notBuiltIn);

// ProgID lookups among the built-in classes (either ProgID, compared without regard to case).
std::optional<CLSID> BuiltinClassFromProgId(std::u16string_view progId);
std::optional<std::u16string> BuiltinProgIdFromClass(REFCLSID clsid);  // the versioned ProgID

// The locks taken through the built-in classes' factories (IClassFactory::LockServer) and not
// yet released.
LONG BuiltinServerLockCount();

// The built-in classes, in the order they were registered.
std::vector<BuiltinClass> BuiltinClasses();

#ifdef _WIN32
// Hands every built-in class to the system's class table for the life of the process, so that
// CoCreateInstance finds the classes of the libraries a program links. Call once, after
// CoInitializeEx, on a thread of the multithreaded apartment.
HRESULT PublishBuiltinClasses();
#endif

}  // namespace orvi::com

// Registers a class at load time: ORVI_REGISTER_CLASS(name, clsid, progId, viProgId, createFn).
#define ORVI_REGISTER_CLASS(name, clsid, progId, viProgId, fn) \
    static const bool orvi_registered_##name = ::orvi::com::RegisterBuiltinClass({clsid, progId, viProgId, fn})
