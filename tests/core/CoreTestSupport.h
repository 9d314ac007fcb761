// Helpers for the audio file object's tests: object creation, class overrides and a converter
// that records what it is asked.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"
#include "core/AudioFile4.h"
#include "support/TestSupport.h"

namespace orvi::test {

using com::ComPtr;

inline ComPtr<IAudioFile4> newAudioFile()
{
    ComPtr<IAudioFile4> file;
    HRESULT hr = core::CreateAudioFile4Instance(nullptr, IID_IAudioFile4, file.putVoid());
    EXPECT_EQ(hr, S_OK);
    return file;
}

// The description, source and GUID of the thread's error info (taking it).
struct ErrorInfoText {
    std::string description;
    std::string source;
    GUID guid{};
    bool present = false;
};

inline ErrorInfoText takeErrorInfo()
{
    ErrorInfoText out;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return out;
    out.present = true;
    Bstr description, source;
    info->GetDescription(description.out());
    info->GetSource(source.out());
    info->GetGUID(&out.guid);
    out.description = description.utf8();
    out.source = source.utf8();
    return out;
}

// A class factory that makes objects with a callback (or fails with E_FAIL when it has none).
class LambdaFactory final : public com::ComBase<IClassFactory> {
public:
    using Make = std::function<HRESULT(REFIID, void**)>;
    explicit LambdaFactory(Make make) : make_(std::move(make)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (com::offer<IClassFactory>(riid, ppv, this, {&IID_IUnknown, &IID_IClassFactory})) return S_OK;
        return E_NOINTERFACE;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return make_ ? make_(riid, ppv) : E_FAIL;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    Make make_;
};

// Serves a class with the given factory for the life of the scope.
class ClassOverride {
public:
    ClassOverride(REFCLSID clsid, LambdaFactory::Make make)
    {
        auto* factory = new LambdaFactory(std::move(make));
        EXPECT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
        factory->Release();
    }
    ~ClassOverride() { CoRevokeClassObject(cookie_); }
    ClassOverride(const ClassOverride&) = delete;
    ClassOverride& operator=(const ClassOverride&) = delete;

private:
    DWORD cookie_ = 0;
};

// A converter that records named parameters and resets; it converts nothing.
class SpyConverter final : public com::ComBase<IMediaAudioConverter> {
public:
    struct Param {
        std::u16string name;
        VARIANT value;
    };
    std::vector<Param> params;
    std::vector<LONG> resets;
    HRESULT resetResult = S_OK;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (com::offer<IMediaAudioConverter>(riid, ppv, this, {&IID_IUnknown, &IID_IDispatch, &IID_IMediaAudioConverter}))
            return S_OK;
        return E_NOINTERFACE;
    }
    ORVI_VTABLE_ONLY_DISPATCH
    HRESULT Reset(LONG mode) override
    {
        resets.push_back(mode);
        return resetResult;
    }
    HRESULT Drain(IMediaAudioBuffer** out) override
    {
        if (out) *out = nullptr;
        return S_OK;
    }
    HRESULT Convert(IMediaAudioBuffer*, IMediaAudioBuffer** out) override
    {
        if (out) *out = nullptr;
        return S_OK;
    }
    HRESULT SetOutputFormat(LONG, LONG, LONG, LONG) override { return S_OK; }
    HRESULT get_OutputSampleRate(LONG* v) override { return zero(v); }
    HRESULT get_OutputChannels(LONG* v) override { return zero(v); }
    HRESULT get_OutputBitsPerSample(LONG* v) override { return zero(v); }
    HRESULT get_OutputChannelMask(LONG* v) override { return zero(v); }
    HRESULT get_Mode(LONG* v) override { return zero(v); }
    HRESULT get_DecoderDelay(LONG* v) override { return zero(v); }
    HRESULT get_EncoderDelay(LONG* v) override { return zero(v); }
    HRESULT get_FrameSize(LONG* v) override { return zero(v); }
    HRESULT get_LastError(BSTR* text) override
    {
        if (text) *text = nullptr;
        return S_OK;
    }
    HRESULT Reserved20() override { return S_OK; }
    HRESULT Reserved21() override { return S_OK; }
    HRESULT Reserved22() override { return S_OK; }
    HRESULT Reserved23() override { return S_OK; }
    HRESULT Reserved24() override { return S_OK; }
    HRESULT Reserved25() override { return S_OK; }
    HRESULT Reserved26() override { return S_OK; }
    HRESULT GetInputFormat(IMediaAudioFormat** format) override
    {
        if (format) *format = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetInputFormat(IMediaAudioFormat*) override { return S_OK; }
    HRESULT GetClock(IMediaAudioClock** clock) override
    {
        if (clock) *clock = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetAdditionalParam(BSTR, VARIANT*) override { return S_OK; }
    HRESULT SetAdditionalParam(BSTR name, VARIANT value) override
    {
        params.push_back({name ? std::u16string(name, SysStringLen(name)) : std::u16string(), value});
        return S_OK;
    }

private:
    static HRESULT zero(LONG* v)
    {
        if (v) *v = 0;
        return S_OK;
    }
};

// Serves CLSID_MediaAudioConverter with one shared spy for the life of the scope.
class SpyConverterScope {
public:
    SpyConverterScope()
        : spy_(new SpyConverter),
          override_(CLSID_MediaAudioConverter, [this](REFIID riid, void** ppv) { return spy_->QueryInterface(riid, ppv); })
    {
    }
    ~SpyConverterScope() { spy_->Release(); }
    SpyConverter& spy() { return *spy_; }

private:
    SpyConverter* spy_;
    ClassOverride override_;
};

}  // namespace orvi::test
