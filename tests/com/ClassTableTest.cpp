/*
 * Checks that COM objects are created by class id from a built-in class table and from factories
 * registered at run time, and also covers ProgIDs, initialisation and the thread locale. The
 * creators are told apart by a number: createThing makes a Thing tagged 1, HostFactory one tagged
 * 2, and tagOf reads the tag back from the created object. A test that registers a factory, takes
 * server locks or changes the locale undoes it before it ends, because later tests run in the same
 * process.
 */
#include <gtest/gtest.h>

#include <thread>

#include <orvi/AudioFile4.h>

#include "com/ClassRegistry.h"
#include "com/ComObject.h"
#include "com/RegistryScope.h"

namespace {

using orvi::com::ComBase;
using orvi::com::ComPtr;
using orvi::com::offer;

constexpr CLSID kTestClass = {0x1E0C7D11, 0x51A4, 0x4B7E, {0x9F, 0x10, 0x33, 0x0A, 0x6C, 0x2D, 0x71, 0x01}};
constexpr CLSID kHostClass = {0x1E0C7D11, 0x51A4, 0x4B7E, {0x9F, 0x10, 0x33, 0x0A, 0x6C, 0x2D, 0x71, 0x02}};
// Nothing here registers this id, and the test for unregistered classes depends on that.
constexpr CLSID kUnknownClass = {0x1E0C7D11, 0x51A4, 0x4B7E, {0x9F, 0x10, 0x33, 0x0A, 0x6C, 0x2D, 0x71, 0x03}};

class Thing final : public ComBase<ISupportErrorInfo> {
public:
    explicit Thing(int tag) : tag(tag) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        return offer<ISupportErrorInfo>(riid, ppv, this, {&IID_IUnknown, &IID_ISupportErrorInfo}) ? S_OK : E_NOINTERFACE;
    }
    // Carries the tag out as the HRESULT, so that a test can read it through a COM interface
    // without casting to Thing.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return static_cast<HRESULT>(tag); }
    int tag;
};

// The object starts with one reference, QueryInterface adds the caller's, and Release gives the
// first one back. If the interface is refused, that Release destroys the object. outer is not
// looked at, so refusing aggregation is up to the caller.
HRESULT createThing(IUnknown* outer, REFIID riid, void** ppv)
{
    auto* t = new Thing(1);
    HRESULT hr = t->QueryInterface(riid, ppv);
    t->Release();
    return hr;
}

// The versioned ProgID comes first; it is the one ProgIDFromCLSID is expected to return.
ORVI_REGISTER_CLASS(TestThing, kTestClass, u"OrviTest.Thing.1", u"OrviTest.Thing", createThing);

class HostFactory final : public ComBase<IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        return offer<IClassFactory>(riid, ppv, this, {&IID_IUnknown, &IID_IClassFactory}) ? S_OK : E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** ppv) override
    {
        auto* t = new Thing(2);
        HRESULT hr = t->QueryInterface(riid, ppv);
        t->Release();
        return hr;
    }
    // Accepts locks without counting them; the lock test uses the built-in factory instead.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// Returns the tag of a Thing, or -1 for an object that doesn't offer ISupportErrorInfo. No test
// uses -1 as a tag.
LONG tagOf(IUnknown* unk)
{
    ComPtr<ISupportErrorInfo> s = ComPtr<IUnknown>(unk).as<ISupportErrorInfo>(IID_ISupportErrorInfo);
    return s ? s->InterfaceSupportsErrorInfo(IID_NULL) : -1;
}

TEST(ClassTable, BuiltinClassWithAnyContext)
{
    // Even no context at all, or a local server alone, has to reach the built-in class.
    for (DWORD context : {0u, CLSCTX_INPROC_SERVER, CLSCTX_ALL, CLSCTX_LOCAL_SERVER}) {
        ComPtr<IUnknown> obj;
        ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, context, IID_IUnknown, obj.putVoid()), S_OK) << context;
        EXPECT_EQ(tagOf(obj.get()), 1);
    }
    ComPtr<IUnknown> none;
    // A known class with an interface it lacks must report E_NOINTERFACE, not an unregistered
    // class, and leave the pointer empty.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IDispatch, none.putVoid()), E_NOINTERFACE);
    EXPECT_FALSE(none);
}

TEST(ClassTable, AggregationNeedsIUnknown)
{
    ComPtr<IUnknown> outer(new Thing(0), false);
    ComPtr<ISupportErrorInfo> obj;
    // With an outer object only IUnknown may be asked for; another interface is refused even
    // though Thing has it.
    EXPECT_EQ(CoCreateInstance(kTestClass, outer.get(), CLSCTX_ALL, IID_ISupportErrorInfo, obj.putVoid()), CLASS_E_NOAGGREGATION);
}

TEST(ClassTable, BuiltinFactoriesCountServerLocks)
{
    ComPtr<IClassFactory> factory(orvi::com::BuiltinClassFactory(kTestClass), false);
    ASSERT_TRUE(factory);
    // Counts are compared with this starting value, so locks held elsewhere in the process don't
    // upset the test.
    const LONG before = orvi::com::BuiltinServerLockCount();
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(orvi::com::BuiltinServerLockCount(), before + 2);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(orvi::com::BuiltinServerLockCount(), before);
    // One unlock too many can only be tried at zero; otherwise it would take away a lock that
    // someone else holds.
    if (before == 0) {
        EXPECT_EQ(factory->LockServer(FALSE), E_UNEXPECTED);
    }
    EXPECT_EQ(orvi::com::BuiltinServerLockCount(), before);
}

TEST(ClassTable, UnknownClassIsNotRegistered)
{
    // Gives the test an empty registry file of its own, so classes registered for the user can't
    // change the result.
    orvi::test::RegistryScope registry;
    ComPtr<IUnknown> obj;
    EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_ALL, IID_IUnknown, obj.putVoid()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(orvi::com::BuiltinClassFactory(kUnknownClass), nullptr);
}

TEST(ClassTable, HostRegistrationComesFirstAndRevokes)
{
    ComPtr<IClassFactory> factory(new HostFactory, false);
    DWORD cookie = 0;
    // REGCLS_MULTIPLEUSE keeps the factory registered after its first use; it serves both
    // CoCreateInstance and CoGetClassObject below.
    ASSERT_EQ(CoRegisterClassObject(kTestClass, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    ComPtr<IUnknown> obj;
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, obj.putVoid()), S_OK);
    EXPECT_EQ(tagOf(obj.get()), 2);

    ComPtr<IClassFactory> got;
    ASSERT_EQ(CoGetClassObject(kTestClass, CLSCTX_ALL, nullptr, IID_IClassFactory, got.putVoid()), S_OK);
    EXPECT_EQ(got.get(), factory.get());

    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    // A cookie is good for one revocation.
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, obj.putVoid()), S_OK);
    // Tag 1 again: the host's factory only hid the built-in class while it was registered.
    EXPECT_EQ(tagOf(obj.get()), 1);
}

TEST(ClassTable, ProgIdsOfBuiltinClasses)
{
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"OrviTest.Thing", &clsid), S_OK);
    EXPECT_EQ(clsid, kTestClass);
    // ProgIDs are matched without regard to case.
    ASSERT_EQ(CLSIDFromProgID(u"orvitest.thing.1", &clsid), S_OK);
    EXPECT_EQ(clsid, kTestClass);
    ASSERT_EQ(CLSIDFromString(u"OrviTest.Thing", &clsid), S_OK);
    EXPECT_EQ(clsid, kTestClass);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kTestClass, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"OrviTest.Thing.1");
    // The string was allocated for the caller, who has to free it with CoTaskMemFree.
    CoTaskMemFree(progId);
}

TEST(ComRuntime, InitialisationAndRun)
{
    EXPECT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // S_FALSE is still a success and needs its own CoUninitialize, hence the two calls below.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE) << "a nested initialisation on the same thread";
    CoUninitialize();
    CoUninitialize();
    ComPtr<IUnknown> obj(new Thing(0), false);
    EXPECT_EQ(OleRun(obj.get()), S_OK);
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

TEST(ComRuntime, ThreadLocaleIsPerThread)
{
    EXPECT_EQ(GetThreadLocale(), LOCALE_USER_DEFAULT);
    SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
    LCID other = 0;
    // join() comes before the read of other, so the thread has finished writing it.
    std::thread([&] { other = GetThreadLocale(); }).join();
    EXPECT_EQ(other, LOCALE_USER_DEFAULT);
    EXPECT_EQ(GetThreadLocale(), LOCALE_SYSTEM_DEFAULT);
    // googletest runs the following tests on this thread, so the default is put back.
    SetThreadLocale(LOCALE_USER_DEFAULT);
}

}  // namespace
