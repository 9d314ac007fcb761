// CAudioFile4TagEditor: rewrites the tags of an existing file in place.
#pragma once
#include <atomic>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"
#include "com/ModuleLock.h"

namespace orvi::tags {

// Makes a CAudioFile4TagEditor (aggregated when outer is given) and asks it for riid.
HRESULT CreateAudioFile4TagEditorInstance(IUnknown* outer, REFIID riid, void** ppv);

class CAudioFile4TagEditor final : public IAudioFile4TagEditor, public ISupportErrorInfo {
public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    // IUnknown, delegating to the controlling unknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

    // IDispatch: ChangeExtraData (DISPID 1) by name and by Invoke.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override;

    // IAudioFile4TagEditor
    HRESULT STDMETHODCALLTYPE ChangeExtraData(BSTR fileName, IUnknown* newExtraData) override;

    // ISupportErrorInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // The object's own IUnknown, which an aggregate holds.
    class Inner final : public IUnknown {
    public:
        explicit Inner(CAudioFile4TagEditor& self) : self_(self) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

    private:
        CAudioFile4TagEditor& self_;
    };

    explicit CAudioFile4TagEditor(IUnknown* outer);
    ~CAudioFile4TagEditor() = default;

    com::ModuleLockHolder moduleLock_;
    std::atomic<ULONG> refs_{1};
    Inner inner_{*this};
    IUnknown* outer_;
};

}  // namespace orvi::tags
