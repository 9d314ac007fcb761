// Helpers for the audio file object's tests: object creation, class overrides and a converter
// that records what it is asked.
#pragma once
#include <cstdint>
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

// Lets a test create the audio file object directly, feed it formats and buffers, and swap the
// classes it would get from COM for doubles. A ClassOverride registers a LambdaFactory under a
// CLSID, so in-process creation of that class reaches the test's callback until the scope ends.
// SpyConverterScope builds on this to hand out one shared SpyConverter, whose public fields both
// script its answers and keep what it was asked. On the way out, readToEnd gathers what payloadOf
// cuts from each decoded buffer. Most helpers report trouble through EXPECT, so a test goes on
// after a failure.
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

// GetErrorInfo hands over the thread's error object and clears it, so a second call in a row gives
// present == false and empty texts.
inline ErrorInfoText takeErrorInfo()
{
    ErrorInfoText out;
    ComPtr<IErrorInfo> info;
    // With no error object the call returns S_FALSE, which is a success code, so the test is
    // against S_OK and not FAILED.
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
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (com::offer<IClassFactory>(riid, ppv, this, {&IID_IUnknown, &IID_IClassFactory})) return S_OK;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The callback finds *ppv already null and must store a reference that the caller will
        // own, as QueryInterface does.
        return make_ ? make_(riid, ppv) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    Make make_;
};

// Serves a class with the given factory for the life of the scope.
class ClassOverride {
public:
    ClassOverride(REFCLSID clsid, LambdaFactory::Make make) : clsid_(clsid)
    {
#ifdef _WIN32
        // The linked class steps aside before the test's factory is registered; the destructor
        // undoes both steps in the opposite order.
        withdrawn_ = WithdrawLinkedClass(clsid);
#endif
        auto* factory = new LambdaFactory(std::move(make));
        EXPECT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_), S_OK);
        // The registration holds its own reference to the factory, so the one from new is given up
        // here and revoking the class lets the factory go.
        factory->Release();
    }
    ~ClassOverride()
    {
        CoRevokeClassObject(cookie_);
#ifdef _WIN32
        if (withdrawn_) RepublishLinkedClass(clsid_);
#endif
    }
    // A copy would revoke the same cookie a second time.
    ClassOverride(const ClassOverride&) = delete;
    ClassOverride& operator=(const ClassOverride&) = delete;

private:
    CLSID clsid_;
    DWORD cookie_ = 0;
    [[maybe_unused]] bool withdrawn_ = false;
};

// A converter that records named parameters and resets; it converts nothing.
class SpyConverter final : public com::ComBase<IMediaAudioConverter> {
public:
    struct Param {
        std::u16string name;
        // VARIANT has no destructor and copies bit by bit, so copying a Param shares any string in
        // it. The entries of params are the owners, and ~SpyConverter clears each of them once.
        VARIANT value;
    };
    struct OutputFormat {
        LONG rate, channels, bits, mask;
    };
    std::vector<Param> params;
    std::vector<LONG> resets;
    std::vector<OutputFormat> outputFormats;
    std::vector<ComPtr<IMediaAudioBuffer>> drainQueue;  // handed out by Drain, front first
    // The result fields are returned as they stand by Reset and Convert, so a test sets them
    // beforehand to play a failing converter.
    HRESULT resetResult = S_OK;
    bool passThrough = false;  // Convert hands the input back as output
    std::function<void()> onConvert;  // called first by Convert: a test's throw
    HRESULT convertResult = S_OK;
    int drains = 0;

    ~SpyConverter()
    {
        for (auto& p : params) VariantClear(&p.value);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (com::offer<IMediaAudioConverter>(riid, ppv, this, {&IID_IUnknown, &IID_IDispatch, &IID_IMediaAudioConverter}))
            return S_OK;
        return E_NOINTERFACE;
    }
    ORVI_VTABLE_ONLY_DISPATCH
    HRESULT STDMETHODCALLTYPE Reset(LONG mode) override
    {
        resets.push_back(mode);
        return resetResult;
    }
    HRESULT STDMETHODCALLTYPE Drain(IMediaAudioBuffer** out) override
    {
        // Counts each call, also those that find the queue empty; these still return S_OK, with a
        // null buffer as the sign that nothing is left.
        ++drains;
        *out = nullptr;
        if (drainQueue.empty()) return S_OK;
        *out = drainQueue.front().detach();
        // detach has already moved the reference to the caller, so the entry erased here is empty
        // and releases nothing.
        drainQueue.erase(drainQueue.begin());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Convert(IMediaAudioBuffer* in, IMediaAudioBuffer** out) override
    {
        *out = nullptr;
        // Runs after *out is set to null, so the caller's pointer is defined even if the callback
        // throws.
        if (onConvert) onConvert();
        if (passThrough && in) {
            // The caller owns what comes back through out in addition to its own input, so the
            // same buffer needs a second reference.
            in->AddRef();
            *out = in;
        }
        return convertResult;
    }
    HRESULT STDMETHODCALLTYPE SetOutputFormat(LONG rate, LONG channels, LONG bits, LONG mask) override
    {
        outputFormats.push_back({rate, channels, bits, mask});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_OutputSampleRate(LONG* v) override { return zero(v); }
    HRESULT STDMETHODCALLTYPE get_OutputChannels(LONG* v) override { return zero(v); }
    HRESULT STDMETHODCALLTYPE get_OutputBitsPerSample(LONG* v) override { return zero(v); }
    HRESULT STDMETHODCALLTYPE get_OutputChannelMask(LONG* v) override { return zero(v); }
    HRESULT STDMETHODCALLTYPE get_Mode(LONG* v) override { return zero(v); }
    HRESULT STDMETHODCALLTYPE get_DecoderDelay(LONG* v) override { return zero(v); }
    HRESULT STDMETHODCALLTYPE get_EncoderDelay(LONG* v) override { return zero(v); }
    HRESULT STDMETHODCALLTYPE get_FrameSize(LONG* v) override { return zero(v); }
    HRESULT STDMETHODCALLTYPE get_LastError(BSTR* text) override
    {
        if (text) *text = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved20() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved21() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved22() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved23() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved24() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved25() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved26() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetInputFormat(IMediaAudioFormat** format) override
    {
        if (format) *format = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetInputFormat(IMediaAudioFormat*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetClock(IMediaAudioClock** clock) override
    {
        if (clock) *clock = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAdditionalParam(BSTR, VARIANT*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetAdditionalParam(BSTR name, VARIANT value) override
    {
        Param p{std::u16string(com::bstrView(name)), {}};
        // VariantCopy clears its target before writing, so the target has to be a valid empty
        // VARIANT first.
        VariantInit(&p.value);
        // The caller keeps ownership of value and may free its string after the call, so the
        // record needs a copy of its own.
        VariantCopy(&p.value, &value);
        // This copies p bit by bit, and p leaves scope without a VariantClear, so the string ends
        // up with the vector entry as its one owner.
        params.push_back(p);
        return S_OK;
    }

private:
    static HRESULT zero(LONG* v)
    {
        if (v) *v = 0;
        return S_OK;
    }
};

// A new general audio format object with the given header fields.
inline ComPtr<IMediaAudioFormat> makeFormat(LONG tag, LONG rate, LONG channels, LONG bits, REFCLSID clsid = CLSID_MediaAudioFormat)
{
    ComPtr<IMediaAudioFormat> format;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IMediaAudioFormat, format.putVoid()), S_OK);
    // The failed expectation is already recorded; the null pointer goes back so that the setters
    // are not called through it, and callers can test for it.
    if (!format) return format;
    EXPECT_EQ(format->put_FormatTag(tag), S_OK);
    EXPECT_EQ(format->put_SampleRate(rate), S_OK);
    EXPECT_EQ(format->put_Channels(channels), S_OK);
    EXPECT_EQ(format->put_BitsPerSample(bits), S_OK);
    return format;
}

// The 18 + cbSize bytes of a format object's block.
inline std::vector<BYTE> blockOf(IMediaAudioFormat* format)
{
    BYTE* block = nullptr;
    LONG size = 0;
    EXPECT_EQ(format->GetWaveFormat(&block, &size), S_OK);
    std::vector<BYTE> out(block, block + size);
    // The block is allocated on the process heap for the caller to free, which is done only after
    // its bytes are copied.
    HeapFree(GetProcessHeap(), 0, block);
    return out;
}

// A buffer holding a wave format block and a payload.
inline ComPtr<IMediaAudioBuffer> makeBuffer(const std::vector<BYTE>& waveFormat, const std::vector<BYTE>& payload)
{
    ComPtr<IMediaAudioBuffer> buffer;
    EXPECT_EQ(CoCreateInstance(CLSID_MediaAudioBuffer, nullptr, CLSCTX_ALL, IID_IMediaAudioBuffer, buffer.putVoid()), S_OK);
    if (!buffer) return buffer;
    EXPECT_EQ(buffer->SetData(waveFormat.data(), static_cast<LONG>(waveFormat.size()), payload.data(),
                              static_cast<LONG>(payload.size())),
              S_OK);
    return buffer;
}

// The payload behind a buffer's front block.
inline std::vector<BYTE> payloadOf(IUnknown* unknown)
{
    auto buffer = ComPtr<IUnknown>(unknown).as<IMediaAudioBuffer>(IID_IMediaAudioBuffer);
    BYTE* bytes = nullptr;
    LONG size = 0, header = 0;
    buffer->get_Buffer(&bytes);
    buffer->get_DataSize(&size);
    buffer->get_HeaderSize(&header);
    // The data size counts the wave format block as well as the payload. With an 18-byte header, a
    // size of 4114 gives 4096 bytes, and a size of 18 gives an empty vector.
    if (!bytes || size <= header) return {};
    return std::vector<BYTE>(bytes + header, bytes + size);
}

// Every decoded byte from here to the end of the stream, read framesPerRead frames at a time.
inline std::vector<BYTE> readToEnd(IAudioFile4* file, LONG framesPerRead, std::size_t limitBytes = SIZE_MAX)
{
    std::vector<BYTE> all;
    // The guard ends the test if the object never reports the end of the stream. The byte limit is
    // checked before a read, so the result can exceed it by up to one buffer.
    for (int guard = 0; guard < 1000000 && all.size() < limitBytes; ++guard) {
        ComPtr<IUnknown> out;
        EXPECT_EQ(file->ReadAudioSamples(framesPerRead, out.put()), S_OK);
        // The end of the stream is S_OK with no buffer; a failed read without a buffer also ends
        // the loop, after the expectation has recorded it.
        if (!out) break;
        auto payload = payloadOf(out.get());
        all.insert(all.end(), payload.begin(), payload.end());
    }
    return all;
}

inline LONG formatLong(IUnknown* unknown, HRESULT (STDMETHODCALLTYPE IMediaAudioFormat::*getter)(LONG*))
{
    auto format = ComPtr<IUnknown>(unknown).as<IMediaAudioFormat>(IID_IMediaAudioFormat);
    // This value comes back when the object has no format interface or the getter writes nothing,
    // so neither case passes for a real 0.
    LONG value = -12345;
    if (format) (format.get()->*getter)(&value);
    return value;
}

// Serves CLSID_MediaAudioConverter with one shared spy for the life of the scope.
class SpyConverterScope {
public:
    // Each creation adds a reference to the same spy, so calls from several converters gather in
    // one record. The members are initialised in declaration order, so spy_ is set before the
    // class can be requested.
    SpyConverterScope()
        : spy_(new SpyConverter),
          override_(CLSID_MediaAudioConverter, [this](REFIID riid, void** ppv) { return spy_->QueryInterface(riid, ppv); })
    {
    }
    // Gives up only the scope's own reference; an object under test that still holds the converter
    // keeps it alive.
    ~SpyConverterScope() { spy_->Release(); }
    SpyConverter& spy() { return *spy_; }

private:
    SpyConverter* spy_;
    ClassOverride override_;
};

}  // namespace orvi::test
