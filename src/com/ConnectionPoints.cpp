/*
 * Keeps the event sinks connected to one outgoing interface and hands them out through COM
 * enumerators. Advise asks a sink for the point's interface and files the resulting reference
 * under a cookie; Unadvise and disconnectAll take entries out under the mutex and release them
 * once it is dropped. That one mutex covers both the sink list and the cookie counter. The
 * enumerators walk their own copy of the items, so later connects and disconnects do not change
 * what they report.
 */
#include "com/ConnectionPoints.h"

#include <new>

namespace orvi::com {
namespace {

// An enumerator over a snapshot of items; T is CONNECTDATA or IConnectionPoint*.
template <class Enum, class Item, const IID* kIid>
class SnapshotEnum final : public ComBase<Enum> {
public:
    explicit SnapshotEnum(std::vector<Item> items, std::size_t pos = 0) : items_(std::move(items)), pos_(pos)
    {
        // The vector holds raw pointers, so the enumerator takes its own reference on each item
        // and the destructor gives it back. A clone runs through here too and counts its copy
        // separately.
        for (Item& item : items_) unknownOf(item)->AddRef();
    }
    ~SnapshotEnum() override
    {
        for (Item& item : items_) unknownOf(item)->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        return offer<Enum>(riid, ppv, this, {&IID_IUnknown, kIid}) ? S_OK : E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override
    {
        // A null fetched is accepted for a count of 1 only, where S_OK or S_FALSE already tells
        // whether an item was written.
        if (!out || (count != 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        // With three items and pos_ at 2, Next(2) writes one item, sets fetched to 1 and returns
        // S_FALSE. The caller must release each item written.
        for (; n < count && pos_ < items_.size(); ++n, ++pos_) {
            out[n] = items_[pos_];
            unknownOf(out[n])->AddRef();
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        std::size_t left = items_.size() - pos_;
        // Clamped so that pos_ never passes the end and the subtraction above cannot wrap: with
        // five items and pos_ at 3, Skip(4) stops at 5 and returns S_FALSE.
        pos_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        pos_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum** copy) override
    {
        if (!copy) return E_POINTER;
        *copy = new (std::nothrow) SnapshotEnum(items_, pos_);
        return *copy ? S_OK : E_OUTOFMEMORY;
    }

private:
    static IUnknown* unknownOf(CONNECTDATA& d) { return d.pUnk; }
    static IUnknown* unknownOf(IConnectionPoint* p) { return p; }

    std::vector<Item> items_;
    std::size_t pos_;
};

using ConnectionEnum = SnapshotEnum<IEnumConnections, CONNECTDATA, &IID_IEnumConnections>;
using PointEnum = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, &IID_IEnumConnectionPoints>;

}  // namespace

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return offer<IConnectionPoint>(riid, ppv, this, {&IID_IUnknown, &IID_IConnectionPoint}) ? S_OK : E_NOINTERFACE;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** cpc)
{
    if (!cpc) return E_POINTER;
    container_->AddRef();
    *cpc = container_;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    IUnknown* wanted = nullptr;
    // The list keeps the very reference QueryInterface returns, so success needs no AddRef and the
    // failure path below must release it. Asking before the lock is taken lets the sink call back
    // into this point.
    if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&wanted))) || !wanted) return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(mutex_);
    try {
        sinks_.emplace_back(nextCookie_, wanted);
    } catch (const std::bad_alloc&) {
        wanted->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    *cookie = nextCookie_++;
    // Zero is skipped on wraparound because a failed Advise leaves the cookie at 0.
    if (nextCookie_ == 0) nextCookie_ = 1;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie)
{
    IUnknown* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
            if (it->first == cookie) {
                sink = it->second;
                sinks_.erase(it);
                break;
            }
        }
    }
    if (!sink) return CONNECT_E_NOCONNECTION;
    sink->Release();  // outside the lock: the sink may call back in
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections)
{
    if (!connections) return E_POINTER;
    std::vector<CONNECTDATA> items;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [cookie, sink] : sinks_) items.push_back({sink, cookie});
    }
    *connections = new (std::nothrow) ConnectionEnum(std::move(items));
    return *connections ? S_OK : E_OUTOFMEMORY;
}

std::vector<ComPtr<IUnknown>> ConnectionPoint::sinks() const
{
    std::lock_guard lock(mutex_);
    std::vector<ComPtr<IUnknown>> out;
    for (const auto& entry : sinks_) out.emplace_back(entry.second);
    return out;
}

void ConnectionPoint::disconnectAll()
{
    std::vector<std::pair<DWORD, IUnknown*>> gone;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the list in one step, so the releases can run after the lock: a sink
        // calling Unadvise from its Release would otherwise block on a mutex this thread already
        // holds.
        gone.swap(sinks_);
    }
    for (auto& entry : gone) entry.second->Release();
}

HRESULT CreateConnectionPointEnumerator(std::span<IConnectionPoint* const> points, IEnumConnectionPoints** out)
{
    if (!out) return E_POINTER;
    *out = new (std::nothrow) PointEnum(std::vector<IConnectionPoint*>(points.begin(), points.end()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT FindConnectionPointIn(std::span<ConnectionPoint* const> points, REFIID riid, IConnectionPoint** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    for (ConnectionPoint* point : points) {
        if (point->iid() == riid) {
            point->AddRef();
            *out = point;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

}  // namespace orvi::com
