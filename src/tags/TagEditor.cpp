/*
 * Replaces the tags of an audio file through a COM object that scripts can call and other objects
 * can aggregate. Invoke unpacks script arguments and calls ChangeExtraData, which checks the path,
 * reads the caller's tags into a TagSet, lifts a read-only attribute and passes both to saveTags;
 * there the handler of the detected format does the writing. Component error codes become HRESULTs
 * in report, and Invoke turns a failed one into an EXCEPINFO. The object's fields serve identity
 * and lifetime alone: Inner counts the references, while the public IUnknown methods delegate to
 * outer_.
 */
#include "tags/TagEditor.h"

#include <new>

#include "com/Text.h"
#include "com/TypeLibrary.h"
#include "core/ErrorReport.h"
#include "formats/FormatTable.h"
#include "platform/File.h"
#include "tags/ExtraDataExchange.h"

namespace orvi::tags {
namespace {

// Saves tags (null: none given) through the handler of the detected format; the component's
// error code. A file that no row recognises is a file format error. The file is opened once,
// for writing where it can be (a file that only a rename can change is opened for reading):
// detection reads it and the handler writes it.
int saveTags(const std::string& path, TagSet* tags)
{
    constexpr unsigned kShare = platform::ShareRead | platform::ShareWrite;
    platform::File file;
    if (!file.open(path, platform::OpenMode::ReadWrite, kShare)) file.open(path, platform::OpenMode::Read, kShare);
    formats::Detected detected = formats::DetectFormat(file, path, formats::HandlerSettings{}, nullptr);
    detected.Opened.reset();  // its share of the file would keep it open past a rename
    if (!detected.Row || !detected.Row->Make) return core::kFileFormat;
    const std::unique_ptr<formats::FormatHandler> handler = detected.Row->Make(detected.Code);
    // A row without a handler factory is a format error, but a factory that yields no handler is
    // reported as lack of memory.
    if (!handler) return core::kMemory;
    // The open file moves into the handler, so it must not be used here after this call.
    return core::handlerError(handler->WriteTags(std::move(file), path, tags));
}

HRESULT report(int code) { return core::Report(code, IID_IAudioFile4TagEditor, CLSID_AudioFile4TagEditor); }

}  // namespace

HRESULT CreateAudioFile4TagEditorInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    return CAudioFile4TagEditor::Create(outer, riid, ppv);
}

// The object starts with one reference, held by this function. Releasing it after the query leaves
// the caller's reference as the last one, or deletes the object when the query failed.
HRESULT CAudioFile4TagEditor::Create(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // COM lets an outer object ask for IUnknown alone at creation: that is the one interface here
    // whose reference counting does not go back to the outer object.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* editor = new (std::nothrow) CAudioFile4TagEditor(outer);
    if (!editor) return E_OUTOFMEMORY;
    HRESULT hr = editor->inner_.QueryInterface(riid, ppv);
    editor->inner_.Release();
    return hr;
}

// Without an outer object the delegating methods lead to inner_, so both cases run the same code.
CAudioFile4TagEditor::CAudioFile4TagEditor(IUnknown* outer) : outer_(outer ? outer : &inner_) {}

HRESULT CAudioFile4TagEditor::Inner::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered with Inner itself, the others with self_. An aggregate therefore gets a
    // pointer that controls this object's own lifetime.
    if (riid == IID_IUnknown) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    if (com::offer<IAudioFile4TagEditor>(riid, ppv, &self_, {&IID_IDispatch, &IID_IAudioFile4TagEditor})) return S_OK;
    if (com::offer<ISupportErrorInfo>(riid, ppv, &self_, {&IID_ISupportErrorInfo})) return S_OK;
    return E_NOINTERFACE;
}

ULONG CAudioFile4TagEditor::Inner::AddRef() { return ++self_.refs_; }

ULONG CAudioFile4TagEditor::Inner::Release()
{
    // The count is kept in a local because self_ no longer exists after the delete.
    ULONG left = --self_.refs_;
    if (left == 0) delete &self_;
    return left;
}

HRESULT CAudioFile4TagEditor::ChangeExtraData(BSTR fileName, IUnknown* newExtraData)
{
    const std::u16string name(TagSet::text(fileName));
    const std::string path = platform::toPath(name);
    // An empty path counts as missing without asking the platform.
    const platform::PathState state = path.empty() ? platform::PathState::Missing : platform::pathState(path);
    if (state == platform::PathState::Missing) return report(core::kFileAccess);
    TagSet tags;
    // The tags are read before the file's attributes change, so a null from here on means that
    // none were given.
    const bool given = ReadExtraDataInto(newExtraData, tags);

    const bool wasReadOnly = state == platform::PathState::ReadOnly;
    if (wasReadOnly && !platform::clearAttributes(path)) return report(core::kFileAccess);
    const int result = saveTags(path, given ? &tags : nullptr);
    // The read-only attribute is put back here only when the save fails.
    if (result != core::kOk && wasReadOnly) platform::setReadOnly(path);
    return report(result);
}

// On Windows the type library describes the interface (hosts browse it, scripts name it); the
// calls themselves go through the Invoke below in both forms.
HRESULT CAudioFile4TagEditor::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
#ifdef _WIN32
    *count = 1;
#else
    *count = 0;
#endif
    return S_OK;
}

HRESULT CAudioFile4TagEditor::GetTypeInfo(UINT index, LCID, ITypeInfo** info)
{
    if (!info) return E_POINTER;
    *info = nullptr;
#ifdef _WIN32
    return index == 0 ? com::ModuleTypeInfo(IID_IAudioFile4TagEditor, info) : DISP_E_BADINDEX;
#else
    (void)index;
    return E_NOTIMPL;
#endif
}

// Maps names to ids by position: the method is accepted only first, its arguments only after it.
// {"ChangeExtraData", "newExtraData"} gives the method's DISPID and 1. An unknown or null name
// gets DISPID_UNKNOWN and the loop goes on, so the other ids are still filled in although the call
// fails.
HRESULT CAudioFile4TagEditor::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        // The operation, then the names of its two arguments.
        static constexpr std::u16string_view kNames[] = {u"ChangeExtraData", u"fileName", u"newExtraData"};
        const std::u16string_view name = names[i] ? std::u16string_view(com::u16(names[i])) : std::u16string_view();
        ids[i] = DISPID_UNKNOWN;
        if (i == 0 && com::equalsIgnoringCase(name, kNames[0])) ids[i] = DISPID_AUDIOFILE4TAGEDITOR_CHANGEEXTRADATA;
        if (i > 0 && com::equalsIgnoringCase(name, kNames[1])) ids[i] = 0;
        if (i > 0 && com::equalsIgnoringCase(name, kNames[2])) ids[i] = 1;
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT CAudioFile4TagEditor::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, UINT* argErr)
{
    if (id != DISPID_AUDIOFILE4TAGEDITOR_CHANGEEXTRADATA) return DISP_E_MEMBERNOTFOUND;
    // Testing the one bit also admits callers that combine it with DISPATCH_PROPERTYGET.
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (!params) return DISP_E_BADVARTYPE;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs != 2 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;

    // Arguments arrive last first.
    VARIANT name, data;
    VariantInit(&name);
    VariantInit(&data);
    // With two arguments in reverse order, the file name is at index 1 and the tags at 0; argErr
    // reports those same indexes.
    if (FAILED(VariantChangeType(&name, &params->rgvarg[1], 0, VT_BSTR))) {
        if (argErr) *argErr = 1;
        return DISP_E_TYPEMISMATCH;
    }
    const VARIANT& given = params->rgvarg[0];
    // An omitted optional argument arrives as VT_ERROR. Like Empty and Null, it is passed on as a
    // null object instead of failing the conversion.
    const bool missing = given.vt == VT_EMPTY || given.vt == VT_NULL || given.vt == VT_ERROR;
    if (!missing && FAILED(VariantChangeType(&data, const_cast<VARIANT*>(&given), 0, VT_UNKNOWN))) {
        VariantClear(&name);
        if (argErr) *argErr = 0;
        return DISP_E_TYPEMISMATCH;
    }
    const HRESULT hr = ChangeExtraData(name.bstrVal, missing ? nullptr : data.punkVal);
    VariantClear(&name);
    VariantClear(&data);
    if (result) VariantInit(result);
    if (FAILED(hr)) {
        if (excep) {
            *excep = EXCEPINFO{};
            excep->scode = hr;
            com::ComPtr<IErrorInfo> info;
            // GetErrorInfo hands over the thread's error object and clears it, so its texts are
            // copied now. Without such an object the caller still gets the code in scode.
            if (GetErrorInfo(0, info.put()) == S_OK && info) {
                info->GetSource(&excep->bstrSource);
                info->GetDescription(&excep->bstrDescription);
            }
        }
        return DISP_E_EXCEPTION;
    }
    return S_OK;
}

HRESULT CAudioFile4TagEditor::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IID_IAudioFile4TagEditor ? S_OK : S_FALSE;
}

}  // namespace orvi::tags
