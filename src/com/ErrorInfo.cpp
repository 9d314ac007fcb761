// Error info objects and the per-thread error info slot; the thread locale.
#include <string>

#include "com/ComObject.h"

namespace orvi::com {
namespace {

// One object with two faces: the thrower fills it through ICreateErrorInfo, then queries it for
// IErrorInfo to pass to SetErrorInfo. Both interfaces work on the same fields, so a later setter
// call shows in what the getters return.
class ErrorInfo final : public ComBase<IErrorInfo, ICreateErrorInfo> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Both bases derive from IUnknown, so IUnknown is answered through the IErrorInfo side
        // alone; COM identity needs the same pointer on every query.
        if (offer<IErrorInfo>(riid, ppv, this, {&IID_IUnknown, &IID_IErrorInfo})) return S_OK;
        if (offer<ICreateErrorInfo>(riid, ppv, this, {&IID_ICreateErrorInfo})) return S_OK;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override
    {
        if (!guid) return E_INVALIDARG;
        *guid = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return copyOut(source_, out); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return copyOut(description_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return copyOut(helpFile_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override
    {
        if (!context) return E_INVALIDARG;
        *context = helpContext_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override
    {
        guid_ = guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return assign(source_, text); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return assign(description_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return assign(helpFile_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override
    {
        helpContext_ = context;
        return S_OK;
    }

private:
    // A text that was never set is handed out as a null BSTR.
    struct Text {
        // Tells a text set to empty from one not set: after SetSource with an empty string
        // GetSource gives a zero-length BSTR, after SetSource(nullptr) a null one.
        bool set = false;
        std::u16string value;
    };

    static HRESULT assign(Text& field, LPOLESTR text)
    {
        field.set = text != nullptr;
        field.value = text ? text : u"";
        return S_OK;
    }
    static HRESULT copyOut(const Text& field, BSTR* out)
    {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        // An unset text is a success with a null result, so callers must check the BSTR and not
        // just the HRESULT.
        if (!field.set) return S_OK;
        *out = SysAllocStringLen(field.value.data(), static_cast<UINT>(field.value.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    GUID guid_{};
    Text source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

// Each thread has its own slot and locale, so an error set on one thread is not seen by
// GetErrorInfo on another.
thread_local ComPtr<IErrorInfo> t_errorInfo;
thread_local LCID t_locale = LOCALE_USER_DEFAULT;

}  // namespace
}  // namespace orvi::com

using namespace orvi::com;

HRESULT CreateErrorInfo(ICreateErrorInfo** info)
{
    if (!info) return E_INVALIDARG;
    *info = new (std::nothrow) ErrorInfo;
    return *info ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info)
{
    // Replaces whatever the slot held; passing null clears it, and the next GetErrorInfo then
    // returns S_FALSE.
    t_errorInfo = ComPtr<IErrorInfo>(info);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info)
{
    if (!info) return E_INVALIDARG;
    *info = t_errorInfo.detach();
    return *info ? S_OK : S_FALSE;
}

LCID GetThreadLocale() { return t_locale; }

BOOL SetThreadLocale(LCID lcid)
{
    // The value is stored unchecked, so this call cannot fail.
    t_locale = lcid;
    return TRUE;
}
