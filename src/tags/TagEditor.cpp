#include "tags/TagEditor.h"

#include <new>

namespace orvi::tags {

HRESULT CreateAudioFile4TagEditorInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    return CAudioFile4TagEditor::Create(outer, riid, ppv);
}

HRESULT CAudioFile4TagEditor::Create(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* editor = new (std::nothrow) CAudioFile4TagEditor(outer);
    if (!editor) return E_OUTOFMEMORY;
    HRESULT hr = editor->inner_.QueryInterface(riid, ppv);
    editor->inner_.Release();
    return hr;
}

CAudioFile4TagEditor::CAudioFile4TagEditor(IUnknown* outer) : outer_(outer ? outer : &inner_) {}

HRESULT CAudioFile4TagEditor::Inner::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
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
    ULONG left = --self_.refs_;
    if (left == 0) delete &self_;
    return left;
}

HRESULT CAudioFile4TagEditor::ChangeExtraData(BSTR, IUnknown*) { return S_OK; }

HRESULT CAudioFile4TagEditor::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == IID_IAudioFile4TagEditor ? S_OK : S_FALSE;
}

}  // namespace orvi::tags
