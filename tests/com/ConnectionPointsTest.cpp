/*
 * Checks connection points: finding and enumerating them, connecting and disconnecting sinks, and
 * which object keeps which alive. Container owns two points as members and hands them out; Sink
 * takes property notifications and Plain only answers IUnknown, so Advise can be seen to refuse
 * the wrong kind of sink. The refs() helpers make the ownership visible: a point that is handed
 * out holds its container, and a connection holds its sink until Unadvise or the container's end.
 */
#include <gtest/gtest.h>

#include <array>

#include "com/ConnectionPoints.h"

namespace {

using orvi::com::ComBase;
using orvi::com::ComPtr;
using orvi::com::ConnectionPoint;
using orvi::com::offer;

// A connectable object with the two points the audio file object has.
class Container final : public ComBase<IConnectionPointContainer> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        return offer<IConnectionPointContainer>(riid, ppv, this, {&IID_IUnknown, &IID_IConnectionPointContainer})
                   ? S_OK
                   : E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override
    {
        // The order counts: the enumeration test expects the property point first and the events
        // point second.
        std::array<IConnectionPoint*, 2> all{&notify, &events};
        return orvi::com::CreateConnectionPointEnumerator(all, out);
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** out) override
    {
        std::array<ConnectionPoint*, 2> all{&notify, &events};
        return orvi::com::FindConnectionPointIn(all, riid, out);
    }
    // Release returns the count that is left, so the pair yields the current number of references
    // and changes nothing. The caller must hold a reference, or Release would destroy the object.
    ULONG refs()
    {
        AddRef();
        return Release();
    }

    // The points are members and live exactly as long as the container, which is why a reference
    // to a point has to keep the container alive.
    ConnectionPoint notify{this, IID_IPropertyNotifySink};
    ConnectionPoint events{this, DIID__IAudioFile4Events};
};

class Sink final : public ComBase<IPropertyNotifySink> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        return offer<IPropertyNotifySink>(riid, ppv, this, {&IID_IUnknown, &IID_IPropertyNotifySink}) ? S_OK
                                                                                                     : E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OnChanged(DISPID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }
    ULONG refs()
    {
        AddRef();
        return Release();
    }
};

// Answers IUnknown only.
class Plain final : public ComBase<IUnknown> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        return offer<IUnknown>(riid, ppv, this, {&IID_IUnknown}) ? S_OK : E_NOINTERFACE;
    }
};

TEST(ConnectionPoints, FindAndEnumeratePoints)
{
    ComPtr<Container> c(new Container, false);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(c->FindConnectionPoint(IID_IPropertyNotifySink, point.put()), S_OK);
    IID iid{};
    point->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, IID_IPropertyNotifySink);
    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(back.put()), S_OK);
    EXPECT_EQ(back.get(), c.get());
    // The pointer held a point until now, so the check after this shows that a failed search
    // clears it.
    EXPECT_EQ(c->FindConnectionPoint(IID_IDispatch, point.put()), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(point);

    ComPtr<IEnumConnectionPoints> e;
    ASSERT_EQ(c->EnumConnectionPoints(e.put()), S_OK);
    IConnectionPoint* got[3] = {};
    ULONG fetched = 0;
    // Asking for three when there are two gives S_FALSE and the two that exist; the caller owns a
    // reference to each and releases them below.
    EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    got[0]->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, IID_IPropertyNotifySink);
    got[1]->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, DIID__IAudioFile4Events);
    got[0]->Release();
    got[1]->Release();
    // Both points were fetched, so nothing is left to skip. After a Reset, Skip(2) lands exactly
    // on the end and still counts as complete.
    EXPECT_EQ(e->Skip(1), S_FALSE);
    e->Reset();
    EXPECT_EQ(e->Skip(2), S_OK);
    e->Reset();
    ComPtr<IEnumConnectionPoints> clone;
    // A clone starts at the position of its original, so e is reset first to leave the clone
    // something to fetch.
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    // The fetched count may be null only when one item is asked for.
    EXPECT_EQ(clone->Next(1, got, nullptr), S_OK);
    got[0]->Release();
}

TEST(ConnectionPoints, PointsKeepTheContainerAlive)
{
    ComPtr<Container> c(new Container, false);
    ComPtr<IConnectionPoint> point;
    c->FindConnectionPoint(DIID__IAudioFile4Events, point.put());
    // One reference is c's and the other comes from the point that was handed out.
    EXPECT_EQ(c->refs(), 2u);
    point.reset();
    EXPECT_EQ(c->refs(), 1u);
}

TEST(ConnectionPoints, AdviseChecksTheSinkAndCookies)
{
    ComPtr<Container> c(new Container, false);
    ComPtr<Sink> sink(new Sink, false);
    ComPtr<Plain> plain(new Plain, false);
    DWORD cookie = 99;
    // Plain answers IUnknown but not the point's interface, which is what Advise has to find out.
    EXPECT_EQ(c->notify.Advise(plain.get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(c->events.Advise(sink.get(), &cookie), CONNECT_E_CANNOTCONNECT);  // not a dispatch sink
    EXPECT_EQ(c->notify.Advise(nullptr, &cookie), E_POINTER);

    DWORD first = 0, second = 0;
    ASSERT_EQ(c->notify.Advise(sink.get(), &first), S_OK);
    // The same sink may connect twice; each connection gets a cookie of its own, and neither
    // cookie is 0.
    ASSERT_EQ(c->notify.Advise(sink.get(), &second), S_OK);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    // One reference of the test's own and one for each of the two connections.
    EXPECT_EQ(sink->refs(), 3u);

    ComPtr<IEnumConnections> e;
    ASSERT_EQ(c->notify.EnumConnections(e.put()), S_OK);
    CONNECTDATA data[2] = {};
    ULONG fetched = 0;
    ASSERT_EQ(e->Next(2, data, &fetched), S_OK);
    EXPECT_EQ(data[0].dwCookie, first);
    EXPECT_EQ(data[1].dwCookie, second);
    // Next hands out each pUnk with a reference for the caller; left unreleased, they would spoil
    // the last count of this test.
    data[0].pUnk->Release();
    data[1].pUnk->Release();
    // Dropped here so that nothing the enumerator may hold counts in the checks below.
    e.reset();

    EXPECT_EQ(c->notify.Unadvise(first), S_OK);
    // A used cookie is refused just like one that was never given out, and the second connection
    // stays.
    EXPECT_EQ(c->notify.Unadvise(first), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(c->notify.Unadvise(12345), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(c->notify.sinks().size(), 1u);
    c.reset();  // the container's end lets go of the remaining sink
    EXPECT_EQ(sink->refs(), 1u);
}

TEST(ConnectionPoints, ManySinks)
{
    ComPtr<Container> c(new Container, false);
    ComPtr<Sink> sink(new Sink, false);
    std::vector<DWORD> cookies(1000);
    for (DWORD& cookie : cookies) ASSERT_EQ(c->notify.Advise(sink.get(), &cookie), S_OK);
    EXPECT_EQ(c->notify.sinks().size(), 1000u);
    for (DWORD cookie : cookies) ASSERT_EQ(c->notify.Unadvise(cookie), S_OK);
    // Back to the test's own reference, so each of the thousand connections gave up exactly what
    // it took.
    EXPECT_EQ(sink->refs(), 1u);
}

}  // namespace
