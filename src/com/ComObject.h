// Helpers for implementing COM objects in this tree.
#pragma once
#include <atomic>
#include <type_traits>

#include <orvi/AudioFile4.h>

namespace orvi::com {

// Reference counting for an object that implements the interfaces Ifaces. The derived class
// writes QueryInterface (QueryInterfaceFor helps) and is deleted by the last Release.
template <class... Ifaces>
class ComBase : public Ifaces... {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComBase() = default;
    virtual ~ComBase() = default;
    ComBase(const ComBase&) = delete;
    ComBase& operator=(const ComBase&) = delete;

private:
    std::atomic<ULONG> refs_{1};
};

// Hands out `self` as interface I when riid is one of iids; AddRefs on success.
template <class I>
bool offer(REFIID riid, void** ppv, I* self, std::initializer_list<const IID*> iids)
{
    for (const IID* iid : iids) {
        if (*iid == riid) {
            *ppv = self;
            self->AddRef();
            return true;
        }
    }
    return false;
}

// Writes an out-parameter; E_POINTER when the caller passed none. The value converts to the
// parameter's type.
template <class T>
HRESULT writeOut(T* target, std::type_identity_t<T> value)
{
    if (!target) return E_POINTER;
    *target = value;
    return S_OK;
}

// IDispatch for objects that are reached through their vtable only.
#define ORVI_VTABLE_ONLY_DISPATCH                                                               \
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override                            \
    {                                                                                           \
        if (count) *count = 0;                                                                  \
        return S_OK;                                                                            \
    }                                                                                           \
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override                \
    {                                                                                           \
        if (info) *info = nullptr;                                                              \
        return E_NOTIMPL;                                                                       \
    }                                                                                           \
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; } \
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override \
    {                                                                                           \
        return DISP_E_MEMBERNOTFOUND;                                                           \
    }

// A smart pointer for interfaces.
template <class I>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    explicit ComPtr(I* p, bool addRef = true) : p_(p)
    {
        if (p_ && addRef) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : p_(o.p_)
    {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& o)
    {
        if (o.p_) o.p_->AddRef();
        reset();
        p_ = o.p_;
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept
    {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    void reset()
    {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    I** put()
    {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    I* detach()
    {
        I* p = p_;
        p_ = nullptr;
        return p;
    }
    template <class J>
    ComPtr<J> as(REFIID iid) const
    {
        ComPtr<J> out;
        if (p_) p_->QueryInterface(iid, out.putVoid());
        return out;
    }

private:
    I* p_ = nullptr;
};

// An object of the class, made as IUnknown, run, then asked for iid; null when a step fails.
template <class I>
ComPtr<I> createRunning(REFCLSID clsid, REFIID iid)
{
    ComPtr<IUnknown> unknown;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.putVoid())) || !unknown) return {};
    if (FAILED(OleRun(unknown.get()))) return {};
    return unknown.template as<I>(iid);
}

}  // namespace orvi::com
