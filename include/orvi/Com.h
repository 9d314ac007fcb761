// COM runtime: interfaces, VARIANT, BSTR, error info, object creation and the registry store.
#pragma once
#include <orvi/Types.h>

// On Windows the system declares all of it (objbase.h, oleauto.h, ocidl.h) and the registry is
// the system's.
#ifndef _WIN32

// Interfaces are abstract classes whose pure virtual functions are declared in slot
// order and that have no virtual destructor, so slot N of the vtable is the N-th function.

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;  // 0
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;                                    // 1
    virtual ULONG STDMETHODCALLTYPE Release() = 0;                                   // 2
};

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;                                     // 4
};

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_BYREF = 0x4000,
};

struct IDispatch;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        BYTE bVal;
        char cVal;
        SHORT iVal;
        USHORT uiVal;
        float fltVal;
        double dblVal;
        DATE date;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        VARIANT* pvarVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;
static_assert(sizeof(VARIANT) == 16, "VARIANT keeps its value field at byte 8");

struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// Type information is not provided by this runtime; the interface exists for signatures.
struct ITypeInfo : IUnknown {};

struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;                                       // 3
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;               // 4
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                  DISPID* ids) = 0;                                          // 5
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, UINT* argErr) = 0;            // 6
};

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;  // 3
};

struct IErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;                // 3
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;            // 4
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) = 0;        // 6
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) = 0;     // 7
};

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) = 0;                 // 3
    virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) = 0;            // 4
    virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) = 0;        // 6
    virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) = 0;         // 7
};

// Connectable objects.
struct IConnectionPointContainer;
struct IConnectData {
    IUnknown* pUnk;
    DWORD dwCookie;
};
using CONNECTDATA = IConnectData;

struct IEnumConnections : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;                                      // 4
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;                                                // 5
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** copy) = 0;                         // 6
};

struct IConnectionPoint : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) = 0;                            // 3
    virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** cpc) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;                       // 5
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;                                      // 6
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) = 0;             // 7
};

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;                                            // 4
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;                                                      // 5
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) = 0;                          // 6
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) = 0;     // 3
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) = 0;  // 4
};

struct IPropertyNotifySink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnChanged(DISPID id) = 0;         // 3
    virtual HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID id) = 0;     // 4
};

struct IProvideClassInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) = 0;  // 3
};

constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;
struct IProvideClassInfo2 : IProvideClassInfo {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) = 0;  // 4
};

// ---- Runtime functions --------------------------------------------------------------

HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** ppv);
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags,
                              DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT OleRun(IUnknown* object);

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);
// Writes the braced form ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, 39 characters with the
// terminator); returns the characters written including the terminator, or 0 when max is short.
int StringFromGUID2(REFGUID guid, LPOLESTR out, int max);
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);  // free with CoTaskMemFree

void* CoTaskMemAlloc(std::size_t bytes);
void* CoTaskMemRealloc(void* block, std::size_t bytes);
void CoTaskMemFree(void* block);

// The process heap.
using HANDLE = void*;
HANDLE GetProcessHeap();
void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes);
void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, std::size_t bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, void* block);
std::size_t HeapSize(HANDLE heap, DWORD flags, const void* block);
constexpr DWORD HEAP_ZERO_MEMORY = 0x8;

// BSTR: a length-prefixed UTF-16 string; a null BSTR reads as empty.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
int SysReAllocString(BSTR* target, const OLECHAR* text);
int SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
void SysFreeString(BSTR text);

// VARIANT.
void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
constexpr USHORT VARIANT_NOVALUEPROP = 0x1;  // do not ask an object for its value property
constexpr USHORT VARIANT_ALPHABOOL = 0x2;    // booleans become "True"/"False" rather than "-1"/"0"

// Error info, kept per thread.
HRESULT CreateErrorInfo(ICreateErrorInfo** info);
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);  // S_FALSE and null when none

// Thread locale, kept per thread (default LOCALE_USER_DEFAULT).
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID lcid);

// The registry store: a file of keys under HKEY_CLASSES_ROOT, path from ORVI_REGISTRY
// or $XDG_CONFIG_HOME/orvi/registry (default ~/.config/orvi/registry).
HRESULT RegSetValue(LPCOLESTR keyPath, LPCOLESTR valueName, LPCOLESTR value);  // null name: default
HRESULT RegGetValue(LPCOLESTR keyPath, LPCOLESTR valueName, BSTR* value);      // free with SysFreeString;
                                                                               // REGDB_E_KEYMISSING when absent
HRESULT RegCreateKey(LPCOLESTR keyPath);
HRESULT RegKeyExists(LPCOLESTR keyPath);  // S_OK or S_FALSE
HRESULT RegDeleteTree(LPCOLESTR keyPath);  // the key and all its subkeys; S_FALSE when it was absent

#endif  // !_WIN32
