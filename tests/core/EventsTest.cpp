// Connection points: sinks are kept, never called.
#include "core/CoreTestSupport.h"

namespace orvi::test {
namespace {

// A sink that counts every call it gets; it answers the interfaces it is given.
class CountingSink final : public com::ComBase<IDispatch> {
public:
    explicit CountingSink(std::vector<IID> answers) : answers_(std::move(answers)) {}
    // Counts only the four IDispatch methods. QueryInterface is left out, so a connection point
    // may query the sink during Advise without spoiling an expected zero.
    int calls = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // IUnknown is answered whatever the list says. Anything else, IDispatch included, must be
        // in the list, so an empty list gives a sink that an event interface query fails on.
        bool known = riid == IID_IUnknown;
        for (const IID& iid : answers_) known = known || iid == riid;
        if (!known) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        // The pointer handed out carries its own reference, which the caller releases.
        AddRef();
        return S_OK;
    }
    // The comma operator counts the call first and then yields the result code.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return ++calls, E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return ++calls, E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return ++calls, E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return ++calls, S_OK;
    }

private:
    std::vector<IID> answers_;
};

// Hands back the point and, where asked, the result code of the lookup, so a test can check both.
// The file must answer IConnectionPointContainer, as the container is used without a check.
ComPtr<IConnectionPoint> pointFor(IAudioFile4* file, REFIID iid, HRESULT* hr = nullptr)
{
    auto container = ComPtr<IAudioFile4>(file).as<IConnectionPointContainer>(IID_IConnectionPointContainer);
    ComPtr<IConnectionPoint> point;
    HRESULT result = container->FindConnectionPoint(iid, point.put());
    if (hr) *hr = result;
    return point;
}

TEST(Events, ContainerServesTwoPoints)
{
    auto file = newAudioFile();
    // Starts as a failure, so the S_OK expected below can only come from the lookup.
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(pointFor(file.get(), IID_IPropertyNotifySink, &hr));
    EXPECT_EQ(hr, S_OK);
    auto events = pointFor(file.get(), DIID__IAudioFile4Events, &hr);
    ASSERT_TRUE(events);
    IID iid{};
    events->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, DIID__IAudioFile4Events);
    EXPECT_FALSE(pointFor(file.get(), IID_IDispatch, &hr));
    EXPECT_EQ(hr, CONNECT_E_NOCONNECTION);

    auto container = file.as<IConnectionPointContainer>(IID_IConnectionPointContainer);
    ComPtr<IEnumConnectionPoints> all;
    ASSERT_EQ(container->EnumConnectionPoints(all.put()), S_OK);
    // Room for three where two are expected: a third point would show up in the fetched count.
    IConnectionPoint* got[3] = {};
    ULONG fetched = 0;
    all->Next(3, got, &fetched);
    EXPECT_EQ(fetched, 2u);
    // Next fills raw pointers that each hold a reference, and only the first fetched entries are
    // set.
    for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
}

TEST(Events, AdviseNeedsThePointsInterface)
{
    auto file = newAudioFile();
    auto events = pointFor(file.get(), DIID__IAudioFile4Events);
    // Answers IUnknown alone, so it lacks the interface this point asks of its sinks.
    auto* plain = new CountingSink({});
    DWORD cookie = 0;
    EXPECT_EQ(events->Advise(plain, &cookie), CONNECT_E_CANNOTCONNECT);
    plain->Release();
    // The only Advise was refused, so no cookie is valid here.
    EXPECT_EQ(events->Unadvise(77), CONNECT_E_NOCONNECTION);
}

TEST(Events, ConnectedSinkReceivesNoCall)
{
    auto file = newAudioFile();
    // Lists the event interface, without which Advise would refuse the sink and the zero below
    // would prove nothing.
    auto* sink = new CountingSink({DIID__IAudioFile4Events, IID_IPropertyNotifySink});
    DWORD cookie = 0;
    auto events = pointFor(file.get(), DIID__IAudioFile4Events);
    ASSERT_EQ(events->Advise(sink, &cookie), S_OK);
    // Two property changes and a close, made while the sink is connected; the count is read before
    // Unadvise.
    file->put_FileType(1);
    file->put_SeekMode(2);
    file->CloseFile();
    EXPECT_EQ(sink->calls, 0);
    EXPECT_EQ(events->Unadvise(cookie), S_OK);
    sink->Release();
}

TEST(Events, ClassInfoNamesTheEventInterface)
{
    auto file = newAudioFile();
    auto info = file.as<IProvideClassInfo2>(IID_IProvideClassInfo2);
    GUID guid{};
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), S_OK);
    EXPECT_EQ(guid, DIID__IAudioFile4Events);
    EXPECT_EQ(info->GetGUID(7, &guid), E_INVALIDARG);
}

}  // namespace
}  // namespace orvi::test
