// Connection points for connectable objects: the container embeds one ConnectionPoint per
// outgoing interface and answers IConnectionPointContainer itself.
#pragma once
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"

namespace orvi::com {

// The sinks of one outgoing interface. Embedded in its container: AddRef and Release go to
// the container, so a point handed out keeps the whole object alive.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer* container, REFIID iid) : container_(container), iid_(iid) {}
    ~ConnectionPoint() { disconnectAll(); }
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return container_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return container_->Release(); }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** cpc) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

    const IID& iid() const { return iid_; }
    // The connected sinks (each as the point's interface), for raising events.
    std::vector<ComPtr<IUnknown>> sinks() const;
    void disconnectAll();

private:
    IConnectionPointContainer* container_;
    IID iid_;
    mutable std::mutex mutex_;
    std::vector<std::pair<DWORD, IUnknown*>> sinks_;  // each holds a reference
    DWORD nextCookie_ = 1;
};

// An enumerator over the given points, for IConnectionPointContainer::EnumConnectionPoints.
HRESULT CreateConnectionPointEnumerator(std::span<IConnectionPoint* const> points, IEnumConnectionPoints** out);

// FindConnectionPoint over the given points: CONNECT_E_NOCONNECTION when none serves riid.
HRESULT FindConnectionPointIn(std::span<ConnectionPoint* const> points, REFIID riid, IConnectionPoint** out);

}  // namespace orvi::com
