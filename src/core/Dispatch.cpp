// Late binding: the object's IDispatch knows FileType only; hosts reach every other
// operation through the vtable.
#include <string_view>

#include "com/Text.h"
#include "core/AudioFile4.h"

namespace orvi::core {
namespace {

DISPID dispidOfName(const OLECHAR* name)
{
    if (!name) return DISPID_UNKNOWN;
    std::u16string_view text(com::u16(name));
    for (std::u16string_view known : {u"FileType", u"get_FileType", u"put_FileType"})
        if (com::equalsIgnoringCase(text, known)) return DISPID_AUDIOFILE4_FILETYPE;
    if (com::equalsIgnoringCase(text, u"pVal")) return 0;
    return DISPID_UNKNOWN;
}

void fillException(EXCEPINFO* excep, HRESULT hr)
{
    if (!excep) return;
    *excep = EXCEPINFO{};
    // Set before the error info is fetched, so the host still gets the failing HRESULT when no
    // description is available.
    excep->scode = hr;
    com::ComPtr<IErrorInfo> info;
    // GetErrorInfo also clears the thread's error object, so the text moves into excep and is not
    // reported a second time. The strings filled in below belong to the caller, who frees them.
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return;
    info->GetSource(&excep->bstrSource);
    info->GetDescription(&excep->bstrDescription);
    info->GetHelpFile(&excep->bstrHelpFile);
    info->GetHelpContext(&excep->dwHelpContext);
}

}  // namespace

HRESULT CAudioFile4::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CAudioFile4::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT CAudioFile4::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    // The loop goes on after an unknown name, so each entry of ids is filled even when the call as
    // a whole returns DISP_E_UNKNOWNNAME.
    for (UINT i = 0; i < count; ++i) {
        ids[i] = dispidOfName(names[i]);
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT CAudioFile4::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* excep, UINT* argErr)
{
    if (id != DISPID_AUDIOFILE4_FILETYPE) return DISP_E_MEMBERNOTFOUND;
    if (!params) return DISP_E_BADVARTYPE;
    if (params->cArgs > 1) return DISP_E_BADPARAMCOUNT;

    // Tested before the put flag, so a call that carries both flags is handled as a get and must
    // have no arguments.
    if (flags & DISPATCH_PROPERTYGET) {
        if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        LONG value = 0;
        HRESULT hr = get_FileType(&value);
        if (FAILED(hr)) {
            fillException(excep, hr);
            return DISP_E_EXCEPTION;
        }
        if (result) {
            VariantClear(result);
            result->vt = VT_I4;
            result->lVal = value;
        }
        return S_OK;
    }
    if (flags & DISPATCH_PROPERTYPUT) {
        if (params->cArgs != 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
        VARIANT arg;
        VariantInit(&arg);
        // The conversion goes into a local VARIANT, which leaves the host's argument unchanged and
        // lets a string such as "3" serve as the number 3.
        if (FAILED(VariantChangeType(&arg, &params->rgvarg[0], 0, VT_I4))) {
            // Index 0 is the only argument there can be at this point.
            if (argErr) *argErr = 0;
            return DISP_E_TYPEMISMATCH;
        }
        HRESULT hr = put_FileType(arg.lVal);
        VariantClear(&arg);
        // The real HRESULT travels in excep; the return value only tells the host to look there.
        if (FAILED(hr)) {
            fillException(excep, hr);
            return DISP_E_EXCEPTION;
        }
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
}

}  // namespace orvi::core
