/*
 * Exercises the COM entry points of the audio file server: class factories, the unload check,
 * aggregation, the tag editor's interfaces and the ProgID lookup. Helper functions supply the
 * factories and the list of classes that can be created here. The unload check covers the whole
 * module, so a reference or lock left behind by one test would break the S_OK checks of another;
 * scopes and explicit resets let go of everything first.
 */
#include <gtest/gtest.h>

#include <orvi/AudioFile4.h>

#include "com/ComObject.h"
#include "server/Module.h"

namespace {

using orvi::com::ComPtr;

ComPtr<IClassFactory> factoryFor(REFCLSID clsid)
{
    // A failure is recorded with EXPECT because the ASSERT macros return no value and so do not
    // compile in a function that returns one.
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, factory.putVoid()), S_OK);
    return factory;
}

TEST(ServerModule, HandsOutOneCachedFactoryPerClass)
{
    for (const CLSID* clsid : {&CLSID_AudioFile4, &CLSID_AudioFile4TagEditor}) {
        ComPtr<IClassFactory> a = factoryFor(*clsid);
        ComPtr<IUnknown> b;
        ASSERT_EQ(DllGetClassObject(*clsid, IID_IUnknown, b.putVoid()), S_OK);
        // The first pointer is still held here, so a second factory object would have to have
        // another address; equal addresses prove that it is the same one.
        EXPECT_EQ(static_cast<IUnknown*>(a.get()), b.get());
    }
    ComPtr<IClassFactory> other = factoryFor(CLSID_AudioFile4);
    EXPECT_NE(other.get(), factoryFor(CLSID_AudioFile4TagEditor).get());
}

TEST(ServerModule, OtherClassesAreNotAvailable)
{
    ComPtr<IUnknown> p;
    for (const CLSID* clsid : {&LIBID_OrviAudioFile4, &CLSID_MediaAudioConverter, &IID_NULL})
        EXPECT_EQ(DllGetClassObject(*clsid, IID_IClassFactory, p.putVoid()), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(p);
    // A known class asked for an interface its factory lacks gives a different error from an
    // unknown class.
    EXPECT_EQ(DllGetClassObject(CLSID_AudioFile4, IID_IDispatch, p.putVoid()), E_NOINTERFACE);
    EXPECT_EQ(DllGetClassObject(CLSID_AudioFile4, IID_IClassFactory, nullptr), E_POINTER);
}

// The audio file object cannot be made without the media component's converter.
bool haveConverter()
{
    ComPtr<IUnknown> converter;
    return SUCCEEDED(CoCreateInstance(CLSID_MediaAudioConverter, nullptr, CLSCTX_ALL, IID_IUnknown, converter.putVoid()));
}

std::vector<const CLSID*> creatableClasses()
{
    std::vector<const CLSID*> classes{&CLSID_AudioFile4TagEditor};
    // The tag editor is listed without a condition, the audio file class only if its converter can
    // be created, so the tests that loop over this list still run without the media component.
    if (haveConverter()) classes.push_back(&CLSID_AudioFile4);
    return classes;
}

TEST(ServerModule, UnloadOnlyWhenNothingIsAlive)
{
    // The test starts from a module with nothing alive; otherwise the later S_OK checks would say
    // nothing about the objects made here.
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    {
        ComPtr<IClassFactory> factory = factoryFor(CLSID_AudioFile4TagEditor);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // a host holds the factory
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    for (const CLSID* clsid : creatableClasses()) {
        ComPtr<IUnknown> first, second;
        ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_ALL, IID_IUnknown, first.putVoid()), S_OK);
        ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_ALL, IID_IUnknown, second.putVoid()), S_OK);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        // With two objects alive, releasing one must not be enough: the answer changes only when
        // the second goes too.
        first.reset();
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        second.reset();
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }
}

TEST(ServerModule, LockServerKeepsTheModule)
{
    ComPtr<IClassFactory> factory = factoryFor(CLSID_AudioFile4);
    // The lock belongs to the module and not to the reference it was taken through: it outlasts
    // the release of the factory and is undone through one fetched later. Each TRUE needs its
    // FALSE, or the module stays locked for the tests that follow.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    factory = factoryFor(CLSID_AudioFile4);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// An outer object for aggregation: it keeps the inner's IUnknown.
class Outer final : public orvi::com::ComBase<IUnknown> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // The outer object answers for IUnknown itself and passes other requests to the inner one,
        // which gives the pair a single identity. Before an inner object is set there is nobody to
        // ask.
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    ComPtr<IUnknown> inner;
};

TEST(ServerModule, BothClassesAggregate)
{
    for (const CLSID* clsid : creatableClasses()) {
        ComPtr<IClassFactory> factory = factoryFor(*clsid);
        ComPtr<Outer> outer(new Outer, false);
        ComPtr<IUnknown> wrong;
        // COM lets an aggregated object be requested only as IUnknown at creation, because the
        // outer object needs the inner's own IUnknown to control its lifetime.
        EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IDispatch, wrong.putVoid()), CLASS_E_NOAGGREGATION);
        ASSERT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, outer->inner.putVoid()), S_OK);
        ComPtr<IDispatch> disp;
        ASSERT_EQ(outer->QueryInterface(IID_IDispatch, disp.putVoid()), S_OK);
        ComPtr<IUnknown> identity;
        ASSERT_EQ(disp->QueryInterface(IID_IUnknown, identity.putVoid()), S_OK);
        EXPECT_EQ(identity.get(), static_cast<IUnknown*>(outer.get()));  // inner interfaces answer for the outer
        // Interfaces of an aggregated object count their references on the outer one, so they do
        // not keep the inner alive. They have to go before outer->inner, or they would point to a
        // destroyed object.
        disp.reset();
        identity.reset();
        outer->inner.reset();
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ServerModule, TagEditorInterfaces)
{
    ComPtr<IAudioFile4TagEditor> editor;
    ASSERT_EQ(CoCreateInstance(CLSID_AudioFile4TagEditor, nullptr, CLSCTX_ALL, IID_IAudioFile4TagEditor,
                               editor.putVoid()),
              S_OK);
    ComPtr<ISupportErrorInfo> support = editor.as<ISupportErrorInfo>(IID_ISupportErrorInfo);
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IAudioFile4TagEditor), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    // Starts at 1 so that the 0 expected below must come from the call.
    UINT count = 1;
    EXPECT_EQ(editor->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(editor->ChangeExtraData(nullptr, nullptr), static_cast<HRESULT>(0x80040303u)) << "no file to change";
}

TEST(ServerModule, LinkedHostsFindBothClassesByProgId)
{
    const std::pair<const char16_t*, const CLSID*> progIds[] = {
        {u"OrviAudioFile4.AudioFile4", &CLSID_AudioFile4},
        {u"OrviAudioFile4.AudioFile4.1", &CLSID_AudioFile4},
        {u"OrviAudioFile4.AudioFile4TagEditor", &CLSID_AudioFile4TagEditor},
        {u"OrviAudioFile4.AudioFile4TagEditor.1", &CLSID_AudioFile4TagEditor},
    };
    for (const auto& [progId, clsid] : progIds) {
        CLSID found{};
        ASSERT_EQ(CLSIDFromProgID(progId, &found), S_OK);
        EXPECT_EQ(found, *clsid);
    }
    LPOLESTR text = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_AudioFile4, &text), S_OK);
    // The plain and the versioned ProgID both lead to the class, but the way back gives the
    // versioned one.
    EXPECT_EQ(std::u16string(text), u"OrviAudioFile4.AudioFile4.1");
    // ProgIDFromCLSID allocates the string with COM's task allocator and leaves it to the caller
    // to free.
    CoTaskMemFree(text);
}

}  // namespace
