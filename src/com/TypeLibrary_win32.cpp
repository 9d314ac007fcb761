// The module's type library, loaded once from its own file.
#include "com/TypeLibrary.h"

#include <mutex>
#include <vector>

namespace orvi::com {
namespace {

std::wstring ownModulePath()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ownModulePath), &self))
        return {};
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD got = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0) return {};
        if (got < path.size()) return std::wstring(path.data(), got);
        path.resize(path.size() * 2);
    }
}

// Kept for the life of the process; null when the module has no type library.
ITypeLib* moduleTypeLib()
{
    static ITypeLib* library = [] {
        ITypeLib* loaded = nullptr;
        const std::wstring path = ownModulePath();
        if (path.empty() || FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &loaded))) return static_cast<ITypeLib*>(nullptr);
        return loaded;
    }();
    return library;
}

// An object result that answers IDispatch is handed out as one: members returning IUnknown
// would otherwise give script engines an object they cannot call (Wine's VBScript cannot).
void offerDispatch(VARIANT* result)
{
    if (!result || result->vt != VT_UNKNOWN || !result->punkVal) return;
    IDispatch* dispatch = nullptr;
    if (FAILED(result->punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch)
        return;
    result->punkVal->Release();
    result->vt = VT_DISPATCH;
    result->pdispVal = dispatch;
}

}  // namespace

HRESULT ModuleTypeInfo(REFGUID guid, ITypeInfo** info)
{
    if (!info) return E_POINTER;
    *info = nullptr;
    ITypeLib* library = moduleTypeLib();
    if (!library) return TYPE_E_CANTLOADLIBRARY;
    return library->GetTypeInfoOfGuid(guid, info);
}

HRESULT DispatchIDsOfNames(REFGUID iid, LPOLESTR* names, UINT count, DISPID* ids)
{
    ITypeInfo* info = nullptr;
    HRESULT hr = ModuleTypeInfo(iid, &info);
    if (FAILED(hr)) return hr;
    hr = DispGetIDsOfNames(info, names, count, ids);
    info->Release();
    return hr;
}

HRESULT DispatchInvoke(void* object, REFGUID iid, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, UINT* argErr)
{
    ITypeInfo* info = nullptr;
    HRESULT hr = ModuleTypeInfo(iid, &info);
    if (FAILED(hr)) return hr;
    // Object properties are put by value: "Set file.audioFormat = format" reaches the same put.
    if (flags & DISPATCH_PROPERTYPUTREF) flags = static_cast<WORD>((flags & ~DISPATCH_PROPERTYPUTREF) | DISPATCH_PROPERTYPUT);
    hr = DispInvoke(object, info, id, flags, params, result, excep, argErr);
    info->Release();
    if (SUCCEEDED(hr)) offerDispatch(result);
    return hr;
}

HRESULT RegisterModuleTypeLib(const std::wstring& path)
{
    ITypeLib* library = nullptr;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(hr)) return hr;
    hr = RegisterTypeLib(library, const_cast<OLECHAR*>(path.c_str()), nullptr);
    library->Release();
    return hr;
}

HRESULT UnregisterModuleTypeLib(const std::wstring& path)
{
    ITypeLib* library = nullptr;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = library->GetLibAttr(&attr);
    if (SUCCEEDED(hr)) {
        hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
        library->ReleaseTLibAttr(attr);
    }
    library->Release();
    // A library that was never registered is already gone.
    return hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_CANTLOADLIBRARY ? S_OK : hr;
}

}  // namespace orvi::com
